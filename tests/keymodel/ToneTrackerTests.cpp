/*
 * Feeds sines, noise and silence to the tone tracker and checks the level, frequency and share it
 * reads. Most tests go through ToneRun, which keeps a tracker with its coefficients and runs a
 * signal through it for a given time before the readings are taken. The early tests compare with
 * known values within tolerances. The last two call runTone directly and compare trackers with
 * each other exactly, because clearing a tracker or reading it at another pace must not change any
 * result.
 */
#include "KeyModelHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <random>

namespace brisoll::vantrel::testing
{
namespace
{

struct SteadyCase
{
    double rate;
    double frequency;
    double amplitude;
};

TEST(ToneTracker, SteadySineReadsItsAmplitudeFrequencyAndFullShare)
{
    // The tolerances scale with the case: 110 Hz at 0.01 must read within 0.0002 in level and 1.1
    // Hz in frequency. Amplitudes from 0.01 to 2 show that the share doesn't depend on loudness.
    const SteadyCase cases[] = {
        {44100.0, 200.0, 0.5},  {44100.0, 50.0, 1.0}, {44100.0, 110.0, 0.01},
        {48000.0, 300.0, 0.25}, {96000.0, 80.0, 2.0}, {22050.0, 150.0, 0.5},
    };
    for (const auto& c : cases)
    {
        ToneRun run(c.rate);
        run.runSeconds(sine(c.frequency, c.amplitude, c.rate), 0.1);
        SCOPED_TRACE(::testing::Message() << c.frequency << " Hz at " << c.rate);
        EXPECT_NEAR(run.level(), c.amplitude, 0.02 * c.amplitude);
        EXPECT_NEAR(run.frequency(), c.frequency, 0.01 * c.frequency);
        EXPECT_GT(run.share(), 0.999);
        // The bound is exact, so rounding must not lift the share of a pure tone above 1.
        EXPECT_LE(run.share(), 1.0);
    }
}

TEST(ToneTracker, SettlesWithinAFewMilliseconds)
{
    ToneRun run(44100.0);
    // 10 ms is only two periods of 200 Hz, hence the wider limits of 10 percent on level and
    // frequency.
    run.runSeconds(sine(200.0, 0.5, 44100.0), 0.01);
    EXPECT_NEAR(run.level(), 0.5, 0.05);
    EXPECT_NEAR(run.frequency(), 200.0, 20.0);
    EXPECT_GT(run.share(), 0.95);
}

TEST(ToneTracker, FollowsAFrequencyStep)
{
    ToneRun run(44100.0);
    run.runSeconds(sine(100.0, 0.5, 44100.0), 0.1);
    // The pair's long all-pass sections ring after an abrupt change for a while.
    run.runSeconds(sine(300.0, 0.5, 44100.0), 0.03);
    // 30 ms after the step the reading may still be 5 percent off; after 150 ms in all it must be
    // within 1 percent.
    EXPECT_NEAR(run.frequency(), 300.0, 15.0);
    EXPECT_GT(run.share(), 0.99);
    run.runSeconds(sine(300.0, 0.5, 44100.0), 0.12);
    EXPECT_NEAR(run.frequency(), 300.0, 3.0);
}

TEST(ToneTracker, SilenceReadsNothing)
{
    ToneRun run(44100.0);
    run.runSeconds([](long) { return 0.0; }, 0.05);
    EXPECT_EQ(run.tone.omega, 0.0);
    // With omega at 0 the frequency reads 1 Hz, not 0. Level and share must be exactly 0, which
    // also rules out a NaN from dividing nothing by nothing.
    EXPECT_EQ(run.frequency(), 1.0);
    EXPECT_EQ(run.level(), 0.0);
    EXPECT_EQ(run.share(), 0.0);
}

TEST(ToneTracker, ToneAboveTheRangeReadsTheCeiling)
{
    ToneRun run(44100.0);
    run.runSeconds(sine(20500.0, 1.0, 44100.0), 0.5);
    // The ceiling is 19845 Hz at this rate. The tone lies above it but below half the sample rate,
    // and the exact comparison shows that the reading is clamped, not merely close.
    EXPECT_EQ(run.frequency(), 0.45 * 44100.0);
}

TEST(ToneTracker, NoiseHasALowShare)
{
    ToneRun run(44100.0);
    std::mt19937 generator(7);
    std::normal_distribution<double> noise(0.0, 0.3);
    run.runSeconds([&](long) { return noise(generator); }, 0.05);
    // A single reading of noise can be high by chance, so the share is read after each sample and
    // averaged over one second.
    double sum = 0.0;
    const long count = 44100;
    for (long i = 0; i < count; ++i)
    {
        run.run([&](long) { return noise(generator); }, 1);
        sum += run.share();
    }
    EXPECT_LT(sum / count, 0.5);
    EXPECT_GT(run.level(), 0.0);
}

TEST(ToneTracker, LowPassIsAFourthOrderButterworthAt600Hz)
{
    struct Case
    {
        double frequency;
        double gainDb;
        double tolerance;
    };
    // The gains follow -10 log10(1 + (f / 600)^8): at 1200 Hz that is 1 + 256 = 257, or -24.1 dB,
    // and at 600 Hz it is 2, or -3.01 dB.
    const Case cases[] = {
        {100.0, 0.0, 0.01}, {600.0, -3.01, 0.05}, {1200.0, -24.1, 0.3}, {2400.0, -48.2, 1.0}};
    for (const double rate : {44100.0, 96000.0})
    {
        for (const auto& c : cases)
        {
            ToneRun run(rate);
            run.runSeconds(sine(c.frequency, 1.0, rate), 0.2);
            // The input has amplitude 1, so the largest output magnitude is the gain itself. The
            // 0.2 s before let the filter settle, and the 0.1 s measured hold ten periods of the
            // lowest tone.
            double peak = 0.0;
            const long count = std::lround(0.1 * rate);
            for (long i = 0; i < count; ++i)
            {
                run.run(sine(c.frequency, 1.0, rate), 1);
                peak = std::max(peak, std::abs(run.tone.lowPassed));
            }
            EXPECT_NEAR(20.0 * std::log10(peak), c.gainDb, c.tolerance)
                << c.frequency << " Hz at " << rate;
        }
    }
}

TEST(ToneTracker, ClearedTrackerBehavesLikeAFreshOne)
{
    ToneRun used(44100.0);
    std::mt19937 generator(3);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    used.runSeconds([&](long) { return noise(generator); }, 0.03);
    used.runSeconds(sine(90.0, 0.7, 44100.0), 0.03);
    KeyModel::clear(used.tone);
    // Clearing must empty the buffers' contents but keep their lengths, since the tracker goes on
    // using them without being prepared again.
    EXPECT_EQ(used.tone.turns.size(), static_cast<std::size_t>(used.levelLength));
    EXPECT_EQ(used.tone.demodulated.size(), static_cast<std::size_t>(used.shareLength));

    ToneRun fresh(44100.0);
    const Signal probe = sine(240.0, 0.3, 44100.0);
    for (long i = 0; i < 2000; ++i)
    {
        const double x = probe(i);
        KeyModel::runTone(used.tone, used.coefficients, x);
        KeyModel::runTone(fresh.tone, fresh.coefficients, x);
        // The level is compared before settle and must agree without it; omega and the share are
        // compared once the waiting samples have been worked through.
        ASSERT_EQ(used.level(), fresh.level()) << "sample " << i;
        KeyModel::settle(used.tone);
        KeyModel::settle(fresh.tone);
        ASSERT_EQ(used.tone.omega, fresh.tone.omega) << "sample " << i;
        ASSERT_EQ(used.share(), fresh.share()) << "sample " << i;
        ASSERT_EQ(used.tone.lowPassed, fresh.tone.lowPassed) << "sample " << i;
    }
}

TEST(ToneTracker, ReadingsAtAnyPaceGiveTheSameBits)
{
    // The phase advance and the demodulation wait for the next read: a tracker read after
    // every sample (each sample settled at once), one read once a chunk and one read less
    // often than its waiting room holds must agree to the bit wherever they are compared.
    constexpr std::array<long, 3> paces{1, 64, 150};
    std::array<ToneRun, 3> runs{ToneRun(48000.0), ToneRun(48000.0), ToneRun(48000.0)};
    std::mt19937 generator(9);
    std::uniform_real_distribution<double> noise(-0.2, 0.2);
    const Signal tone = sine(110.0, 0.5, 48000.0);
    for (long i = 0; i < 9000; ++i)
    {
        const double x = tone(i) + noise(generator);
        for (std::size_t r = 0; r < runs.size(); ++r)
        {
            KeyModel::runTone(runs[r].tone, runs[r].coefficients, x);
            // Called only for its effect of settling the samples that wait; the value is dropped.
            if ((i + 1) % paces[r] == 0)
                runs[r].share();
        }
        // The comparisons are reads themselves, so they are kept rare. At sample 1000 the tracker
        // of pace 64 has 40 samples waiting (last read at 960) and that of pace 150 has 100 (last
        // read at 900).
        if ((i + 1) % 1000 != 0)
            continue;
        for (std::size_t r = 1; r < runs.size(); ++r)
        {
            // Comparing bit patterns is stricter than ==, which takes 0.0 and -0.0 as equal. The
            // share comes first because it settles both trackers, and the phase below is read
            // straight from the field.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(runs[r].share()),
                      std::bit_cast<std::uint64_t>(runs[0].share()))
                << "pace " << paces[r] << ", sample " << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(runs[r].frequency()),
                      std::bit_cast<std::uint64_t>(runs[0].frequency()))
                << "pace " << paces[r] << ", sample " << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(runs[r].tone.phase),
                      std::bit_cast<std::uint64_t>(runs[0].tone.phase))
                << "pace " << paces[r] << ", sample " << i;
        }
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
