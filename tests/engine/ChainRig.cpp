/*
 * Builds a bell chain for a sample rate and quality and measures it in two independent ways. One
 * way plays signals through the chain sample by sample, renewing its orders every 64 samples, and
 * reads levels from the output. The other evaluates each bell's transfer function from its target
 * coefficients without processing audio. Agreement between the two therefore checks the audio path
 * against the design.
 */
#include "ChainRig.h"

#include "engine/BandPlan.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <map>
#include <numbers>
#include <utility>

namespace brisoll::vantrel::chaintest
{

namespace
{

constexpr double topFrequency = 19912.12695821318;

// Designing an HD chain is the slow part of a test; every rate and quality is designed once.
const BellChain& designed(double rate, bool hd, const std::vector<double>& plan)
{
    // The plan is not part of the key: the caller derives it from the same rate and quality, so
    // equal keys bring equal plans. References into a std::map survive later insertions, so
    // returned ones stay valid.
    static std::map<std::pair<double, bool>, BellChain> chains;
    auto found = chains.find({rate, hd});
    if (found == chains.end())
    {
        BellChain chain;
        if (hd)
            chain.design(rate, plan, 21.6, 72, topFrequency, 36, 12);
        else
            chain.design(rate, plan, 7.2, 24, topFrequency, 18, 8);
        found = chains.emplace(std::make_pair(rate, hd), std::move(chain)).first;
    }
    return found->second;
}

} // namespace

// Members initialise in declaration order, so the plan exists before the chain is designed from
// it. The chain is a copy of the cached one, so running it leaves the cache untouched.
ChainRig::ChainRig(double sampleRate, bool hd)
    : rate(sampleRate)
    , plan(bandPlan(sampleRate, hd))
    , chain(designed(sampleRate, hd, plan))
{
}

void ChainRig::settle(const std::vector<double>& cuts, int chunks)
{
    for (int c = 0; c < chunks; ++c)
    {
        chain.setOrder(0, cuts.data(), 64);
        chain.setOrder(1, cuts.data(), 64);
        for (int n = 0; n < 64; ++n)
        {
            double a = 0.0, b = 0.0;
            chain.process(a, b);
        }
    }
}

// Filter state carries on from earlier calls, but the 64-sample count starts again at each call:
// 130 samples place orders at 0, 64 and 128. The lane must be 0 or 1, as it indexes the sample
// pair.
std::vector<double> ChainRig::run(const std::vector<double>& input, const std::vector<double>& cuts,
                                  std::size_t lane)
{
    std::vector<double> output(input.size());
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        if (n % 64 == 0)
        {
            chain.setOrder(0, cuts.data(), 64);
            chain.setOrder(1, cuts.data(), 64);
        }
        double samples[2] = {0.0, 0.0};
        samples[lane] = input[n];
        chain.process(samples[0], samples[1]);
        output[n] = samples[lane];
    }
    return output;
}

std::vector<double> ChainRig::responseAtCentres(const std::vector<double>& cuts,
                                                std::size_t lane) const
{
    ChainRig copy = *this;
    // Ringing left by earlier signals would otherwise add to the impulse response.
    copy.chain.clearStates();
    // Long enough for every bell the test cuts touch to ring out.
    std::vector<double> impulse(static_cast<std::size_t>(rate), 0.0);
    impulse[0] = 1.0;
    const std::vector<double> response = copy.run(impulse, cuts, lane);

    std::vector<double> db(plan.size());
    for (std::size_t k = 0; k < plan.size(); ++k)
    {
        const double omega = 2.0 * std::numbers::pi * plan[k] / rate;
        const std::complex<double> step = std::polar(1.0, -omega);
        std::complex<double> phasor = 1.0, sum = 0.0;
        for (std::size_t n = 0; n < response.size(); ++n)
        {
            sum += response[n] * phasor;
            phasor *= step;
            // Repeated multiplication gathers rounding error, so the phasor is recomputed from its
            // angle every 1024 samples. After n = 1023 it is set for sample 1024, hence n + 1.
            if (n % 1024 == 1023)
                phasor = std::polar(1.0, -omega * static_cast<double>(n + 1));
        }
        db[k] = 20.0 * std::log10(std::abs(sum));
    }
    return db;
}

