/*
 * Feeds single tones through two filter paths and checks that the first output leads the second by
 * about 90 degrees at equal amplitude. Coefficients from analyticPairFor go to runPair, which
 * drops one second of output and adds the next second to two PhaseFit sums; measure turns these
 * into a lead and a ratio. The tracker test fills the same sums from the tracker's analytic sample
 * instead. Both fits must cover the same samples, because their sums are never normalised.
 */
#include "KeyModelHarness.h"

#include <gtest/gtest.h>

namespace brisoll::vantrel::testing
{
namespace
{

/** Fits a·cos + b·sin at a known frequency to a sequence: its phase and amplitude. */
struct PhaseFit
{
    double frequency;
    double rate;
    double c = 0.0;
    double s = 0.0;

    // Correlates the sample with a cosine and a sine at absolute index n. The result is exact only
    // over whole cycles, where the products at twice the frequency sum to zero.
    void add(long n, double x)
    {
        const double angle = twoPi * frequency * static_cast<double>(n) / rate;
        c += x * std::cos(angle);
        s += x * std::sin(angle);
    }
    // For x = A·cos(angle + p), c grows with cos p and s with -sin p, so the sign of s is flipped
    // to get p back.
    double phase() const { return std::atan2(-s, c); }
    // Grows with the number of samples added, so it means something only as a ratio to another fit
    // of equal length.
    double amplitude() const { return std::hypot(c, s); }
};

struct PairMeasure
{
    double phaseLeadDegrees; ///< how far the real part leads the imaginary part
    double amplitudeRatio;   ///< imaginary over real
};

PairMeasure measure(const PhaseFit& re, const PhaseFit& im)
{
    // The difference of two atan2 results can leave the half-turn range: -135 minus 135 gives
    // -270, which the second loop brings to 90.
    double lead = (re.phase() - im.phase()) * 180.0 / 3.14159265358979323846;
    while (lead > 180.0)
    {
        lead -= 360.0;
    }
    while (lead < -180.0)
    {
        lead += 360.0;
    }
    return {lead, im.amplitude() / re.amplitude()};
}

/** The detectors' use of a pair: sections alternate between the paths, path B one sample late. */
template <std::size_t N>
PairMeasure runPair(const std::array<double, N>& c, double rate, double frequency)
{
    std::array<double, N> x1{}, x2{}, y1{}, y2{};
    double delayed = 0.0;
    PhaseFit re{frequency, rate};
    PhaseFit im{frequency, rate};
    const long settle = std::lround(rate);
    for (long n = 0; n < 2 * settle; ++n)
    {
        const double x = std::cos(twoPi * frequency * static_cast<double>(n) / rate);
        double a = x;
        double b = x;
        for (std::size_t k = 0; k < N; ++k)
        {
            // A reference, so writing the output back at the end of the pass makes it the input of
            // the next section on the same path.
            double& in = (k % 2 == 0) ? a : b;
            // A second-order all-pass, y[n] = c·(x[n] + y[n-2]) - x[n-2]: unit gain at every
            // frequency, stable while c stays below 1 in size.
            const double out = c[k] * (in + y2[k]) - x2[k];
            x2[k] = x1[k];
            x1[k] = in;
            y2[k] = y1[k];
            y1[k] = out;
            in = out;
        }
        if (n >= settle)
        {
            re.add(n, a);
            im.add(n, delayed);
        }
        // Stored after the fit has read it, so path B is seen one sample late. At 0.45 of the rate
        // that sample alone is worth 162 degrees.
        delayed = b;
    }
    return measure(re, im);
}

const std::vector<double> rates{44100.0, 48000.0, 96000.0};

std::vector<double> probeFrequencies(double rate)
{
    return {30.0, 47.0, 80.0, 150.0, 333.0, 1000.0, 4000.0, 12000.0, 0.45 * rate};
}

TEST(AnalyticPair, CoefficientsLieInsideTheUnitIntervalAndRiseAlongEachPath)
{
    for (const double rate : rates)
    {
        const auto c10 = analyticPairFor<10>(rate, 25.0);
        const auto c6 = analyticPairFor<6>(rate, 25.0);
        for (const double c : c10)
        {
            EXPECT_GT(c, 0.0);
            EXPECT_LT(c, 1.0);
        }
        for (const double c : c6)
        {
            EXPECT_GT(c, 0.0);
            EXPECT_LT(c, 1.0);
        }
        // Neighbours on one path are two indices apart, so the comparison starts at 2 and reaches
        // back by 2.
        for (std::size_t k = 2; k < 10; ++k)
        {
            EXPECT_GT(c10[k], c10[k - 2]) << "rate " << rate << " section " << k;
        }
        for (std::size_t k = 2; k < 6; ++k)
        {
            EXPECT_GT(c6[k], c6[k - 2]) << "rate " << rate << " section " << k;
        }
    }
}

TEST(AnalyticPair, TenSectionsHoldNinetyDegreesWithinOneDegreeOverTheBand)
{
    for (const double rate : rates)
    {
        const auto c = analyticPairFor<10>(rate, 25.0);
        for (const double f : probeFrequencies(rate))
        {
            const PairMeasure m = runPair(c, rate, f);
            EXPECT_NEAR(m.phaseLeadDegrees, 90.0, 1.0) << "rate " << rate << " at " << f << " Hz";
            EXPECT_NEAR(m.amplitudeRatio, 1.0, 1e-6) << "rate " << rate << " at " << f << " Hz";
        }
    }
}

TEST(AnalyticPair, SixSectionsHoldNinetyDegreesWithinSixDegreesOverTheBand)
{
    for (const double rate : rates)
    {
        const auto c = analyticPairFor<6>(rate, 25.0);
        for (const double f : probeFrequencies(rate))
        {
            const PairMeasure m = runPair(c, rate, f);
            EXPECT_NEAR(m.phaseLeadDegrees, 90.0, 6.0) << "rate " << rate << " at " << f << " Hz";
            EXPECT_NEAR(m.amplitudeRatio, 1.0, 1e-6) << "rate " << rate << " at " << f << " Hz";
        }
    }
}

TEST(AnalyticPair, TrackerProducesAPositiveFrequencyAnalyticSignal)
{
    // The tracker's own pair behind its low-pass, read from its analytic sample.
    for (const double rate : {44100.0, 96000.0})
    {
        for (const double f : {30.0, 110.0, 440.0, 2000.0})
        {
            ToneRun run(rate);
            PhaseFit re{f, rate};
            PhaseFit im{f, rate};
            const Signal signal = sine(f, 1.0, rate);
            const long settle = std::lround(rate * 0.5);
            run.run(signal, settle);
            // Continues from the index where the settling run stopped, keeping signal and fit
            // angles in step. Half a second still holds whole cycles, 15 of them at 30 Hz.
            for (long n = settle; n < 2 * settle; ++n)
            {
                KeyModel::runTone(run.tone, run.coefficients, signal(n));
                re.add(n, run.tone.previous.real());
                im.add(n, run.tone.previous.imag());
            }
            // The low-pass acts on both parts alike, so its gain and phase cancel in the ratio and
            // the lead.
            const PairMeasure m = measure(re, im);
            EXPECT_NEAR(m.phaseLeadDegrees, 90.0, 1.0) << "rate " << rate << " at " << f << " Hz";
            EXPECT_NEAR(m.amplitudeRatio, 1.0, 1e-6) << "rate " << rate << " at " << f << " Hz";
        }
    }
}

TEST(AnalyticPair, BelowTheTransitionBandThePhaseDriftsAway)
{
    // The 25 Hz transition is real: far below it the pair is no longer in quadrature.
    const auto c = analyticPairFor<10>(44100.0, 25.0);
    EXPECT_GT(std::abs(runPair(c, 44100.0, 8.0).phaseLeadDegrees - 90.0), 1.0);
}

} // namespace
} // namespace brisoll::vantrel::testing
