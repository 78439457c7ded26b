#include "KeyModelHarness.h"

#include <gtest/gtest.h>

#include <random>

namespace brisoll::vantrel::testing
{
namespace
{

constexpr double rate = 44100.0;
constexpr long firstKick = 3000;

/** A short kick with a click: two of them 30 ms apart make one onset only, since the onset
    detector needs 25 ms of quiet to re-arm. */
Signal shortKick()
{
    return kickShape(rate, 0.02, 0.5);
}

/** A run holding the short kick as its learned (restored, analysed) hit. */
HitRun restoredRun(const Signal& hit)
{
    HitRun run(rate);
    const auto samples = samplesOf(hit, 13230);
    run.model.restore(samples.data(), samples.size());
    return run;
}

TEST(RepeatSearch, AnOccurrenceWithoutAnOnsetIsWarmedConfirmedAndReplayed)
{
    HitRun run = restoredRun(shortKick());
    const long second = firstKick + 1323;
    run.add(firstKick, 1.0, shortKick());
    run.add(second, 1.0, shortKick());
    run.runTo(second - 1);
    ASSERT_EQ(run.recognised.size(), 1u);
    const int firstDetector = run.swaps.empty() ? -1 : run.swaps.back().detector;
    EXPECT_EQ(firstDetector, -1); // the first kick was decided at its onset
    run.runTo(second + 3000);

    // No onset of its own: no replay starts on detectors 0 or 1 for it.
    EXPECT_TRUE(run.startsOf(0, second - 50, second + 3000).empty());
    EXPECT_TRUE(run.startsOf(1, second - 50, second + 3000).empty());
    // Found at the end of the chunk holding its head (3 ms), warmed on detector 2 ...
    const auto warmed = run.startsOf(2, second, second + 132 + 64 + 64);
    ASSERT_EQ(warmed.size(), 1u);
    EXPECT_EQ(warmed[0].at % 64, 63);
    // ... confirmed and handed to detector 1, the one the first kick's replay did not use.
    ASSERT_EQ(run.swaps.size(), 1u);
    EXPECT_EQ(run.swaps[0].detector, 1);
    EXPECT_GT(run.swaps[0].at, warmed[0].at);
    ASSERT_EQ(run.recognised.size(), 2u);
    EXPECT_LE(std::abs(static_cast<long>(run.recognised[1].start) - second), 2);
    EXPECT_NEAR(run.recognised[1].amplitude, 1.0, 0.15);
    // The first kick's hit now ends where the repeat begins.
    EXPECT_EQ(run.model.recognisedHit(1).end, run.recognised[1].start);
}

TEST(RepeatSearch, CandidatesTooCloseOrTooUnlikeAreNotTaken)
{
    std::mt19937 generator(21);
    std::normal_distribution<double> normal;
    std::vector<double> hiss(60000);
    for (auto& x : hiss)
    {
        x = normal(generator);
    }
    const Signal kick = shortKick();
    struct Case
    {
        const char* name;
        long gap;
        double hissLevel; ///< white noise under the second kick
        bool taken;
    };
    const Case cases[] = {
        {"30 ms after", 1323, 0.0, true},
        {"within 25 ms", 1000, 0.0, false},
        {"differences decorrelated", 1323, 0.01, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        HitRun run = restoredRun(kick);
        const long second = firstKick + c.gap;
        run.add(firstKick, 1.0, kick);
        run.add(second, 1.0,
                [&, level = c.hissLevel](long i) {
                    return kick(i) +
                           (i >= 0 && i < 2000 ? level * hiss[static_cast<std::size_t>(i)] : 0.0);
                });
        run.runTo(second + 3000);
        // The first kick's own warm repeat comes and goes with its onset; only a later one
        // stands for the second kick.
        const bool warmed = !run.startsOf(2, firstKick + 400, second + 3000).empty();
        EXPECT_EQ(warmed, c.taken);
        EXPECT_EQ(run.recognisedNear(second, 40).size(), c.taken ? 1u : 0u);
    }
}

TEST(RepeatSearch, AtAnOnsetTheHitIsSoughtByItsSamples)
{
    // High hiss decorrelates the differences but hardly the samples: only the search around
    // an onset finds the kick, at once when its head of 4 ms and reach of 64 samples are in.
    std::mt19937 generator(5);
    std::normal_distribution<double> normal;
    std::vector<double> hiss(60000);
    for (auto& x : hiss)
    {
        x = normal(generator);
    }
    const Signal kick = shortKick();
    const long start = 20000;
    struct Case
    {
        double hissLevel;
        bool warmed;
    };
    for (const Case c : {Case{0.02, true}, Case{1.0, false}})
    {
        SCOPED_TRACE(c.hissLevel);
        HitRun run = restoredRun(kick);
        run.add(start, 1.0,
                [&, level = c.hissLevel](long i) {
                    return kick(i) +
                           (i >= 0 && i < 3000 ? level * hiss[static_cast<std::size_t>(i)] : 0.0);
                });
        run.runTo(start + 3000);
        const auto onsetReplays = run.startsOf(0, start, start + 400);
        const auto warm = run.startsOf(2, start, start + 3000);
        EXPECT_EQ(!warm.empty(), c.warmed);
        // The onset's replay starts at the onset and, once the repeat is warm, moves to the
        // repeat's start at that very sample.
        ASSERT_EQ(onsetReplays.size(), c.warmed ? 2u : 1u);
        if (!warm.empty())
        {
            EXPECT_EQ(onsetReplays.back().at, warm[0].at);
            // Not the chunk-end search: the one at the onset, once 4 ms of head and the reach
            // of 64 samples beyond it are in.
            EXPECT_NE(warm[0].at % 64, 63);
            EXPECT_NEAR(static_cast<double>(warm[0].at), static_cast<double>(start + 176 + 64 - 1),
                        8.0);
        }
    }
}

TEST(RepeatSearch, IrregularOrUnanalysedHitsAreNeverSoughtFor)
{
    const Signal wobble = wanderingTone(rate, 0.02, 0.5);
    HitRun run = restoredRun(wobble);
    run.add(firstKick, 1.0, wobble);
    run.add(firstKick + 1323, 1.0, wobble);
    run.runTo(firstKick + 5000);
    ASSERT_TRUE(run.model.hitIrregular());
    EXPECT_TRUE(run.startsOf(2, 0, run.position).empty());

    // Before its analysis is due (552 samples after it was taken) a hit is not sought either.
    HitRun early = restoredRun(shortKick());
    early.add(100, 1.0, shortKick());
    early.runTo(540);
    EXPECT_FALSE(early.model.hitAnalysed());
    EXPECT_TRUE(early.startsOf(2, 0, early.position).empty());
}

} // namespace
} // namespace brisoll::vantrel::testing
