#include "EngineHarness.h"

#include <gtest/gtest.h>

#include "../common/AllocationCounter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brisoll::vantrel::enginetest
{
namespace
{

/** The right channel from `from` on: `left` before, `right` after. */
Signal partingAt(Signal left, Signal right, std::int64_t from)
{
    return [=](std::int64_t n) { return n < from ? left(n) : right(n); };
}

/** Kicks every half second on both channels from a little after the start: the third
    teaches the key model its hit. */
Signal dualKick(double rate)
{
    const Signal k = kick(0.8, rate, static_cast<std::int64_t>(0.5 * rate));
    return [k](std::int64_t n) { return n < 1000 ? Stereo{} : k(n - 1000); };
}

bool sameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i], b[i]))
            return false;
    return true;
}

/** An engine that shares the key analysis of twin key channels beside one that never does. */
struct SharedAndPlain
{
    SharedAndPlain(double rate, bool hd, const MainSettings& s)
        : shared(rate, hd, s)
        , plain(rate, hd, s)
    {
        plain.engine.shareDualKey = false;
    }

    /** Runs both a chunk at a time; the first difference in the output or in any channel's
        readings, cuts or gains fails the test, with the sample where it showed. */
    void run(std::int64_t samples, const Signal& track, const Signal& key)
    {
        for (std::int64_t done = 0; done < samples; done += MainEngine::chunkLength)
        {
            const std::int64_t at = shared.clock;
            const std::int64_t span =
                std::min<std::int64_t>(MainEngine::chunkLength, samples - done);
            const auto a = shared.run(span, track, key);
            const auto b = plain.run(span, track, key);
            for (std::size_t i = 0; i < a.size(); ++i)
                ASSERT_TRUE(sameBits(a[i].left, b[i].left) && sameBits(a[i].right, b[i].right))
                    << "output at sample " << at + static_cast<std::int64_t>(i);
            const MainEngine& x = shared.engine;
            const MainEngine& y = plain.engine;
            for (std::size_t c = 0; c < 2; ++c)
            {
                ASSERT_TRUE(sameBits(x.keyReadings[c], y.keyReadings[c]))
                    << "key readings of channel " << c << " by sample " << at;
                ASSERT_TRUE(sameBits(x.cuts[c], y.cuts[c])) << "cuts " << c << " by " << at;
                ASSERT_TRUE(sameBits(x.keyDetectors[c].cut, y.keyDetectors[c].cut))
                    << "smoothed cuts " << c << " by " << at;
                ASSERT_TRUE(sameBits(x.laneGains[c], y.laneGains[c]))
                    << "lane gains " << c << " by " << at;
                ASSERT_TRUE(sameBits(x.loudest[c], y.loudest[c]))
                    << "loudest " << c << " by " << at;
                // What the processor saves and hands over of each model.
                const KeyModel& m = x.keyModels[c];
                const KeyModel& n = y.keyModels[c];
                ASSERT_EQ(m.hasHit, n.hasHit) << "model " << c << " by " << at;
                ASSERT_EQ(m.hitVersion, n.hitVersion) << "model " << c << " by " << at;
                ASSERT_EQ(m.hitLength, n.hitLength) << "model " << c << " by " << at;
                if (m.hasHit)
                {
                    ASSERT_TRUE(sameBits(m.learnedHit, n.learnedHit))
                        << "hit " << c << " by " << at;
                }
            }
        }
    }

    EngineHarness shared;
    EngineHarness plain;
};

struct PartingCase
{
    const char* name;
    std::int32_t detect;
    bool keyModel;
    bool hd;
    bool marginOn;
    bool mask;
    bool stereoLink;
    bool autoThresh;
};

class DualKey : public ::testing::TestWithParam<PartingCase>
{
};

MainSettings settingsOf(const PartingCase& c)
{
    MainSettings s;
    s.detect = c.detect;
    s.keyModel = c.keyModel;
    s.marginOn = c.marginOn;
    s.mask = c.mask;
    s.stereoLink = c.stereoLink;
    s.autoThresh = c.autoThresh;
    s.holdTime = 20.0;
    s.windowLo = 30.0;
    return s;
}

