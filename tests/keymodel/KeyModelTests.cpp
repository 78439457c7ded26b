/*
 * Checks how KeyModel is sized, fed, and given or stripped of a learned hit, by reading its
 * members straight after each call. A ModelRun supplies a prepared model as run.model, which the
 * tests then drive with restore, forget, reset or a further prepare, using a synthetic decaying
 * tone as hit data. hasHit and hitLength say what is held, while hitVersion has to move when the
 * held hit changes, so tests note it before a call and compare afterwards. One test instead runs
 * two models side by side on the same signal and demands equal results.
 */
#include "KeyModelHarness.h"

#include <gtest/gtest.h>

#include <limits>

namespace brisoll::vantrel::testing
{
namespace
{

// Builds a sine that falls from 130 Hz towards 50 Hz with a 30 ms time constant while its level
// decays over 120 ms. The phase is summed step by step, because sin(twoPi * f(t) * t) with a
// changing f would not give the intended pitch.
std::vector<float> kick(std::size_t length, double rate, float gain = 1.0f)
{
    std::vector<float> samples(length);
    double phase = 0.0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        phase += twoPi * (50.0 + 80.0 * std::exp(-t / 0.03)) / rate;
        samples[i] = gain * static_cast<float>(std::exp(-t / 0.12) * std::sin(phase));
    }
    return samples;
}

TEST(KeyModelDriver, CatchUpChunksCoverTheReplayReachAtEveryRate)
{
    // The counts agree with the longer of 15 ms and 2 ms + 128 samples, cut into chunks of 64 and
    // rounded up. At 44100 Hz 661.5 / 64 = 10.3 gives 11; at 8000 Hz 15 ms is only 120 samples, so
    // 144 / 64 = 2.25 gives 3.
    EXPECT_EQ(KeyModel::catchUpChunks(44100.0), 11);
    EXPECT_EQ(KeyModel::catchUpChunks(48000.0), 12);
    EXPECT_EQ(KeyModel::catchUpChunks(96000.0), 23);
    EXPECT_EQ(KeyModel::catchUpChunks(22050.0), 6);
    EXPECT_EQ(KeyModel::catchUpChunks(8000.0), 3); // the 2 ms + 128 reach outgrows 15 ms
}

TEST(KeyModelDriver, PrepareSizesTheModelFromTheRate)
{
    struct Case
    {
        double rate;
        bool hd;
        std::size_t maxHit;
        std::size_t lowBands;
    };
    // The longest hit is half a second at each rate, 96000 / 2 = 48000 for instance, whereas the
    // low band count follows the hd flag and not the rate.
    const Case cases[] = {
        {44100.0, false, 22050, 63}, {44100.0, true, 22050, 188}, {48000.0, false, 24000, 63},
        {96000.0, true, 48000, 188}, {22050.0, false, 11025, 63},
    };
    for (const auto& c : cases)
    {
        ModelRun run(c.rate, c.hd);
        ASSERT_EQ(run.lowBandCount(), c.lowBands);
        EXPECT_EQ(run.model.maxHitLength, c.maxHit) << c.rate;
        // The buffer has its full length before any hit exists; hitLength, still 0, tells how much
        // of it counts.
        EXPECT_EQ(run.model.learnedHit.size(), c.maxHit) << c.rate;
        EXPECT_EQ(run.model.tonalShares.size(), c.lowBands) << c.rate;
        EXPECT_FALSE(run.model.hasHit);
        EXPECT_EQ(run.model.hitLength, 0u);
        EXPECT_EQ(run.model.detectorSwap, -1);
    }
}

TEST(KeyModelDriver, ATonesOnlyModelReadsTonesAsAFullOneAndHoldsNoHitBuffers)
{
    // How the engine reads the track: processTones and combine only. Prepared without hit
    // learning, at both Qualities and after a second prepare, it must combine bit for bit as a
    // full model does.
    for (const bool hd : {false, true})
    {
        const double rate = 48000.0;
        const auto bands = bandPlan(rate, hd);
        KeyModel full;
        KeyModel tonesOnly;
        // The second round prepares models that have already run and been reset, so state left
        // over from the first would show up as a difference.
        for (int round = 0; round < 2; ++round)
        {
            full.prepare(rate, bands, hd, 848, {}, {});
            tonesOnly.prepare(rate, bands, hd, 848, {}, {}, false);
            EXPECT_TRUE(tonesOnly.learnedHit.empty());
            EXPECT_EQ(tonesOnly.learnedHit.capacity(), 0u);
            EXPECT_EQ(tonesOnly.maxHitLength, full.maxHitLength);

            // A chord under a bass line that moves, and a gap of silence.
            std::vector<double> a(bands.size() + 2);
            std::vector<double> b(bands.size() + 2);
            long i = 0;
            for (int chunk = 0; chunk < 600; ++chunk)
            {
                for (int n = 0; n < 64; ++n, ++i)
                {
                    const double t = static_cast<double>(i) / rate;
                    // A bass of 0 Hz makes its sine zero, so the bass rests for the first 20
                    // chunks of each 150 while the two upper tones go on. Chunks 20 to 149 play
                    // 110 Hz, 170 to 299 play 82.4 Hz, and so on.
                    const double bass = chunk % 150 < 20 ? 0.0 : (chunk / 150) % 2 ? 82.4 : 110.0;
                    const double x = 0.4 * std::sin(twoPi * bass * t) +
                                     0.2 * std::sin(twoPi * 196.0 * t) +
                                     0.2 * std::sin(twoPi * 246.9 * t);
                    full.processTones(x);
                    tonesOnly.processTones(x);
                }
                // The readings step through -30 to -24 and are copied before either combine sees
                // them, so both models start from identical input and the results can be compared
                // exactly.
                std::fill(a.begin(), a.end(), -30.0 + chunk % 7);
                b = a;
                const double loudestFull = full.combine(a, {nullptr, nullptr});
                const double loudestTones = tonesOnly.combine(b, {nullptr, nullptr});
                ASSERT_EQ(loudestFull, loudestTones) << "chunk " << chunk;
                ASSERT_EQ(a, b) << "chunk " << chunk << (hd ? " HD" : " Normal");
                ASSERT_EQ(full.tonalShares, tonesOnly.tonalShares) << "chunk " << chunk;
            }
            full.reset();
            tonesOnly.reset();
        }
    }
}

TEST(KeyModelDriver, ProcessHandsOutEmptyFeedsWhileNoHitIsLearned)
{
    ModelRun run(44100.0, false);
    std::array<KeyModel::Feed, 3> feeds;
    for (auto& feed : feeds)
    {
        // Nonzero fields at the start mean that the zeros read after the first sample must have
        // been written by process.
        feed = {5, 7, 9, true, 3};
    }
    const auto hit = kick(4000, 44100.0);
    for (const float x : hit)
    {
        run.model.process(static_cast<double>(x), feeds);
        for (const auto& feed : feeds)
        {
            ASSERT_EQ(feed.samples, 0);
            ASSERT_EQ(feed.from, 0);
            ASSERT_EQ(feed.length, 0);
            ASSERT_FALSE(feed.restart);
            ASSERT_EQ(feed.lag, 0);
        }
        ASSERT_EQ(run.model.detectorSwap, -1);
    }
}

TEST(KeyModelDriver, RestoreInstallsAUsableHit)
{
    ModelRun run(44100.0, false);
    const auto hit = kick(10000, 44100.0);
    const int version = run.model.hitVersion;
    run.model.restore(hit.data(), hit.size());
    ASSERT_TRUE(run.model.hasHit);
    EXPECT_EQ(run.model.hitLength, hit.size());
    EXPECT_EQ(run.model.hitVersion, version + 1);
    for (std::size_t i = 0; i < hit.size(); ++i)
    {
        // Each float converts to double exactly, so equality without a tolerance is right here.
        ASSERT_EQ(run.model.learnedHit[i], static_cast<double>(hit[i])) << i;
    }
    // Beyond the 10000 restored samples the buffer must read zero up to its full 22050.
    for (std::size_t i = hit.size(); i < run.model.learnedHit.size(); ++i)
    {
        ASSERT_EQ(run.model.learnedHit[i], 0.0) << i;
    }
}

TEST(KeyModelDriver, RestoreCutsALongHitToTheLongestHeld)
{
    ModelRun run(44100.0, false);
    const auto hit = kick(30000, 44100.0);
    run.model.restore(hit.data(), hit.size());
    ASSERT_TRUE(run.model.hasHit);
    EXPECT_EQ(run.model.hitLength, run.model.maxHitLength);
    // The cut keeps the start of the hit: the last held sample is number 22049 of the 30000
    // offered.
    EXPECT_EQ(run.model.learnedHit.back(), static_cast<double>(hit[run.model.maxHitLength - 1]));
}

TEST(KeyModelDriver, RestoreRefusesUnusableHitsAndForgetsTheHeldOne)
{
    const double rate = 44100.0;
    const std::size_t head = 662; // 15 ms
    const auto good = kick(5000, rate);
    struct Case
    {
        const char* name;
        std::vector<float> samples;
        std::size_t count;
        bool accepted;
    };
    auto withAt = [&](std::size_t at, float value)
    {
        auto s = good;
        s[at] = value;
        return s;
    };
    // A hit needs more samples than the head, so 662 is refused and 663 accepted. Only samples
    // below the count are judged: the NaN at 4000 does no harm when the count is 3000.
    const Case cases[] = {
        {"empty", {}, 0, false},
        {"one head long", good, head, false},
        {"one past the head", good, head + 1, true},
        {"NaN inside", withAt(1234, std::numeric_limits<float>::quiet_NaN()), 5000, false},
        {"infinity at the end", withAt(4999, std::numeric_limits<float>::infinity()), 5000, false},
        {"NaN past the count", withAt(4000, std::numeric_limits<float>::quiet_NaN()), 3000, true},
    };
    for (const auto& c : cases)
    {
        ModelRun run(rate, false);
        // Each case begins with a good hit in place, so a refusal has to clear hasHit and not
        // merely leave it false.
        run.model.restore(good.data(), good.size());
        ASSERT_TRUE(run.model.hasHit);
        const int version = run.model.hitVersion;
        run.model.restore(c.samples.empty() ? nullptr : c.samples.data(), c.count);
        EXPECT_EQ(run.model.hasHit, c.accepted) << c.name;
        // The version moves by exactly one for a refusal too, since the held hit is lost either
        // way.
        EXPECT_EQ(run.model.hitVersion, version + 1) << c.name;
        // After a refusal the old samples stay in the buffer although hasHit is false. Index 1234
        // is where one case carries its NaN, so a copy made before the check would be seen there.
        if (c.accepted)
        {
            EXPECT_EQ(run.model.hitLength, c.count) << c.name;
        }
        else
        {
            // The refused data never reaches the held hit.
            EXPECT_EQ(run.model.learnedHit[1234], static_cast<double>(good[1234])) << c.name;
        }
    }
}

TEST(KeyModelDriver, ForgetDropsTheHitAndAnnouncesIt)
{
    ModelRun run(44100.0, false);
    const auto hit = kick(8000, 44100.0);
    run.model.restore(hit.data(), hit.size());
    const int version = run.model.hitVersion;
    run.model.forget();
    EXPECT_FALSE(run.model.hasHit);
    EXPECT_EQ(run.model.hitVersion, version + 1);
}

TEST(KeyModelDriver, LearnedHitSurvivesResetAndPrepareAtTheSameRateOnly)
{
    ModelRun run(44100.0, false);
    const auto hit = kick(8000, 44100.0);
    run.model.restore(hit.data(), hit.size());

    run.model.reset();
    EXPECT_TRUE(run.model.hasHit);
    EXPECT_EQ(run.model.hitLength, hit.size());

    const int version = run.model.hitVersion;
    const auto hd = bandPlan(44100.0, true);
    // Only the band layout changes here, so the samples stay valid and must be kept.
    run.model.prepare(44100.0, hd, true, 1370, {}, {});
    EXPECT_TRUE(run.model.hasHit);
    EXPECT_EQ(run.model.hitLength, hit.size());
    EXPECT_GT(run.model.hitVersion, version); // taken again for the new layout
    EXPECT_EQ(run.model.learnedHit[100], static_cast<double>(hit[100]));
    EXPECT_EQ(run.model.tonalShares.size(), 188u);

    // At a new rate the same samples would last a different time and sound at another pitch, so
    // the hit is dropped and the buffer comes back zeroed at 48000 / 2 = 24000.
    run.model.prepare(48000.0, bandPlan(48000.0, false), false, 912, {}, {});
    EXPECT_FALSE(run.model.hasHit);
    EXPECT_EQ(run.model.hitLength, 0u);
    EXPECT_EQ(run.model.learnedHit.size(), 24000u);
    EXPECT_EQ(run.model.learnedHit[100], 0.0);
}

TEST(KeyModelDriver, UnpreparedModelIsHarmless)
{
    KeyModel model;
    std::array<KeyModel::Feed, 3> feeds{};
    // A restart flag left set by the caller must be cleared even by a model that was never
    // prepared.
    feeds[1].restart = true;
    model.process(0.5, feeds);
    EXPECT_FALSE(feeds[1].restart);
    model.processTones(0.5);
    std::vector<double> readings(10, -20.0);
    EXPECT_EQ(model.combine(readings, {nullptr, nullptr}), -1e9);
    const std::vector<float> hit(100, 0.1f);
    model.restore(hit.data(), hit.size());
    EXPECT_FALSE(model.hasHit);
    model.skipToNow();
    model.reset();
}

} // namespace
} // namespace brisoll::vantrel::testing
