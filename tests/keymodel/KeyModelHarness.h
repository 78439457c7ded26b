#pragma once

#include "engine/MainEngine.h"
#include "keymodel/KeyModel.h"
#include "keymodel/SeveralTones.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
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

/** Noise with the spectrum of a key that holds no tones. */
enum class Colour
{
    pink,  ///< -3 dB per octave
    brown, ///< -6 dB per octave from 50 Hz up
    bass,  ///< white between 60 and 400 Hz, fourth-order edges
};

/** `seconds` of noise of a colour at a rate, scaled to an RMS of `rms`. */
inline std::vector<double> colouredNoise(Colour colour, double rate, double seconds, double rms,
                                         unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> out(static_cast<std::size_t>(std::lround(seconds * rate)));
    // Pink by Kellet's sum of first-order filters (accurate above 10 Hz at 44.1 kHz).
    std::array<double, 7> pink{};
    double brown = 0.0;
    const double leak = std::exp(-twoPi * 50.0 / rate);
    // Butterworth sections: two high-passes at 60 Hz, two low-passes at 400 Hz.
    struct Section
    {
        double b0, b1, b2, a1, a2, s1 = 0.0, s2 = 0.0;
    };
    std::vector<Section> sections;
    for (const double q : {0.5411961001461969, 1.3065629648763766})
    {
        for (const bool high : {true, false})
        {
            const double w = twoPi * (high ? 60.0 : 400.0) / rate;
            const double alpha = std::sin(w) / (2.0 * q);
            const double c = std::cos(w);
            const double a0 = 1.0 + alpha;
            const double b = (high ? 1.0 + c : 1.0 - c) / 2.0 / a0;
            sections.push_back(
                {b, high ? -2.0 * b : 2.0 * b, b, -2.0 * c / a0, (1.0 - alpha) / a0});
        }
    }
    for (double& x : out)
    {
        const double w = white(generator);
        if (colour == Colour::pink)
        {
            pink[0] = 0.99886 * pink[0] + w * 0.0555179;
            pink[1] = 0.99332 * pink[1] + w * 0.0750759;
            pink[2] = 0.96900 * pink[2] + w * 0.1538520;
            pink[3] = 0.86650 * pink[3] + w * 0.3104856;
            pink[4] = 0.55000 * pink[4] + w * 0.5329522;
            pink[5] = -0.7616 * pink[5] - w * 0.0168980;
            x = pink[0] + pink[1] + pink[2] + pink[3] + pink[4] + pink[5] + pink[6] + w * 0.5362;
            pink[6] = w * 0.115926;
        }
        else if (colour == Colour::brown)
        {
            brown = leak * brown + w;
            x = brown;
        }
        else
        {
            x = w;
            for (Section& f : sections)
            {
                const double y = f.b0 * x + f.s1;
                f.s1 = f.b1 * x - f.a1 * y + f.s2;
                f.s2 = f.b2 * x - f.a2 * y;
                x = y;
            }
        }
    }
    double power = 0.0;
    for (const double x : out)
    {
        power += x * x;
    }
    const double gain = rms / std::sqrt(power / static_cast<double>(out.size()));
    for (double& x : out)
    {
        x *= gain;
    }
    return out;
}

/** A recorded signal played in a loop. */
inline Signal looped(std::shared_ptr<const std::vector<double>> samples)
{
    return [samples = std::move(samples)](long i)
    { return (*samples)[static_cast<std::size_t>(i) % samples->size()]; };
}

/** A plucked bass line: eight notes a quarter of a second each, with a second harmonic, a
    5 ms attack and a 0.3 s decay. */
inline Signal bassLine(double rate)
{
    return [rate](long i)
    {
        static constexpr std::array<double, 8> notes{55.0, 65.41, 73.42, 82.41,
                                                     98.0, 82.41, 73.42, 61.74};
        const double t = static_cast<double>(i) / rate;
        const auto n = static_cast<std::size_t>(t / 0.25);
        const double u = t - 0.25 * static_cast<double>(n);
        const double f = notes[n % notes.size()];
        const double envelope = std::min(1.0, u / 0.005) * std::exp(-u / 0.3);
        return envelope * (0.4 * std::sin(twoPi * f * u) + 0.15 * std::sin(twoPi * 2.0 * f * u));
    };
}