/** Twin key channels: the same kick on both in Stereo; in Mid-Side a kick in the left channel
    only, whose mid and side are the same samples. */
Signal twinKey(const PartingCase& c, double rate)
{
    const Signal k = dualKick(rate);
    return c.detect == 2 ? leftOnly(k) : k;
}

TEST_P(DualKey, PartingTwinsGiveWhatTwoAnalysesGive)
{
    const PartingCase& c = GetParam();
    SharedAndPlain engines(44100.0, c.hd, settingsOf(c));
    const double rate = engines.shared.rate;
    const auto parting = static_cast<std::int64_t>(1.5 * rate);
    const Signal twin = twinKey(c, rate);
    // From the parting on the right channel carries a little noise of its own.
    const Signal key = partingAt(twin, plus(twin, rightOnly(noise(1e-4, 9))), parting);
    const Signal track = noise(0.3, 5);

    ASSERT_NO_FATAL_FAILURE(engines.run(parting, track, key));
    ASSERT_TRUE(engines.shared.engine.keyTwins) << "the twins are shared up to the parting";
    EXPECT_TRUE(engines.shared.engine.twinMirrored())
        << "channel 1's largest buffers were brought up to channel 0's ahead of the parting";
    if (c.keyModel)
    {
        ASSERT_TRUE(engines.plain.engine.keyModels[0].hasHit)
            << "a hit is learned while the twins share one model";
    }
    ASSERT_NO_FATAL_FAILURE(engines.run(static_cast<std::int64_t>(1.5 * rate), track, key));
    EXPECT_FALSE(engines.shared.engine.keyTwins);
}

TEST(DualKeyReplays, PartingWhileACachedReplayRunsGivesWhatTwoAnalysesGive)
{
    // At 48 kHz kicks every half second start on the same place in the chunk, so their replays
    // read from the replay cache; channel 1, caught up from channel 0 in the middle of such a
    // replay, must carry on from the same cache.
    MainSettings s;
    s.detect = 1;
    s.keyModel = true;
    s.windowLo = 30.0;
    SharedAndPlain engines(48000.0, false, s);
    const double rate = engines.shared.rate;
    auto parting = std::make_shared<std::int64_t>(forever);
    const Signal twin = dualKick(rate);
    const Signal apart = plus(twin, rightOnly(noise(1e-4, 9)));
    const Signal key = [=](std::int64_t n) { return n < *parting ? twin(n) : apart(n); };
    const Signal track = noise(0.3, 5);

    const auto replayServed = [&]
    {
        for (const auto& detector : engines.shared.engine.hitDetectors[0])
            if (detector.cached)
                return true;
        return false;
    };
    ASSERT_NO_FATAL_FAILURE(engines.run(static_cast<std::int64_t>(1.5 * rate), track, key));
    for (int chunk = 0; chunk < 2000 && !replayServed(); ++chunk)
        ASSERT_NO_FATAL_FAILURE(engines.run(MainEngine::chunkLength, track, key));
    ASSERT_TRUE(replayServed()) << "a replay reads from the cache before the parting";
    ASSERT_TRUE(engines.shared.engine.keyTwins);
    *parting = engines.shared.clock + 7;
    ASSERT_NO_FATAL_FAILURE(engines.run(static_cast<std::int64_t>(1.5 * rate), track, key));
    EXPECT_FALSE(engines.shared.engine.keyTwins);
}

TEST(DualKeyPartingTimes, TwinsPartingWhateverTheirBuffersHoldGiveWhatTwoAnalysesGive)
{
    // Before a piece is stored, while the hit is learned and analysed, while a replay fills the
    // cache, and long after: channel 1's largest buffers may be partly copied ahead or not at
    // all when the channels part.
    MainSettings s;
    s.detect = 1;
    s.keyModel = true;
    s.windowLo = 30.0;
    const double rate = 48000.0;
    const Signal twin = dualKick(rate);
    const Signal apart = plus(twin, rightOnly(noise(1e-4, 9)));
    const Signal track = noise(0.3, 5);
    bool someMirrored = false;
    bool someNot = false;
    for (const double seconds : {0.01, 0.3, 1.03, 1.05, 1.1, 1.2, 1.53, 2.4})
    {
        SCOPED_TRACE(seconds);
        SharedAndPlain engines(rate, false, s);
        const auto parting = static_cast<std::int64_t>(seconds * rate);
        const Signal key = partingAt(twin, apart, parting);
        ASSERT_NO_FATAL_FAILURE(engines.run(parting, track, key));
        ASSERT_TRUE(engines.shared.engine.keyTwins);
        (engines.shared.engine.twinMirrored() ? someMirrored : someNot) = true;
        ASSERT_NO_FATAL_FAILURE(engines.run(static_cast<std::int64_t>(0.6 * rate), track, key));
        EXPECT_FALSE(engines.shared.engine.keyTwins);
    }
    EXPECT_TRUE(someMirrored && someNot) << "partings both with and without the buffers ahead";
}

