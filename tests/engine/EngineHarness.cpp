/*
 * Generates test signals, drives an engine with them and measures the results. Signals are
 * functions of the sample index alone, so they can be combined, replayed or read in any order. A
 * harness starts from a copy of a cached, prepared engine and keeps one clock across its runs, so
 * consecutive runs continue the same signals. The recorded output is then split into channels,
 * filtered and reduced to decibels by the free functions at the end.
 */
#include "EngineHarness.h"

#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace brisoll::vantrel::enginetest
{

namespace
{

constexpr double twoPi = 2.0 * std::numbers::pi;

/** Preparation at a new rate is expensive; each rate and quality is prepared once. */
const MainEngine& prototype(double rate, bool hd)
{
    static std::map<std::pair<double, bool>, MainEngine> prepared;
    auto found = prepared.find({rate, hd});
    if (found == prepared.end())
    {
        // The other quality at the same rate already holds the expensive lags and chains.
        const auto sibling = prepared.find({rate, !hd});
        // Copying leaves the cached sibling untouched; prepare then switches the copy to the
        // requested quality.
        MainEngine engine = sibling != prepared.end() ? sibling->second : MainEngine{};
        engine.prepare(rate, hd);
        found = prepared.emplace(std::make_pair(rate, hd), std::move(engine)).first;
    }
    return found->second;
}

// The SplitMix64 step, which scatters neighbouring indices into unrelated values. It relies on
// unsigned arithmetic wrapping around.
std::uint64_t mixed(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

double uniform(std::uint64_t x)
{
    // Keeps the top 53 bits, as many as a double holds exactly, scales them to [0, 1) and
    // stretches that to [-1, 1). Zero maps to -1 and 2^52 to 0.
    return static_cast<double>(mixed(x) >> 11) * 0x1.0p-53 * 2.0 - 1.0;
}

// Transposed direct form II with coefficients already divided by a0. The state lives in the
// object, so each signal needs a fresh one.
struct Biquad
{
    double b0, b1, b2, a1, a2;
    double s1 = 0.0, s2 = 0.0;

    double operator()(double x)
    {
        const double y = b0 * x + s1;
        // s1 must be updated first, because it takes the s2 of the previous sample.
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

} // namespace

Signal silence()
{
    return [](std::int64_t) { return Stereo{}; };
}

Signal sine(double frequency, double amplitude, double rate, std::int64_t start, std::int64_t stop)
{
    return [=](std::int64_t n)
    {
        if (n < start || n >= stop)
            return Stereo{};
        const double v =
            amplitude * std::sin(twoPi * frequency * static_cast<double>(n - start) / rate);
        return Stereo{v, v};
    };
}

Signal cosine(double frequency, double amplitude, double rate, std::int64_t start,
              std::int64_t stop)
{
    return [=](std::int64_t n)
    {
        if (n < start || n >= stop)
            return Stereo{};
        const double v =
            amplitude * std::cos(twoPi * frequency * static_cast<double>(n - start) / rate);
        return Stereo{v, v};
    };
}

Signal noise(double amplitude, std::uint64_t seed, std::int64_t start, std::int64_t stop)
{
    return [=](std::int64_t n)
    {
        if (n < start || n >= stop)
            return Stereo{};
        // Each sample uses two neighbouring indices, even for left and odd for right. Seeds start
        // 2^32 apart, so streams of neighbouring seeds stay separate for the first 2^31 samples.
        const auto index = static_cast<std::uint64_t>(n) * 2 + seed * 0x100000000ULL;
        return Stereo{amplitude * uniform(index), amplitude * uniform(index + 1)};
    };
}

Signal kick(double amplitude, double rate, std::int64_t period)
{
    return [=](std::int64_t n)
    {
        // Time restarts at each period, which drops whatever is left of the previous hit.
        const double t = static_cast<double>(n % period) / rate;
        // Pitch falls from 110 Hz towards 55 Hz; the phase is the integral of that frequency.
        const double phase = twoPi * (55.0 * t + 55.0 * 0.01 * (1.0 - std::exp(-t / 0.01)));
        // The body fades with a time constant of 120 ms and the click with 1.5 ms. Both sines
        // start at zero, so a hit begins without a jump.
        const double body = std::exp(-t / 0.12) * std::sin(phase);
        const double click = std::exp(-t / 0.0015) * std::sin(twoPi * 1800.0 * t);
        const double v = amplitude * (body + 0.3 * click);
        return Stereo{v, v};
    };
}

Signal leftOnly(Signal s)
{
    // The signal is moved into the closure, so a temporary can be passed in and the result
    // outlives it.
    return [s = std::move(s)](std::int64_t n) { return Stereo{s(n).left, 0.0}; };
}

Signal rightOnly(Signal s)
{
    return [s = std::move(s)](std::int64_t n) { return Stereo{0.0, s(n).right}; };
}

Signal plus(Signal a, Signal b)
{
    return [a = std::move(a), b = std::move(b)](std::int64_t n)
    {
        const Stereo x = a(n);
        const Stereo y = b(n);
        return Stereo{x.left + y.left, x.right + y.right};
    };
}

EngineHarness::EngineHarness(double rateIn, bool hd, const MainSettings& settings)
    : rate(rateIn)
    , engine(prototype(rateIn, hd))
{
    engine.setSettings(settings);
    // The reset comes after the settings are handed over, so a test begins from a reset engine
    // that already has them.
    engine.reset();
}

void EngineHarness::apply(const MainSettings& settings)
{
    engine.setSettings(settings);
}

std::vector<Stereo> EngineHarness::run(std::int64_t samples, const Signal& track, const Signal& key,
                                       const std::function<void()>& afterChunk)
{
    std::vector<Stereo> out(static_cast<std::size_t>(samples));
    // The clock advances with i but is not set back: after a run of 6400 samples the next one
    // reads its signals from index 6400.
    for (std::int64_t i = 0; i < samples; ++i, ++clock)
    {
        const Stereo t = track(clock);
        const Stereo k = key(clock);
        // The flag is read before the sample is processed, while it still tells whether this
        // sample starts a chunk.
        const bool due = engine.chunkDue;
        Stereo& o = out[static_cast<std::size_t>(i)];
        engine.process(t.left, t.right, k.left, k.right, o.left, o.right);
        if (due && afterChunk)
            afterChunk();
    }
    return out;
}

void EngineHarness::idle(std::int64_t samples, const std::function<void()>& afterChunk)
{
    // Idle samples move the clock too, so a signal in a later run resumes as if it had played on
    // meanwhile.
    for (std::int64_t i = 0; i < samples; ++i, ++clock)
    {
        const bool due = engine.chunkDue;
        engine.idle();
        if (due && afterChunk)
            afterChunk();
    }
}

std::size_t EngineHarness::bandAt(double frequency) const
{
    // Distance is measured as a frequency ratio: for 1000 Hz, a band at 1900 would beat one at
    // 500, a factor of 1.9 against 2. On a tie the lower band stays.
    std::size_t best = 0;
    for (std::size_t k = 1; k < engine.bandCount; ++k)
        if (std::abs(std::log(engine.bandFrequencies[k] / frequency)) <
            std::abs(std::log(engine.bandFrequencies[best] / frequency)))
            best = k;
    return best + 1;
}

double toneLevelDb(const std::vector<double>& signal, std::size_t from, std::size_t to,
                   double frequency, double rate)
{
    double re = 0.0;
    double im = 0.0;
    for (std::size_t n = from; n < to; ++n)
    {
        const double phase = twoPi * frequency * static_cast<double>(n) / rate;
        re += signal[n] * std::cos(phase);
        im += signal[n] * std::sin(phase);
    }
    const double amplitude = 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
    // The floor keeps a silent signal finite, at -600 dB. The range must hold at least one sample,
    // since its length is the divisor above.
    return 20.0 * std::log10(std::max(amplitude, 1e-30));
}

std::vector<double> channel(const std::vector<Stereo>& run, int which)
{
    std::vector<double> out(run.size());
    for (std::size_t i = 0; i < run.size(); ++i)
        out[i] = which == 0 ? run[i].left : run[i].right;
    return out;
}

std::vector<double> bandPassed(const std::vector<double>& signal, double frequency, double q,
                               double rate)
{
    const double w = twoPi * frequency / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    // At the centre frequency numerator and denominator are equal, so the gain is 1 whatever q is.
    // The two states are not listed and keep their default of zero.
    Biquad f{alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha) / a0};
    std::vector<double> out(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
        out[i] = f(signal[i]);
    return out;
}

std::vector<double> highPassed(const std::vector<double>& signal, double frequency, double rate)
{
    const double w = twoPi * frequency / rate;
    std::vector<double> out = signal;
    // Each divisor is twice the Q of one second-order section: 0.541 and 1.307, the pair of a
    // fourth-order Butterworth filter. Their product is 0.707, so the cascade is 3 dB down at the
    // given frequency.
    for (const double divisor : {1.082392200292394, 2.6131259297527527})
    {
        const double alpha = std::sin(w) / divisor;
        const double a0 = 1.0 + alpha;
        const double c = std::cos(w);
        Biquad f{(1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0,
                 (1.0 - alpha) / a0};
        // Filters in place, so the second section works on the output of the first.
        for (double& x : out)
            x = f(x);
    }
    return out;
}

double meanSquare(const std::vector<double>& signal, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += signal[i] * signal[i];
    // The range must not be empty, as its length is the divisor.
    return sum / static_cast<double>(to - from);
}

double powerDb(double ratio)
{
    // Power takes a factor of 10 where amplitude takes 20: a ratio of 2 gives 3.01 dB. A ratio of
    // zero is held at -3000 dB instead of minus infinity.
    return 10.0 * std::log10(std::max(ratio, 1e-300));
}

} // namespace brisoll::vantrel::enginetest
