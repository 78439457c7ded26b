#pragma once

#include "engine/MainEngine.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace brisoll::vantrel::enginetest
{

/** One stereo sample. */
struct Stereo
{
    double left = 0.0;
    double right = 0.0;
};

/** A signal given sample by sample: the stereo value at sample n of the run. */
using Signal = std::function<Stereo(std::int64_t)>;

constexpr std::int64_t forever = std::numeric_limits<std::int64_t>::max();

/** Silence on both channels. */
Signal silence();
/** A sine on both channels, sounding from `start` (phase 0 there) up to `stop`. */
Signal sine(double frequency, double amplitude, double rate, std::int64_t start = 0,
            std::int64_t stop = forever);
/** A cosine on both channels, sounding from `start` (phase 0 there) up to `stop`. */
Signal cosine(double frequency, double amplitude, double rate, std::int64_t start = 0,
              std::int64_t stop = forever);
/** White noise, uniform in [-amplitude, amplitude], independent on the two channels. */
Signal noise(double amplitude, std::uint64_t seed, std::int64_t start = 0,
             std::int64_t stop = forever);
/** A kick drum: a 55 Hz body with a falling pitch and a click, repeated every `period`. */
Signal kick(double amplitude, double rate, std::int64_t period);
/** The signal in the left channel only. */
Signal leftOnly(Signal s);
/** The signal in the right channel only. */
Signal rightOnly(Signal s);
/** The sum of two signals. */
Signal plus(Signal a, Signal b);

/** An engine prepared at a rate and quality (copied from one preparation per rate and quality
    in this process), driven by signals. */
class EngineHarness
{
public:
    explicit EngineHarness(double rate = 44100.0, bool hd = false,
                           const MainSettings& settings = {});

    /** Hands a settings record to the engine. */
    void apply(const MainSettings& settings);

    /** Runs `samples` samples of track and key through the engine and returns its output.
        `afterChunk`, when given, is called after every sample whose start evaluated a chunk,
        i.e. whenever fresh readings, cuts and gains are in place. */
    std::vector<Stereo> run(std::int64_t samples, const Signal& track, const Signal& key,
                            const std::function<void()>& afterChunk = {});

    /** Runs `samples` idle samples, calling `afterChunk` like `run`. */
    void idle(std::int64_t samples, const std::function<void()>& afterChunk = {});

    /** Index (in the padded band vectors: band k at k + 1) of the band nearest a frequency. */
    std::size_t bandAt(double frequency) const;

    double rate;
    MainEngine engine;
    std::int64_t clock = 0; ///< samples run so far; signals are read at this index
};

/** Level in dB of `frequency` in `signal[from, to)`, by correlation with a sine and a cosine. */
double toneLevelDb(const std::vector<double>& signal, std::size_t from, std::size_t to,
                   double frequency, double rate);
/** The left (channel 0) or right (channel 1) channel of a stereo run. */
std::vector<double> channel(const std::vector<Stereo>& run, int which);
/** A signal filtered by a band-pass biquad (constant 0 dB peak gain) at `frequency`. */
std::vector<double> bandPassed(const std::vector<double>& signal, double frequency, double q,
                               double rate);
/** A signal filtered by a fourth-order high-pass at `frequency`. */
std::vector<double> highPassed(const std::vector<double>& signal, double frequency, double rate);
/** Mean square of `signal[from, to)`. */
double meanSquare(const std::vector<double>& signal, std::size_t from, std::size_t to);
/** Decibels of a power ratio. */
double powerDb(double ratio);

} // namespace brisoll::vantrel::enginetest