TEST_P(DualKey, MonoLeavesTheSecondChannelWhereTheTwinsParted)
{
    // Mono runs channel 0 on while channel 1 stands still; back in two channels, channel 1
    // resumes from where it stood.
    const PartingCase& c = GetParam();
    MainSettings s = settingsOf(c);
    SharedAndPlain engines(44100.0, c.hd, s);
    const double rate = engines.shared.rate;
    const Signal key = twinKey(c, rate);
    const Signal track = noise(0.3, 5);
    ASSERT_NO_FATAL_FAILURE(engines.run(static_cast<std::int64_t>(1.0 * rate), track, key));
    const std::int32_t detect = s.detect;
    s.detect = 0;
    engines.shared.apply(s);
    engines.plain.apply(s);
    ASSERT_NO_FATAL_FAILURE(engines.run(static_cast<std::int64_t>(0.5 * rate), track, key));
    s.detect = detect;
    engines.shared.apply(s);
    engines.plain.apply(s);
    ASSERT_NO_FATAL_FAILURE(engines.run(static_cast<std::int64_t>(1.0 * rate), track, key));
    EXPECT_FALSE(engines.shared.engine.keyTwins);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DualKey,
    ::testing::Values(PartingCase{"Stereo", 1, true, false, false, false, true, false},
                      PartingCase{"StereoUnlinkedAuto", 1, true, false, false, false, false, true},
                      PartingCase{"StereoKeyModelOff", 1, false, false, false, false, true, false},
                      PartingCase{"StereoMargin", 1, true, false, true, false, true, false},
                      PartingCase{"StereoMask", 1, true, false, false, true, false, false},
                      PartingCase{"StereoHD", 1, true, true, false, false, true, false},
                      PartingCase{"MidSideLeftOnly", 2, true, false, false, false, true, false},
                      PartingCase{"MidSideHD", 2, true, true, false, false, false, true}),
    [](const auto& param) { return std::string(param.param.name); });

/** What comes from outside between samples: learned hits handed to the key models. */
struct HandedHits
{
    const char* name;
    bool toFirst;
    bool toSecond;
    bool sameHit;
    bool stillTwins;
};

class DualKeyHandedHits : public ::testing::TestWithParam<HandedHits>
{
};

TEST_P(DualKeyHandedHits, TwinsShareAgainOnlyWithTheSameHit)
{
    const HandedHits& h = GetParam();
    MainSettings s;
    s.detect = 1;
    s.keyModel = true;
    SharedAndPlain engines(44100.0, false, s);
    const double rate = engines.shared.rate;
    const Signal key = dualKick(rate);
    const Signal track = noise(0.3, 5);
    ASSERT_NO_FATAL_FAILURE(engines.run(static_cast<std::int64_t>(0.5 * rate), track, key));
    ASSERT_TRUE(engines.shared.engine.keyTwins);

    // Two hits of their own: the kick's head, louder and softer.
    std::vector<float> first;
    std::vector<float> second;
    for (std::int64_t n = 0; n < static_cast<std::int64_t>(0.1 * rate); ++n)
    {
        const auto v = static_cast<float>(kick(0.8, rate, 1 << 30)(n).left);
        first.push_back(v);
        second.push_back(h.sameHit ? v : 0.5f * v);
    }
    for (EngineHarness* e : {&engines.shared, &engines.plain})
    {
        e->engine.separateKeyModels();
        if (h.toFirst)
            e->engine.keyModels[0].restore(first.data(), first.size());
        if (h.toSecond)
            e->engine.keyModels[1].restore(second.data(), second.size());
    }
    ASSERT_NO_FATAL_FAILURE(engines.run(MainEngine::chunkLength, track, key));
    EXPECT_EQ(engines.shared.engine.keyTwins, h.stillTwins);
    ASSERT_NO_FATAL_FAILURE(engines.run(static_cast<std::int64_t>(1.0 * rate), track, key));
}

