// Two engines of different qualities that hand one set of buffers to each other, as the
// processor's engines do at a Quality switch: the engine taking over with the other's buffers
// (full of what the other learned, replayed and cached) runs bit for bit as an engine that kept
// its own, and the handing allocates nothing.

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include "../common/AllocationCounter.h"

#include "engine/HandedBuffers.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brisoll::vantrel::enginetest
{
namespace
{

constexpr double rate = 48000.0;

/** An engine's output over a run, and the samples at which some hit detector read its levels
    from the replay cache. */
struct MaterialRun
{
    std::vector<Stereo> out;
    std::int64_t served = 0;
};

/** Runs `samples` samples of a kick key over a bass with noise, from sample `from` on. */
MaterialRun runMaterial(MainEngine& engine, std::int64_t from, std::int64_t samples,
                        bool keyChannelsDiffer)
{
    const Signal key = kick(0.8, rate, static_cast<std::int64_t>(0.5 * rate));
    const Signal late = kick(0.5, rate, static_cast<std::int64_t>(0.5 * rate));
    const Signal track = plus(sine(55.0, 0.4, rate), noise(0.02, 7));
    MaterialRun run;
    run.out.resize(static_cast<std::size_t>(samples));
    for (std::int64_t n = 0; n < samples; ++n)
    {
        const Stereo t = track(from + n);
        const Stereo k = key(from + n);
        const double right = keyChannelsDiffer ? late(from + n + 6000).right : k.right;
        auto& o = run.out[static_cast<std::size_t>(n)];
        engine.process(t.left, t.right, k.left, right, o.left, o.right);
        bool served = false;
        for (const auto& channel : engine.hitDetectors)
            for (const auto& d : channel)
                served = served || d.cached;
        run.served += served ? 1 : 0;
    }
    return run;
}

/** Reports the first sample at which two outputs differ in any bit. */
void expectSameOutput(const std::vector<Stereo>& a, const std::vector<Stereo>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t n = 0; n < a.size(); ++n)
        if (std::bit_cast<std::uint64_t>(a[n].left) != std::bit_cast<std::uint64_t>(b[n].left) ||
            std::bit_cast<std::uint64_t>(a[n].right) != std::bit_cast<std::uint64_t>(b[n].right))
        {
            ADD_FAILURE() << "outputs part at sample " << n << ": " << a[n].left << " vs "
                          << b[n].left;
            return;
        }
}

/** The processor's take-over: `next` gets the set from `left` where `handed` is given, takes
    the hits over and is started over. */
void takeOver(HandedBuffers* handed, MainEngine& next, MainEngine& left,
              const MainSettings& settings)
{
    next.separateKeyModels();
    if (handed != nullptr)
        handed->handOver(left, next);
    for (std::size_t k = 0; k < 2; ++k)
        next.keyModels[k].adoptHit(left.keyModels[k]);
    next.setSettings(settings);
    next.reset();
}

TEST(HandedBuffers, AnEngineTakingOverTheOthersBuffersRunsAsWithItsOwn)
{
    struct Case
    {
        const char* name;
        bool fromHd;
        std::int32_t detect;
        bool keyChannelsDiffer;
        bool margin;
    };
    for (const Case c :
         {Case{"HD to Normal, Detect Mono", true, 0, false, false},
          Case{"Normal to HD, Detect Mono", false, 0, false, false},
          Case{"HD to Normal, Detect Stereo, key channels apart", true, 1, true, true},
          Case{"Normal to HD, Detect Stereo, dual-mono key", false, 1, false, true}})
    {
        SCOPED_TRACE(c.name);
        MainSettings settings;
        settings.detect = c.detect;
        settings.marginOn = c.margin;
        settings.keyModel = true;

        auto playing = std::make_unique<MainEngine>();
        auto resting = std::make_unique<MainEngine>();
        auto own = std::make_unique<MainEngine>();
        HandedBuffers handed;
        resting->prepare(rate, !c.fromHd);
        handed.rest(*resting);
        playing->prepare(rate, c.fromHd);
        handed.play(*playing);
        own->prepare(rate, !c.fromHd);
        for (MainEngine* e : {playing.get(), resting.get(), own.get()})
        {
            e->setSettings(settings);
            e->reset();
        }

        // Long enough to learn the kick and replay it from the cache.
        const auto before = static_cast<std::int64_t>(2.0 * rate);
        EXPECT_GT(runMaterial(*playing, 0, before, c.keyChannelsDiffer).served, 0);
        ASSERT_TRUE(playing->keyModels[0].hasHit);

        const long allocations =
            testing::allocationsDuring([&] { takeOver(&handed, *resting, *playing, settings); });
        if (testing::allocationsCounted)
        {
            EXPECT_EQ(allocations, 0);
        }
        takeOver(nullptr, *own, *playing, settings);

        const auto after = static_cast<std::int64_t>(1.5 * rate);
        const MaterialRun handedRun = runMaterial(*resting, before, after, c.keyChannelsDiffer);
        EXPECT_GT(handedRun.served, 0);
        expectSameOutput(handedRun.out, runMaterial(*own, before, after, c.keyChannelsDiffer).out);

        // And back: the engine left takes the set back, sized for itself again.
        takeOver(&handed, *playing, *resting, settings);
        auto fresh = std::make_unique<MainEngine>();
        fresh->prepare(rate, c.fromHd);
        takeOver(nullptr, *fresh, *resting, settings);
        expectSameOutput(runMaterial(*playing, before + after, after, c.keyChannelsDiffer).out,
                         runMaterial(*fresh, before + after, after, c.keyChannelsDiffer).out);
    }
}

TEST(HandedBuffers, OnlyThePlayingEngineHoldsTheSet)
{
    MainEngine normal;
    MainEngine hd;
    HandedBuffers handed;
    hd.prepare(rate, true);
    const auto hdCaches = hd.replayCaches[0].levels.size();
    handed.rest(hd);
    normal.prepare(rate, false);
    const auto normalCaches = normal.replayCaches[0].levels.size();
    handed.play(normal);

    EXPECT_EQ(hd.replayCaches[0].levels.capacity(), 0u);
    EXPECT_EQ(hd.trackDelays[0].capacity(), 0u);
    EXPECT_EQ(normal.replayCaches[0].levels.size(), normalCaches);
    EXPECT_GE(normal.replayCaches[0].levels.capacity(), hdCaches);
    const auto held = HandedBuffers::bytesIn(normal);
    EXPECT_EQ(HandedBuffers::bytesIn(hd), 0u);

    handed.handOver(normal, hd);
    EXPECT_EQ(hd.replayCaches[0].levels.size(), hdCaches);
    EXPECT_EQ(normal.replayCaches[0].levels.capacity(), 0u);
    EXPECT_EQ(HandedBuffers::bytesIn(hd), held);
    EXPECT_EQ(HandedBuffers::bytesIn(normal), 0u);
}

} // namespace
} // namespace brisoll::vantrel::enginetest
