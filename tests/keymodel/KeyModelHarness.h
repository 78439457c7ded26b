#pragma once

#include "keymodel/KeyModel.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace brisoll::vantrel::testing
{

constexpr double twoPi = 6.283185307179586476925;
constexpr double silentReading = -243.09803919971486;

/** The engine's band plan: semitones (Normal) or thirds of one (HD) from C0, below 0.45·rate. */
inline std::vector<double> bandPlan(double rate, bool hd)
{
    const int perOctave = hd ? 36 : 12;
    const int first = hd ? -171 : -57;
    const int last = hd ? 198 : 66;
    std::vector<double> bands;
    for (int n = first; n <= last; ++n)
    {
        const double f = 440.0 * std::pow(2.0, static_cast<double>(n) / perOctave);
        if (f >= 0.45 * rate && !bands.empty())
        {
            break;
        }
        bands.push_back(f);
    }
    return bands;
}

/** Index of the band nearest to a frequency. */
inline std::size_t bandNearest(const std::vector<double>& bands, double frequency)
{
    std::size_t best = 0;
    for (std::size_t k = 1; k < bands.size(); ++k)
    {
        if (std::abs(bands[k] - frequency) < std::abs(bands[best] - frequency))
        {
            best = k;
        }
    }
    return best;
}

/** A signal as a function of the sample index. */
using Signal = std::function<double(long)>;

inline Signal sine(double frequency, double amplitude, double rate)
{
    return [=](long i)
    { return amplitude * std::sin(twoPi * frequency * static_cast<double>(i) / rate); };
}

/** A tone tracker set up the way a key model sets up its own. */
struct ToneRun
{
    explicit ToneRun(double rate)
        : sampleRate(rate)
        , levelLength(length(0.002 * rate))
        , shareLength(length(0.005 * rate))
        , coefficients(analyticPairFor<10>(rate, 25.0))
    {
        KeyModel::setUp(tone, rate, levelLength, shareLength);
    }

    static int length(double samples)
    {
        const int n = static_cast<int>(std::lround(samples));
        return n < 3 ? 2 : n;
    }

    void run(const Signal& signal, long count)
    {
        for (long i = 0; i < count; ++i)
        {
            KeyModel::runTone(tone, coefficients, signal(position++));
        }
    }

    void runSeconds(const Signal& signal, double seconds)
    {
        run(signal, std::lround(seconds * sampleRate));
    }

    double level() const { return KeyModel::level(tone, levelLength); }
    double frequency() const { return KeyModel::frequency(tone, sampleRate); }
    double share() const { return KeyModel::share(tone, shareLength); }

    double sampleRate;
    int levelLength;
    int shareLength;
    std::array<double, 10> coefficients;
    KeyModel::Tone tone;
    long position = 0;
};

/** A key model prepared on the engine's band plan, driven chunk by chunk. */
struct ModelRun
{
    ModelRun(double rate, bool hd, int alignment = 848, std::vector<int> lags = {})
        : sampleRate(rate)
        , bands(bandPlan(rate, hd))
    {
        model.prepare(rate, bands, hd, alignment, lags, {});
        readings.assign(bands.size() + 2, 0.0);
    }

    std::size_t lowBandCount() const
    {
        std::size_t n = 0;
        while (n < bands.size() && bands[n] < 600.0)
        {
            ++n;
        }
        return n;
    }

    /** Runs one chunk of key samples through process. */
    void chunk(const Signal& signal)
    {
        std::array<KeyModel::Feed, 3> feeds{};
        for (int i = 0; i < 64; ++i)
        {
            model.process(signal(position++), feeds);
        }
    }

    /** One chunk, then combine over readings that all start at the same level. */
    double chunkAndCombine(const Signal& signal, double measuredDb)
    {
        chunk(signal);
        std::fill(readings.begin(), readings.end(), measuredDb);
        return model.combine(readings, {nullptr, nullptr});
    }

    void combineFor(const Signal& signal, double seconds, double measuredDb)
    {
        const long chunks = std::lround(seconds * sampleRate / 64.0);
        for (long c = 0; c < chunks; ++c)
        {
            chunkAndCombine(signal, measuredDb);
        }
    }

    double reading(std::size_t band) const { return readings[band + 1]; }

    double sampleRate;
    std::vector<double> bands;
    KeyModel model;
    std::vector<double> readings;
    long position = 0;
};

} // namespace brisoll::vantrel::testing