INSTANTIATE_TEST_SUITE_P(Hits, DualKeyHandedHits,
                         ::testing::Values(HandedHits{"SameToBoth", true, true, true, true},
                                           HandedHits{"OtherToEach", true, true, false, false},
                                           HandedHits{"OnlyToTheFirst", true, false, true, false},
                                           HandedHits{"OnlyToTheSecond", false, true, true, false}),
                         [](const auto& param) { return std::string(param.param.name); });

/** A way of starting both key channels' analyses over, and the Key Model setting. */
struct StartingOver
{
    const char* name;
    bool rest; ///< quiet, idle, wake as in silence; otherwise reset
    bool keyModel;
    bool hd;
};

class DualKeyStartingOver : public ::testing::TestWithParam<StartingOver>
{
};

TEST_P(DualKeyStartingOver, TwinsThatRanApartShareAgainAndStillGiveWhatTwoAnalysesGive)
{
    // The channels part on a little noise before the first kick and carry the same kicks after
    // it, so that both learn the same hit apart; once both analyses start over, sharing one is
    // exact again, up to a second parting.
    const StartingOver& c = GetParam();
    MainSettings s;
    s.detect = 1;
    s.keyModel = c.keyModel;
    s.windowLo = 30.0;
    SharedAndPlain engines(44100.0, c.hd, s);
    const double rate = engines.shared.rate;
    const Signal twin = dualKick(rate);
    const Signal noisy = plus(twin, rightOnly(noise(1e-4, 9)));
    const std::int64_t from = 200;
    const std::int64_t until = 800;
    auto partingAgain = std::make_shared<std::int64_t>(forever);
    const Signal key = [=](std::int64_t n)
    { return (n >= from && n < until) || n >= *partingAgain ? noisy(n) : twin(n); };
    const Signal track = noise(0.3, 5);

    ASSERT_NO_FATAL_FAILURE(engines.run(static_cast<std::int64_t>(1.6 * rate), track, key));
    MainEngine& shared = engines.shared.engine;
    ASSERT_FALSE(shared.keyTwins);
    if (c.keyModel)
    {
        ASSERT_TRUE(shared.keyModels[0].hasHit);
        ASSERT_TRUE(shared.keyModels[0].learnedHit == shared.keyModels[1].learnedHit)
            << "both channels learned the same hit apart";
    }
    for (EngineHarness* e : {&engines.shared, &engines.plain})
    {
        if (c.rest)
        {
            e->engine.quiet();
            e->idle(2000);
            e->engine.wake();
        }
        else
            e->engine.reset();
    }
    ASSERT_NO_FATAL_FAILURE(engines.run(MainEngine::chunkLength, track, key));
    EXPECT_TRUE(shared.keyTwins) << "the analyses share again after starting over";
    ASSERT_NO_FATAL_FAILURE(engines.run(static_cast<std::int64_t>(0.7 * rate), track, key));
    ASSERT_TRUE(shared.keyTwins);
    *partingAgain = engines.shared.clock + 101;
    ASSERT_NO_FATAL_FAILURE(engines.run(static_cast<std::int64_t>(0.7 * rate), track, key));
    EXPECT_FALSE(shared.keyTwins);
}