/** The engine's alignment of band readings at a rate and quality: the lag of its lowest band,
    which the key models and the several-tones window are prepared with. */
inline int engineAlignment(double rate, bool hd)
{
    return MainEngine::preciseLag(16.351597831287414, rate, hd ? 2.0 : 1.0);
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
    double frequency() { return KeyModel::frequency(tone, sampleRate); }
    double share() { return KeyModel::share(tone, shareLength); }

    double sampleRate;
    int levelLength;
    int shareLength;
    std::array<double, 10> coefficients;
    KeyModel::Tone tone;
    long position = 0;
};

/** An engine prepared at a rate and quality: a copy of one prepared once per rate in this
    program (the lags of a new rate take seconds to compute). */
inline std::unique_ptr<MainEngine> preparedEngine(double rate, bool hd)
{
    static std::map<double, std::array<std::unique_ptr<MainEngine>, 2>> prepared;
    auto& engines = prepared[rate];
    if (!engines[0])
    {
        engines[0] = std::make_unique<MainEngine>();
        engines[0]->prepare(rate, false);
        engines[1] = std::make_unique<MainEngine>(*engines[0]);
        engines[1]->prepare(rate, true); // a known rate: only the layout changes
    }
    return std::make_unique<MainEngine>(*engines[hd ? 1 : 0]);
}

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

/** A kick drum: pitch falling from 130 Hz to 50 Hz, an amplitude time constant of `decay`
    seconds, and an optional click at 1.8 kHz over its first milliseconds. Silent before 0 and
    from 0.45 s. */
inline Signal kickShape(double rate, double decay = 0.12, double click = 0.0)
{
    return [=](long i)
    {
        if (i < 0 || static_cast<double>(i) >= 0.45 * rate)
        {
            return 0.0;
        }
        const double t = static_cast<double>(i) / rate;
        const double phase = twoPi * (50.0 * t + 80.0 * 0.03 * (1.0 - std::exp(-t / 0.03)));
        return std::exp(-t / decay) * std::sin(phase) +
               click * std::exp(-t / 0.002) * std::sin(twoPi * 1800.0 * t);
    };
}

/** A tone whose pitch wanders: 100 Hz ± 60 Hz in a vibrato of 30 ms period (so that its pitch
    10-20 ms and 40-50 ms in is the same), decaying with `decay`, with the kick's click if asked.
    Silent before 0 and from 0.3 s. */
inline Signal wanderingTone(double rate, double decay = 0.1, double click = 0.0)
{
    return [=](long i)
    {
        if (i < 0 || static_cast<double>(i) >= 0.3 * rate)
        {
            return 0.0;
        }
        const double t = static_cast<double>(i) / rate;
        const double vibrato = 1000.0 / 30.0;
        const double phase =
            twoPi * (100.0 * t - 60.0 / (twoPi * vibrato) * std::cos(twoPi * vibrato * t));
        return std::exp(-t / decay) * std::sin(phase) +
               click * std::exp(-t / 0.002) * std::sin(twoPi * 1800.0 * t);
    };
}

/** The first `length` samples of a signal as floats, the way a saved hit comes back. */
inline std::vector<float> samplesOf(const Signal& signal, std::size_t length)
{
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i)
    {
        out[i] = static_cast<float>(signal(static_cast<long>(i)));
    }
    return out;
}

/** A key model driven sample by sample through process, with what it did recorded: every
    newly recognised hit, every detector restart and every detector swap. */
struct HitRun
{
    struct Occurrence
    {
        long start;
        double gain;
        Signal shape;
    };

    struct Restart
    {
        long at;
        int detector;
        int samples;
    };

    explicit HitRun(double rate = 44100.0, bool hd = false, int alignment = 848)
        : sampleRate(rate)
    {
        model.prepare(rate, bandPlan(rate, hd), hd, alignment, {}, {});
    }