std::vector<double> ChainRig::steadyResponseAtCentres(std::size_t lane) const
{
    return steadyResponseAt(chain, lane, plan, rate);
}

std::vector<double> steadyResponseAt(const BellChain& chain, std::size_t lane,
                                     const std::vector<double>& frequencies, double rate)
{
    // A bell's state s = (ic1, ic2) and output y follow s' = A s + B x, y = x + m1 (C s + a2 x),
    // with the matrices read off its recursion once the coefficients hold still.
    std::vector<double> db(frequencies.size(), 0.0);
    for (std::size_t k = 0; k < frequencies.size(); ++k)
    {
        const std::complex<double> z =
            std::polar(1.0, 2.0 * std::numbers::pi * frequencies[k] / rate);
        for (std::size_t i = 0; i < chain.bellCount(); ++i)
        {
            const double a1 = chain.targetA1[lane][i];
            const double a2 = chain.targetA2[lane][i];
            const double a3 = chain.targetA3[lane][i];
            const double m1 = chain.targetM1[lane][i];
            if (m1 == 0.0)
                continue; // a bell at 0 dB passes every frequency unchanged
            // These are the entries of zI - A; s1 and s2 solve (zI - A) s = B by Cramer's rule for
            // a unit input. At 0 Hz, z = 1 gives s1 = 0 and s2 = 1, so h = 1 and the bell adds 0
            // dB.
            const std::complex<double> p11 = z - (2.0 * a1 - 1.0);
            const std::complex<double> p12 = 2.0 * a2;
            const std::complex<double> p21 = -2.0 * a2;
            const std::complex<double> p22 = z - (1.0 - 2.0 * a3);
            const std::complex<double> det = p11 * p22 - p12 * p21;
            const std::complex<double> s1 = (2.0 * a2 * p22 - p12 * 2.0 * a3) / det;
            const std::complex<double> s2 = (p11 * 2.0 * a3 - p21 * 2.0 * a2) / det;
            const std::complex<double> h = 1.0 + m1 * (a1 * s1 - a2 * s2 + a2);
            // The bells run in series, so their gains multiply and their decibels add.
            db[k] += 20.0 * std::log10(std::abs(h));
        }
    }
    return db;
}

std::vector<double> smoothedAcrossBands(const std::vector<double>& cuts)
{
    const double kernel[] = {1.0, 4.0, 6.0, 4.0, 1.0};
    const auto n = static_cast<std::ptrdiff_t>(cuts.size());
    std::vector<double> smoothed(cuts.size());
    for (std::ptrdiff_t i = 0; i < n; ++i)
    {
        double sum = 0.0;
        double weights = 0.0;
        for (std::ptrdiff_t t = -2; t <= 2; ++t)
        {
            // Skipped taps leave their weight out too, so a constant stays constant up to the
            // edges. Cuts 0, 0, 16, 0, 0 give 96 / 16 = 6 in the middle and 16 / 11 at the first
            // band.
            if (i + t < 0 || i + t >= n)
                continue;
            sum += kernel[t + 2] * cuts[static_cast<std::size_t>(i + t)];
            weights += kernel[t + 2];
        }
        smoothed[static_cast<std::size_t>(i)] = sum / weights;
    }
    return smoothed;
}

double levelDb(const std::vector<double>& signal, std::size_t from, double frequency, double rate)
{
    double c = 0.0, s = 0.0;
    const double omega = 2.0 * std::numbers::pi * frequency / rate;
    for (std::size_t n = from; n < signal.size(); ++n)
    {
        c += signal[n] * std::cos(omega * static_cast<double>(n));
        s += signal[n] * std::sin(omega * static_cast<double>(n));
    }
    // `from` must lie below the signal's size, or the count is zero or wraps. Over whole periods a
    // sine of amplitude A gives hypot = A * count / 2, so amplitude 1 reads 0 dB and 0.5 about
    // -6.02 dB, whatever the phase.
    const double count = static_cast<double>(signal.size() - from);
    return 20.0 * std::log10(2.0 * std::hypot(c, s) / count);
}

} // namespace brisoll::vantrel::chaintest