INSTANTIATE_TEST_SUITE_P(Ways, DualKeyStartingOver,
                         ::testing::Values(StartingOver{"Reset", false, true, false},
                                           StartingOver{"Rest", true, true, false},
                                           StartingOver{"ResetHD", false, true, true},
                                           StartingOver{"RestKeyModelOff", true, false, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DualKeyZeroSide, AClearedDetectorLeavesOutItsZerosBitForBit)
{
    // The side of a dual-mono key is all zeros: a cleared detector leaves them out until its
    // first other sample, and must read from then on exactly what running them gives.
    struct Pattern
    {
        const char* name;
        double zero;  ///< the zeros before the key starts (+0 or -0)
        double scale; ///< the key's amplitude: ordinary, or so small that squares underflow
    };
    EngineHarness harness(44100.0, false);
    const MainEngine& engine = harness.engine;
    const std::size_t bands = engine.bandCount;
    for (const Pattern& p :
         {Pattern{"positive zeros", 0.0, 0.5}, Pattern{"negative zeros", -0.0, 0.5},
          Pattern{"tiny key", 0.0, 1e-200}, Pattern{"smallest key", -0.0, 5e-324}})
    {
        SCOPED_TRACE(p.name);
        MainEngine::DetectorState running = engine.keyDetectors[1];
        MainEngine::DetectorState skipping = engine.keyDetectors[1];
        ASSERT_TRUE(skipping.resting);
        const Signal key = kick(1.0, harness.rate, 5000);
        std::vector<double> ranReadings(engine.paddedCount);
        std::vector<double> skippedReadings(engine.paddedCount);
        for (std::int64_t n = 0; n < 12000; ++n)
        {
            // Zeros, then the key with zeros of its own among its samples.
            const double x = n < 3000 || n % 7 == 0 ? p.zero : p.scale * key(n).left;
            engine.queueKey(running, x, bands);
            engine.queueAnalysed(skipping, x, bands);
            if (n % MainEngine::chunkLength == MainEngine::chunkLength - 1)
            {
                engine.runWaiting(running, bands);
                engine.runWaiting(skipping, bands);
                engine.readingsOf(running, ranReadings, bands);
                engine.readingsOf(skipping, skippedReadings, bands);
                ASSERT_TRUE(sameBits(running.levels, skipping.levels)) << "levels by " << n;
                ASSERT_TRUE(sameBits(ranReadings, skippedReadings)) << "readings by " << n;
            }
        }
        EXPECT_FALSE(skipping.resting);
    }
}

TEST(DualKeyRealTime, PartingAndSharingAgainNeverAllocate)
{
    if (!testing::newAllocationsCounted)
        GTEST_SKIP() << testing::allocationsUncounted;
    for (const bool hd : {false, true})
    {
        MainSettings s;
        s.detect = 1;
        s.keyModel = true;
        EngineHarness h(44100.0, hd, s);
        MainEngine& engine = h.engine;
        const auto length = static_cast<std::size_t>(1.5 * h.rate);
        const Signal twin = dualKick(h.rate);
        // Signals are computed ahead: only the engine runs while allocations are counted.
        std::vector<Stereo> tracks(length);
        std::vector<Stereo> keys(length);
        const Signal track = noise(0.3, 5);
        for (std::size_t i = 0; i < length; ++i)
        {
            tracks[i] = track(static_cast<std::int64_t>(i));
            keys[i] = twin(static_cast<std::int64_t>(i));
        }
        const long before = testing::allocationCount();
        double sum = 0.0;
        const auto runAll = [&](bool parted)
        {
            for (std::size_t i = 0; i < length; ++i)
            {
                double l = 0.0;
                double r = 0.0;
                const double right = parted ? keys[i].right + 1e-4 * tracks[i].left : keys[i].right;
                engine.process(tracks[i].left, tracks[i].right, keys[i].left, right, l, r);
                sum += l + r;
            }
        };
        runAll(false);
        const bool learned = engine.keyModels[0].hasHit;
        const bool mirrored = engine.twinMirrored();
        runAll(true);
        const bool parted = !engine.keyTwins;
        // Started over, the channels may share again, and part again.
        engine.reset();
        runAll(false);
        runAll(true);
        const long counted = testing::allocationCount() - before;
        EXPECT_TRUE(learned) << "the twins learned a hit before they parted";
        EXPECT_TRUE(mirrored) << "the parting found the largest buffers copied ahead";
        EXPECT_TRUE(parted);
        EXPECT_EQ(counted, 0) << (hd ? "HD" : "Normal");
        EXPECT_TRUE(std::isfinite(sum));
    }
}

} // namespace
} // namespace brisoll::vantrel::enginetest