    void add(long start, double gain, const Signal& shape)
    {
        occurrences.push_back({start, gain, shape});
    }

    double key(long i) const
    {
        double x = bed ? bed(i) : 0.0;
        for (const auto& o : occurrences)
        {
            x += o.gain * o.shape(i - o.start);
        }
        return x;
    }

    /** Runs process up to (not including) sample `end`. */
    void runTo(long end)
    {
        for (; position < end; ++position)
        {
            model.process(key(position), feeds);
            for (int d = 0; d < 3; ++d)
            {
                if (feeds[static_cast<std::size_t>(d)].restart)
                {
                    restarts.push_back({position, d, feeds[static_cast<std::size_t>(d)].samples});
                }
            }
            if (model.detectorSwap >= 0)
            {
                swaps.push_back({position, model.detectorSwap, 0});
            }
            const std::size_t count = model.recognisedHits();
            if (count > 0 && (count != seenCount || model.recognisedHit(0).start != seenStart))
            {
                recognised.push_back(model.recognisedHit(0));
                seenCount = count;
                seenStart = model.recognisedHit(0).start;
            }
        }
    }

    /** Recognised hits that start within `slack` samples of `start`. */
    std::vector<KeyModel::Hit> recognisedNear(long start, long slack) const
    {
        std::vector<KeyModel::Hit> near;
        for (const auto& h : recognised)
        {
            if (std::abs(static_cast<long>(h.start) - start) <= slack)
            {
                near.push_back(h);
            }
        }
        return near;
    }

    /** Restarts of a detector that run samples (replays starting) within [from, to). */
    std::vector<Restart> startsOf(int detector, long from, long to) const
    {
        std::vector<Restart> found;
        for (const auto& r : restarts)
        {
            if (r.detector == detector && r.samples > 0 && r.at >= from && r.at < to)
            {
                found.push_back(r);
            }
        }
        return found;
    }

    double sampleRate;
    KeyModel model;
    std::array<KeyModel::Feed, 3> feeds{};
    std::vector<Occurrence> occurrences;
    Signal bed;
    long position = 0;
    std::vector<KeyModel::Hit> recognised;
    std::vector<Restart> restarts;
    std::vector<Restart> swaps; ///< detector in `detector`
    std::size_t seenCount = 0;
    std::int64_t seenStart = -1;
};

/** A several-tones finder fed the way a key model feeds it: from a tone tracker's analytic
    samples, every step-th sample, with endOfChunk after every 64. */
struct SeveralTonesRun
{
    SeveralTonesRun(double rate, bool hd, int alignment)
        : bands(bandPlan(rate, hd))
        , tracker(rate)
    {
        while (lowBands < bands.size() && bands[lowBands] < 600.0)
        {
            ++lowBands;
        }
        for (std::size_t k = 0; k < lowBands; ++k)
        {
            narrowers.push_back(KeyModel::narrowerAt(bands[k], hd));
        }
        finder.prepare(rate, bands, lowBands, narrowers, alignment, hd);
    }

    /** One chunk of samples; returns the delayed cross fit, the trust the key model reads. */
    double chunk(const Signal& signal)
    {
        for (int i = 0; i < 64; ++i)
        {
            KeyModel::runTone(tracker.tone, tracker.coefficients, signal(tracker.position++));
            if (now % finder.step == finder.step - 1)
            {
                finder.push(tracker.tone.previous);
            }
            ++now;
        }
        finder.endOfChunk(now);
        return finder.delayed().crossFit;
    }

    void runSeconds(const Signal& signal, double seconds)
    {
        const long chunks = std::lround(seconds * tracker.sampleRate / 64.0);
        for (long c = 0; c < chunks; ++c)
        {
            chunk(signal);
        }
    }

    std::vector<double> bands;
    std::size_t lowBands = 0;
    std::vector<double> narrowers;
    ToneRun tracker;
    SeveralTones finder;
    std::int64_t now = 0;
};

} // namespace brisoll::vantrel::testing
