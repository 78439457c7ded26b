// The hit detectors' replay cache and the recognised hits' tone-gain rows: an engine that reads
// from them gives, bit for bit, what an engine running every replay's bands and working out
// every gain gives, through the events that take a replay off what the cache holds (a changed
// hit also empties the rows); and it allocates nothing while it fills, serves and lets go of
// replays.

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include "../common/AllocationCounter.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brisoll::vantrel::enginetest
{
namespace
{

constexpr double twoPi = 6.283185307179586;

/** A falling-pitch kick (as a drum machine repeats it) at each onset, overlapping where the next
    comes before the last has died away. */
Signal kicksAt(std::vector<std::int64_t> onsets, double rate)
{
    return [onsets = std::move(onsets), rate](std::int64_t n)
    {
        double v = 0.0;
        for (const std::int64_t onset : onsets)
        {
            if (n < onset || n - onset > static_cast<std::int64_t>(0.6 * rate))
                continue;
            const double t = static_cast<double>(n - onset) / rate;
            v += 0.9 * std::exp(-t / 0.15) *
                 std::sin(twoPi * (50.0 + 80.0 * std::exp(-t / 0.03)) * t);
        }
        return Stereo{v, v};
    };
}

/** Onsets `spacings` apart in turn (seconds), from 0.1 s up to `seconds`. */
std::vector<std::int64_t> onsetsEvery(const std::vector<double>& spacings, double seconds,
                                      double rate)
{
    std::vector<std::int64_t> onsets;
    double t = 0.1;
    for (std::size_t i = 0; t < seconds; ++i)
    {
        onsets.push_back(std::llround(t * rate));
        t += spacings[i % spacings.size()];
    }
    return onsets;
}

/** Something done to the engine at a sample of the run. */
struct Event
{
    double at = 0.0; ///< seconds
    std::function<void(MainEngine&)> apply;
};

struct Case
{
    std::string name;
    double rate = 48000.0;
    bool hd = false;
    std::int32_t detect = 0;
    std::vector<double> spacings; ///< of the kicks, seconds
    double seconds = 6.0;
    std::vector<Event> events;
    bool served = true; ///< some replay must read the cache
};

std::uint64_t bits(double x)
{
    return std::bit_cast<std::uint64_t>(x);
}

void quietAndWake(MainEngine& e)
{
    e.quiet();
    e.wake();
}

void keyModel(MainEngine& e, bool on)
{
    MainSettings s = e.settings;
    s.keyModel = on;
    e.setSettings(s);
}

/** A different learned hit, as a saved state brings one in while replays run. */
void restoreOtherHit(KeyModel& model, double rate)
{
    std::vector<float> hit(static_cast<std::size_t>(0.3 * rate));
    for (std::size_t k = 0; k < hit.size(); ++k)
    {
        const double t = static_cast<double>(k) / rate;
        hit[k] = static_cast<float>(0.7 * std::exp(-t / 0.08) * std::sin(twoPi * 70.0 * t));
    }
    model.restore(hit.data(), hit.size());
}

TEST(ReplayCache, ReplaysReadFromTheCacheAreBitForBitThoseRun)
{
    const std::vector<Case> cases = {
        // A kick every 0.5 s at 48 kHz starts every replay at the same place in the chunk.
        {"steady, 48 kHz", 48000.0, false, 0, {0.5}, 6.0, {}},
        {"steady, HD Stereo", 48000.0, true, 1, {0.5}, 6.0, {}},
        {"steady, Mid-Side", 48000.0, false, 2, {0.5}, 4.0, {}},
        // At 96 kHz a replay runs on past what the cache holds.
        {"steady, 96 kHz", 96000.0, false, 0, {0.5}, 4.0, {}},
        // 22050 samples apart: the place in the chunk moves from hit to hit.
        {"steady, 44.1 kHz", 44100.0, false, 0, {0.5}, 6.0, {}, false},
        // Kicks that come early cut the previous replay's end back.
        {"cut ends", 48000.0, false, 0, {0.5, 0.5, 0.5, 0.25, 0.25, 0.5, 0.375, 0.625}, 8.0, {}},
        {"cut ends, HD", 48000.0, true, 0, {0.5, 0.5, 0.5, 0.125, 0.375, 0.5}, 6.0, {}},
        // Silence handed to the engine mid-replay: the detectors are cleared and the replays
        // skip ahead.
        {"quiet mid-replay", 48000.0, false, 0, {0.5}, 6.0, {{3.27, quietAndWake}}},
        // Key Model off leaves the detectors where they stand, mid-chunk; on again, they go on.
        {"key model off and on",
         48000.0,
         false,
         0,
         {0.5},
         6.0,
         {{3.2501, [](MainEngine& e) { keyModel(e, false); }},
          {3.3, [](MainEngine& e) { keyModel(e, true); }}}},
        // A new learned hit replaces the one the running replays play.
        {"hit restored mid-replay",
         48000.0,
         false,
         0,
         {0.5},
         6.0,
         {{3.21, [](MainEngine& e) { restoreOtherHit(e.keyModels[0], e.rate); }}}},
        // Another model's hit taken over: the running replays go on with its samples.
        {"hit adopted mid-replay",
         48000.0,
         false,
         0,
         {0.5},
         6.0,
         {{3.21,
           [](MainEngine& e)
           {
               restoreOtherHit(e.keyModels[1], e.rate);
               e.keyModels[0].adoptHit(e.keyModels[1]);
           }}}},
        // The hit forgotten while its replays run: they play out while pieces are recorded afresh.
        {"hit forgotten mid-replay",
         48000.0,
         false,
         0,
         {0.5},
         8.0,
         {{3.21, [](MainEngine& e) { e.keyModels[0].forget(); }}}},
        {"reset mid-replay",
         48000.0,
         false,
         0,
         {0.5},
         6.0,
         {{3.3, [](MainEngine& e) { e.reset(); }}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MainSettings settings;
        settings.keyModel = true;
        settings.detect = c.detect;
        settings.threshold = -30.0;
        settings.range = 24.0;
        settings.windowLo = 20.0;
        EngineHarness cached(c.rate, c.hd, settings);
        EngineHarness running(c.rate, c.hd, settings);
        running.engine.replayCacheOn = false;
        // The recognised hits' tone gains come from their rows in one engine only, too.
        for (KeyModel& model : running.engine.keyModels)
            model.hitGainsCached = false;
        const Signal key = kicksAt(onsetsEvery(c.spacings, c.seconds, c.rate), c.rate);
        const Signal track = plus(sine(55.0, 0.3, c.rate), noise(0.02, 9));

        const auto samples = static_cast<std::int64_t>(c.seconds * c.rate);
        std::size_t next = 0;
        std::int64_t servedChunks = 0;
        bool recognised = false;
        long allocations = 0;
        for (std::int64_t n = 0; n < samples; ++n)
        {
            while (next < c.events.size() &&
                   n == static_cast<std::int64_t>(c.events[next].at * c.rate))
            {
                c.events[next].apply(cached.engine);
                c.events[next].apply(running.engine);
                ++next;
            }
            const Stereo t = track(n);
            const Stereo k = key(n);
            Stereo a;
            Stereo b;
            const long before = testing::allocationCount();
            cached.engine.process(t.left, t.right, k.left, k.right, a.left, a.right);
            allocations += testing::allocationCount() - before;
            running.engine.process(t.left, t.right, k.left, k.right, b.left, b.right);
            ASSERT_EQ(bits(a.left), bits(b.left)) << "sample " << n;
            ASSERT_EQ(bits(a.right), bits(b.right)) << "sample " << n;
            if (cached.engine.chunkPosition != 0)
                continue;
            // Every hit detector's readings and history, as the next chunk's end reads them.
            bool served = false;
            for (std::size_t ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < 3; ++i)
                {
                    served = served || cached.engine.hitDetectors[ch][i].cached;
                    ASSERT_EQ(cached.engine.hitHistories[ch][i], running.engine.hitHistories[ch][i])
                        << "sample " << n << ", channel " << ch << ", detector " << i;
                    ASSERT_EQ(cached.engine.hitReadings[ch][i], running.engine.hitReadings[ch][i])
                        << "sample " << n << ", channel " << ch << ", detector " << i;
                }
            servedChunks += served ? 1 : 0;
            recognised = recognised || cached.engine.keyModels[0].recognisedHits() > 0;
        }
        EXPECT_EQ(next, c.events.size());
        EXPECT_TRUE(recognised);
        EXPECT_EQ(allocations, 0);
        if (c.served)
        {
            EXPECT_GT(servedChunks, 0);
        }
    }
}

} // namespace
} // namespace brisoll::vantrel::enginetest
