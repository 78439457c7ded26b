/*
 * Checks the formulas that stand in for a narrowed band filter against a simulated filter and
 * against each other. resonatorGain runs four resonators sample by sample, with a bandwidth taken
 * from erbOf, and narrowGain must match its settled output. The other tests cover how narrowerAt
 * picks a narrowing factor per frequency, how toneLag turns that factor into a delay in samples,
 * and how fittedNarrower gives up narrowness until the delay fits a limit.
 */
#include "KeyModelHarness.h"

#include <gtest/gtest.h>

#include <complex>

namespace brisoll::vantrel::testing
{
namespace
{

// Equivalent rectangular bandwidth in hertz for a centre frequency in hertz: 100 Hz gives 24.7 ·
// 1.437, about 35.5 Hz.
double erbOf(double f)
{
    return 24.7 * (4.37 * f / 1000.0 + 1.0);
}

/** Steady amplitude gain of four cascaded one-pole complex resonators at a band, of bandwidth
    ERB/(0.982·narrower), for a complex tone: the engine's band detector, narrowed. */
double resonatorGain(double band, double toneFrequency, double rate, double narrower)
{
    // A larger narrower shrinks the bandwidth and moves the pole towards 1, which also makes the
    // filter slower. At 110 Hz with narrower 8 the bandwidth is about 4.7 Hz and the pole about
    // 0.9993 at 44100 Hz.
    const double pole = std::exp(-twoPi * erbOf(band) / (0.982 * narrower) / rate);
    const std::complex<double> turn = pole * std::polar(1.0, twoPi * band / rate);
    std::array<std::complex<double>, 4> stages{};
    const long settle = std::lround(rate);
    double peak = 0.0;
    for (long n = 0; n < settle + std::lround(0.1 * rate); ++n)
    {
        std::complex<double> in =
            std::polar(1.0, twoPi * toneFrequency * static_cast<double>(n) / rate);
        for (auto& stage : stages)
        {
            // The factor 1 - pole cancels the resonator's gain at its centre, so a tone exactly on
            // the band settles to amplitude 1 through all four stages.
            stage = turn * stage + (1.0 - pole) * in;
            in = stage;
        }
        if (n >= settle)
        {
            // A complex tone settles to a constant magnitude without ripple, so the peak over a
            // tenth of a second is the gain itself.
            peak = std::max(peak, std::abs(in));
        }
    }
    return peak;
}

TEST(BandModel, NarrowGainIsTheNarrowedBandResonatorsResponse)
{
    struct Case
    {
        double band;
        double tone;
        double rate;
        double narrower;
    };
    const Case cases[] = {
        {110.0, 110.0, 44100.0, 8.0}, {110.0, 116.54, 44100.0, 6.0}, {110.0, 123.47, 44100.0, 4.0},
        {55.0, 49.0, 48000.0, 8.0},   {440.0, 466.16, 44100.0, 4.0}, {300.0, 250.0, 96000.0, 5.5},
        {20.0, 100.0, 44100.0, 8.0},  {580.0, 590.0, 22050.0, 4.0},
    };
    for (const auto& c : cases)
    {
        const double modelled = KeyModel::narrowGain(c.band, c.tone, c.rate, c.narrower);
        const double measured = resonatorGain(c.band, c.tone, c.rate, c.narrower);
        // The fixed part matters far from the band: 20 Hz listening to 100 Hz passes only about
        // 3e-6, where a purely relative tolerance would be too strict for the simulation.
        EXPECT_NEAR(modelled, measured, 1e-6 + 1e-4 * measured)
            << c.band << " Hz band, " << c.tone << " Hz tone, narrower " << c.narrower;
    }
}

TEST(BandModel, NarrowGainFallsAwayFromTheBandAndMoreSoWhenNarrower)
{
    const double rate = 44100.0;
    const double band = 110.0;
    EXPECT_NEAR(KeyModel::narrowGain(band, band, rate, 6.0), 1.0, 1e-12);
    double previous = 1.0;
    for (double offset = 1.0; offset <= 40.0; offset += 1.0)
    {
        const double above = KeyModel::narrowGain(band, band + offset, rate, 6.0);
        const double below = KeyModel::narrowGain(band, band - offset, rate, 6.0);
        EXPECT_LT(above, previous) << offset;
        // The response depends on the distance from the band and not on its sign, so equal offsets
        // above and below must agree.
        EXPECT_NEAR(above, below, 1e-12 + 1e-9 * above) << offset;
        EXPECT_LT(KeyModel::narrowGain(band, band + offset, rate, 8.0), above) << offset;
        EXPECT_GT(KeyModel::narrowGain(band, band + offset, rate, 4.0), above) << offset;
        previous = above;
    }
    // Two semitones away a Normal band sees the tone more than 20 dB down.
    const double twoSemitones = band * std::pow(2.0, 2.0 / 12.0);
    // The band sits two semitones above and the tone at 110 Hz, so the factor is taken at the
    // band's frequency. An amplitude of 0.1 is -20 dB.
    EXPECT_LT(
        KeyModel::narrowGain(twoSemitones, band, rate, KeyModel::narrowerAt(twoSemitones, false)),
        0.1);
}

TEST(BandModel, NarrowerIsEightInHdAndFallsFromEightToFourInNormal)
{
    double previous = 8.0;
    for (double f = 16.35; f < 20000.0; f *= 1.05)
    {
        EXPECT_EQ(KeyModel::narrowerAt(f, true), 8.0) << f;
        const double n = KeyModel::narrowerAt(f, false);
        EXPECT_GE(n, 4.0) << f;
        EXPECT_LE(n, 8.0) << f;
        // Equality is allowed because the curve is flat at both ends, at 8 for low bands and at 4
        // for high ones.
        EXPECT_LE(n, previous) << f;
        previous = n;
    }
    EXPECT_EQ(KeyModel::narrowerAt(16.35, false), 8.0);
    EXPECT_EQ(KeyModel::narrowerAt(50.0, false), 8.0);
    EXPECT_EQ(KeyModel::narrowerAt(600.0, false), 4.0);
    EXPECT_EQ(KeyModel::narrowerAt(5000.0, false), 4.0);
    // In between it is the ratio of the ERB to a semitone band.
    const double f = 100.0;
    // At 100 Hz the ERB is about 35.5 Hz and a semitone about 5.9 Hz, a ratio near 6, so neither
    // limit applies.
    EXPECT_GT(KeyModel::narrowerAt(f, false), 4.0);
    EXPECT_LT(KeyModel::narrowerAt(f, false), 8.0);
}

TEST(BandModel, ToneLagGrowsWithNarrowerAndShrinksWithFrequency)
{
    const double rate = 44100.0;
    for (const double f : {30.0, 100.0, 400.0})
    {
        int previous = 0;
        for (const double n : {4.0, 5.0, 6.0, 7.0, 8.0})
        {
            const int lag = KeyModel::toneLag(f, rate, n);
            // Lags are whole samples, so two neighbouring factors may share one; only a decrease
            // fails.
            EXPECT_GE(lag, previous) << f << " Hz, narrower " << n;
            previous = lag;
        }
    }
    int previous = std::numeric_limits<int>::max();
    for (const double f : {20.0, 40.0, 80.0, 160.0, 320.0})
    {
        const int lag = KeyModel::toneLag(f, rate, 8.0);
        EXPECT_GT(lag, 0) << f;
        // Strict here, since each step doubles the frequency and widens the band while the factor
        // stays at 8.
        EXPECT_LT(lag, previous) << f;
        previous = lag;
    }
    // A tone at 20 Hz takes about 18 ms to show through a band eight times narrower.
    const int lag20 = KeyModel::toneLag(20.0, rate, 8.0);
    EXPECT_GT(lag20, std::lround(0.01 * rate));
    EXPECT_LT(lag20, std::lround(0.03 * rate));
}

TEST(BandModel, ToneLagIsATimeIndependentOfTheSampleRate)
{
    for (const double f : {40.0, 150.0})
    {
        const double at44 = KeyModel::toneLag(f, 44100.0, 6.0) / 44100.0;
        const double at96 = KeyModel::toneLag(f, 96000.0, 6.0) / 96000.0;
        // Dividing by the rate turns samples into seconds; the 10 percent margin leaves room for
        // lags being whole samples.
        EXPECT_NEAR(at96, at44, 0.1 * at44) << f;
    }
}

TEST(BandModel, FittedNarrowerTakesTheNarrowestFilterThatIsQuickEnough)
{
    const double rate = 44100.0;
    const double f = 25.0;
    const double start = KeyModel::narrowerAt(f, false);
    const int slowest = KeyModel::toneLag(f, rate, start);
    const int quickest = KeyModel::toneLag(f, rate, 4.0);
    // Without a real gap between the two lags, the midpoint limit below could be met by the
    // starting factor and no stepping would be tested.
    ASSERT_LT(quickest, slowest);

    // Generous: keeps the natural narrower.
    const auto relaxed = KeyModel::fittedNarrower(f, rate, false, slowest);
    EXPECT_EQ(relaxed.first, start);
    EXPECT_EQ(relaxed.second, slowest);

    // Tight: steps down by quarters to the first that fits.
    const int limit = (slowest + quickest) / 2;
    const auto fitted = KeyModel::fittedNarrower(f, rate, false, limit);
    EXPECT_LE(fitted.second, limit);
    EXPECT_LT(fitted.first, start);
    EXPECT_GE(fitted.first, 4.0);
    EXPECT_EQ(fitted.second, KeyModel::toneLag(f, rate, fitted.first));
    // Lag grows with the factor, so one quarter step back being too slow shows that the search
    // stopped at the first fit and did not overshoot.
    EXPECT_GT(KeyModel::toneLag(f, rate, fitted.first + 0.25), limit);

    // Impossible: stops at 4 and reports its lag, over the limit.
    const auto floor = KeyModel::fittedNarrower(f, rate, false, 0);
    EXPECT_EQ(floor.first, 4.0);
    EXPECT_EQ(floor.second, quickest);
    EXPECT_GT(floor.second, 0);
}

TEST(BandModel, FittedNarrowerInHdIsAlwaysEight)
{
    // A limit of 0 cannot be met, yet HD keeps its factor and simply reports the lag.
    const auto fitted = KeyModel::fittedNarrower(25.0, 48000.0, true, 0);
    EXPECT_EQ(fitted.first, 8.0);
    EXPECT_EQ(fitted.second, KeyModel::toneLag(25.0, 48000.0, 8.0));
}

TEST(BandModel, NarrowerBetweenQuartersEndsExactlyAtFour)
{
    // A start off the quarter grid must not step below 4.
    const double f = 75.0;
    const double start = KeyModel::narrowerAt(f, false);
    ASSERT_GT(start, 4.0);
    ASSERT_LT(start, 8.0);
    // A limit of -1 forces every step. From 7.1, for example, quarters would reach 4.1 and then
    // 3.85, so the last step has to be cut short at 4.
    const auto fitted = KeyModel::fittedNarrower(f, 44100.0, false, -1);
    EXPECT_EQ(fitted.first, 4.0);
}

} // namespace
} // namespace brisoll::vantrel::testing
