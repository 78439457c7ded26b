#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../common/AllocationCounter.h"

namespace brisoll::vantrel::enginetest
{
namespace
{

/** Records the engine's audio path would meet in a session: every mode and switch. */
std::vector<MainSettings> sessionOfSettings()
{
    std::vector<MainSettings> records;
    MainSettings s;
    records.push_back(s);
    s.detect = 1;
    s.holdTime = 20.0;
    records.push_back(s);
    s.marginOn = true;
    s.autoThresh = true;
    records.push_back(s);
    s.keyModel = true;
    s.stereoLink = false;
    records.push_back(s);
    s.detect = 2;
    s.lowLookahead = true;
    s.attack = 1.0;
    s.lookaheadLength = 441;
    records.push_back(s);
    s.mask = true;
    records.push_back(s);
    s.mask = false;
    s.stereoMode = 2;
    s.stereoBalance = 0.4;
    s.curve = 2;
    s.timeTilt = -0.5;
    records.push_back(s);
    s.bio = true;
    s.route = 2;
    s.stereoMode = 0;
    s.knee = 6.0;
    s.keyModel = false;
    records.push_back(s);
    // Cuts deep enough for the bell chain to sum its real response and correct it.
    MainSettings deep;
    deep.range = 48.0;
    deep.threshold = -60.0;
    deep.windowLo = 20.0;
    deep.windowHi = 20000.0;
    records.push_back(deep);
    return records;
}

TEST(RealTime, TheAudioPathNeverAllocates)
{
    if (!testing::newAllocationsCounted)
        GTEST_SKIP() << testing::allocationsUncounted;
    for (const bool hd : {false, true})
    {
        EngineHarness h(44100.0, hd);
        MainEngine& engine = h.engine;
        const std::vector<MainSettings> records = sessionOfSettings();
        const Signal track = noise(0.3, 41);
        const Signal key = plus(kick(0.8, h.rate, 9000), noise(0.05, 42));
        // Signals are computed ahead: only the engine runs while allocations are counted.
        std::vector<Stereo> tracks(4096);
        std::vector<Stereo> keys(4096);
        for (std::size_t i = 0; i < tracks.size(); ++i)
        {
            tracks[i] = track(static_cast<std::int64_t>(i));
            keys[i] = key(static_cast<std::int64_t>(i));
        }

        const long before = testing::allocationCount();
        double sum = 0.0;
        for (const MainSettings& s : records)
        {
            engine.setSettings(s);
            for (const std::size_t length : {4096u, 4096u})
                for (std::size_t i = 0; i < length; ++i)
                {
                    double l = 0.0;
                    double r = 0.0;
                    engine.process(tracks[i].left, tracks[i].right, keys[i].left, keys[i].right, l,
                                   r);
                    sum += l + r;
                }
            engine.quiet();
            for (int i = 0; i < 1000; ++i)
                engine.idle();
            engine.wake();
        }
        engine.reset();
        const long counted = testing::allocationCount() - before;
        EXPECT_EQ(counted, 0) << (hd ? "HD" : "Normal");
        EXPECT_TRUE(std::isfinite(sum));
    }
}

TEST(RealTime, TheCounterSeesTheCoresAllocations)
{
    if (!testing::newAllocationsCounted)
        GTEST_SKIP() << testing::allocationsUncounted;
    // Guards the tests above against a counter that counts nothing where it is built another
    // way (Windows); the core allocates through operator new alone.
    const auto counted = testing::allocationsDuring(
        []
        {
            auto held = std::make_unique<std::vector<double>>(1000);
            held->resize(4000);
            // Keeps the compiler from eliding the allocations as unused.
            asm volatile("" : : "g"(held.get()), "g"(held->data()) : "memory");
        });
    EXPECT_GE(counted, 3);
}

} // namespace
} // namespace brisoll::vantrel::enginetest
