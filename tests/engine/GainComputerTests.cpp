#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace brisoll::vantrel::enginetest
{
namespace
{

/** A settings record whose window covers every band at full weight. */
MainSettings openWindow()
{
    MainSettings s;
    s.windowLo = 10.0;
    s.windowHi = 30000.0;
    return s;
}

double cutDb(double gain)
{
    return -20.0 * std::log10(gain);
}

TEST(GainComputer, ThresholdKneeDepthAndDepthScaleShapeTheTarget)
{
    struct Case
    {
        double over; // key reading above the threshold, dB
        double knee;
        double range;
        double depthScale;
        double cap; // negative: no Margin caps
        double expected;
    };
    const Case cases[] = {
        {6.0, 0.0, 48.0, 1.0, -1.0, 6.0},     {-1.0, 0.0, 48.0, 1.0, -1.0, 0.0},
        {6.0, 12.0, 48.0, 1.0, -1.0, 6.0},    {0.0, 12.0, 48.0, 1.0, -1.0, 1.5},
        {-3.0, 12.0, 48.0, 1.0, -1.0, 0.375}, {-6.5, 12.0, 48.0, 1.0, -1.0, 0.0},
        {20.0, 0.0, 6.0, 1.0, -1.0, 6.0},     {20.0, 0.0, 6.0, 0.5, -1.0, 3.0},
        {6.0, 0.0, 48.0, 0.0, -1.0, 0.0},     {20.0, 0.0, 48.0, 1.0, 2.5, 2.5},
    };
    for (const Case& c : cases)
    {
        MainSettings s = openWindow();
        s.threshold = -30.0;
        s.knee = c.knee;
        s.range = c.range;
        s.depthScale = c.depthScale;
        const EngineHarness h(44100.0, false, s);
        const MainEngine& e = h.engine;
        const std::vector<double> readings(e.paddedCount, s.threshold + c.over);
        const std::vector<double> caps(e.paddedCount, c.cap);
        std::vector<double> cuts(e.paddedCount, -1.0);
        e.targetOf(readings, c.cap < 0.0 ? nullptr : &caps, s.threshold, cuts);
        for (std::size_t i = 1; i <= e.bandCount; ++i)
            ASSERT_NEAR(cuts[i], c.expected, 1e-12)
                << "over " << c.over << " knee " << c.knee << " band " << i;
    }
}

TEST(GainComputer, WindowWeightsFollowTheEdgesAndSlopes)
{
    const EngineHarness base;
    const std::vector<double>& f = base.engine.bandFrequencies;
    auto weightsFor = [&](double lo, double hi, double loSlope, double hiSlope)
    {
        MainSettings s;
        s.windowLo = lo;
        s.windowHi = hi;
        s.loSlope = loSlope;
        s.hiSlope = hiSlope;
        EngineHarness h;
        h.apply(s);
        return h.engine.windowWeights;
    };

    // Hard edges: full weight inside, nothing outside.
    const auto hard = weightsFor(80.0, 8000.0, 1.0, 1.0);
    for (std::size_t k = 0; k < f.size(); ++k)
        EXPECT_EQ(hard[k + 1], f[k] >= 80.0 && f[k] <= 8000.0 ? 1.0 : 0.0) << f[k];

    // An empty span leaves only a band sitting exactly on both edges.
    const auto point = weightsFor(f[60], f[60], 1.0, 1.0);
    for (std::size_t k = 0; k < f.size(); ++k)
        EXPECT_EQ(point[k + 1], k == 60 ? 1.0 : 0.0) << k;

    // Soft edges: a raised cosine over the window in log frequency, full only at its centre.
    const auto soft = weightsFor(f[30], f[90], 0.0, 0.0);
    EXPECT_NEAR(soft[61], 1.0, 1e-12);
    for (std::size_t k = 30; k < 60; ++k)
    {
        EXPECT_LT(soft[k + 1], soft[k + 2]);
        EXPECT_NEAR(soft[k + 1], soft[121 - k], 1e-9); // symmetric about the centre
    }
    EXPECT_NEAR(soft[31], 0.0, 1e-12);
    EXPECT_NEAR(soft[46], 0.5, 1e-9); // a quarter of the way in

    // Slopes of 30 % make the two edges meet half way.
    const auto met = weightsFor(f[30], f[90], 0.3, 0.3);
    EXPECT_NEAR(met[61], 1.0, 1e-12);
    EXPECT_NEAR(met[46], 0.5, 1e-9);
    EXPECT_LT(met[60], 1.0);
    EXPECT_LT(met[62], 1.0);
}

TEST(GainComputer, MaskCutsWeighTheTrackAgainstFourTimesTheKey)
{
    struct Case
    {
        double key;
        double track;
        double range;
        double depthScale;
        double expected;
    };
    const double nothing = MainEngine::nothingRead;
    const Case cases[] = {
        {-20.0, -20.0, 48.0, 1.0, 20.0 * std::log10(5.0)},  // g = 1/5
        {-20.0, -20.0, 6.0, 1.0, 6.0},                      // Depth is the floor
        {nothing, -20.0, 48.0, 1.0, 0.0},                   // no key, no cut
        {-20.0, -20.0, 48.0, 0.0, 0.0},                     // Depth Scale 0
        {-20.0, -20.0, 48.0, 0.5, -20.0 * std::log10(0.6)}, // half the amplitude change
        {-30.0, -20.0, 48.0, 1.0, -20.0 * std::log10(1.0 / 1.4)},
    };
    for (const Case& c : cases)
    {
        MainSettings s = openWindow();
        s.mask = true;
        s.range = c.range;
        s.depthScale = c.depthScale;
        const EngineHarness h(44100.0, false, s);
        const MainEngine& e = h.engine;
        const std::vector<double> key(e.paddedCount, c.key);
        const std::vector<double> track(e.paddedCount, c.track);
        std::vector<double> cuts(e.paddedCount, -1.0);
        e.maskTargetOf(key, track, cuts);
        EXPECT_NEAR(cuts[50], c.expected, 1e-9) << c.key << " " << c.track << " " << c.range;
        // Mask cuts follow their targets at once.
        EXPECT_EQ(e.attackCoefficients[50], 1.0);
        EXPECT_EQ(e.releaseCoefficients[50], 1.0);
    }
}

TEST(GainComputer, MarginCapsKeepTheKeyAmountAboveTheTrack)
{
    MainSettings s = openWindow();
    s.marginOn = true;
    s.marginAmount = 6.0;
    EngineHarness h(44100.0, false, s);
    MainEngine& e = h.engine;
    const std::size_t b = h.bandAt(1000.0);
    const std::size_t k = b - 1;
    // Only the band under test has a track to make room in.
    std::vector<double> track(e.paddedCount, -400.0);
    track[b] = -20.0;
    std::vector<double> caps(e.paddedCount, -1.0);

    struct Case
    {
        double key;
        double need;
    };
    for (const Case c : {Case{-10.0, 0.0}, Case{-22.0, 8.0}})
    {
        std::vector<double> key(e.paddedCount, MainEngine::nothingRead);
        key[b] = c.key;
        e.marginCaps(key, track, caps);
        EXPECT_NEAR(e.marginNeed[k], c.need, 1e-12) << c.key;
        // Every band whose half-ERB neighbourhood holds the needy band is capped by it.
        for (std::size_t j = 0; j < e.bandCount; ++j)
        {
            const bool near = e.nearLow[j] <= k && k <= e.nearHigh[j];
            EXPECT_EQ(caps[j + 1], near ? c.need : 0.0) << "band " << j;
        }
    }
    EXPECT_LT(e.nearLow[k], k);
    EXPECT_GT(e.nearHigh[k], k);

    // A key reading that is only the leakage of a stronger neighbour counts as no key.
    std::vector<double> key(e.paddedCount, MainEngine::nothingRead);
    const std::size_t begin = e.spreads->start[k];
    const std::size_t neighbour =
        e.spreads->band[begin + (e.spreads->start[k + 1] - begin) / 2 + 1];
    ASSERT_GT(neighbour, k);
    double weight = 0.0;
    for (std::size_t i = begin; i < e.spreads->start[k + 1]; ++i)
        if (e.spreads->band[i] == neighbour)
            weight = e.spreads->weight[i];
    key[neighbour + 1] = 0.0;
    key[b] = weight + 2.0; // within 3 dB of what the neighbour leaks
    e.marginCaps(key, track, caps);
    EXPECT_EQ(e.marginNeed[k], 0.0);
    key[b] = weight + 4.0;
    e.marginCaps(key, track, caps);
    EXPECT_NEAR(e.marginNeed[k], -20.0 - key[b] + 6.0, 1e-12);
}

TEST(GainComputer, MarginTakesNothingWhereTheKeyIsAbsent)
{
    MainSettings s;
    s.marginOn = true;
    s.threshold = -80.0;
    s.range = 24.0;
    EngineHarness h(44100.0, false, s);
    h.run(static_cast<std::int64_t>(0.3 * h.rate), noise(0.5, 31), silence());
    for (const double g : h.engine.laneGains[0])
        ASSERT_EQ(g, 1.0);
}

/** Lane gains at one band after a key sine in one channel, with a settings change. */
struct LaneCase
{
    const char* name;
    void (*change)(MainSettings&);
    bool keyLeft;
    // Expected: -1 = cut (below 0.9), 1 = untouched, 0 = the same as the other lane.
    int lane0;
    int lane1;
};

TEST(GainComputer, StereoLinkAndRouteDecideWhichLanesAreCut)
{
    const LaneCase cases[] = {
        {"linked", [](MainSettings&) {}, true, -1, 0},
        {"unlinked", [](MainSettings& s) { s.stereoLink = false; }, true, -1, 1},
        {"unlinked right", [](MainSettings& s) { s.stereoLink = false; }, false, 1, -1},
        {"mid only takes the larger cut",
         [](MainSettings& s)
         {
             s.stereoLink = false;
             s.route = 1;
         },
         false, -1, 1},
        {"side only",
         [](MainSettings& s)
         {
             s.stereoLink = false;
             s.route = 2;
         },
         true, 1, -1},
        {"stereo mode overrides the routing",
         [](MainSettings& s)
         {
             s.stereoLink = false;
             s.route = 2;
             s.stereoMode = 1;
         },
         true, -1, 0},
    };
    for (const LaneCase& c : cases)
    {
        MainSettings s;
        s.detect = 1;
        c.change(s);
        EngineHarness h(44100.0, false, s);
        const std::size_t b = h.bandAt(300.0);
        const Signal tone = sine(h.engine.bandFrequencies[b - 1], 1.0, h.rate);
        h.run(static_cast<std::int64_t>(0.2 * h.rate), noise(0.3, 32),
              c.keyLeft ? leftOnly(tone) : rightOnly(tone));
        const double g0 = h.engine.laneGains[0][b];
        const double g1 = h.engine.laneGains[1][b];
        auto check = [&](int expected, double g, double other, const char* lane)
        {
            if (expected < 0)
                EXPECT_LT(g, 0.9) << c.name << ", " << lane;
            else if (expected > 0)
                EXPECT_EQ(g, 1.0) << c.name << ", " << lane;
            else
                EXPECT_EQ(g, other) << c.name << ", " << lane;
        };
        check(c.lane0, g0, g1, "lane 0");
        check(c.lane1, g1, g0, "lane 1");
    }
}

TEST(GainComputer, BalanceScalesTheAmplitudeChangeOfOneLane)
{
    auto gainsWith = [](double stereoBalance)
    {
        MainSettings s;
        s.threshold = -50.0;
        s.stereoMode = 1;
        s.stereoBalance = stereoBalance;
        EngineHarness h(44100.0, false, s);
        h.run(static_cast<std::int64_t>(0.2 * h.rate), noise(0.3, 33), noise(0.5, 34));
        return h.engine.laneGains;
    };
    const auto plain = gainsWith(0.0);
    const auto towardsRight = gainsWith(0.5); // balance -0.5: lane 0's change halved
    const auto fullyRight = gainsWith(1.7);   // clamped: lane 0 untouched
    bool anyCut = false;
    for (std::size_t i = 0; i < plain[0].size(); ++i)
    {
        anyCut = anyCut || plain[0][i] < 0.7;
        ASSERT_NEAR(towardsRight[0][i], 1.0 - (1.0 - plain[0][i]) * 0.5, 1e-12) << i;
        ASSERT_EQ(towardsRight[1][i], plain[1][i]) << i;
        ASSERT_EQ(fullyRight[0][i], 1.0) << i;
        ASSERT_EQ(fullyRight[1][i], plain[1][i]) << i;
    }
    EXPECT_TRUE(anyCut);
}

/** Chunks from the first chunk whose target reaches `full` until the smoothed cut reaches
    1 − 1/e of it (rising), or from the first chunk whose target is 0 until the cut falls to
    1/e of where it was (falling). */
struct Timing
{
    double rise;
    double fall;
};

Timing timingAt(double frequency, const MainSettings& s)
{
    EngineHarness h(44100.0, false, s);
    const MainEngine& e = h.engine;
    const std::size_t b = h.bandAt(frequency);
    const double f = e.bandFrequencies[b - 1];
    const auto stop = static_cast<std::int64_t>(1.0 * h.rate);
    std::vector<double> targets;
    std::vector<double> smoothed;
    h.run(static_cast<std::int64_t>(2.0 * h.rate), silence(), sine(f, 1.0, h.rate, 0, stop),
          [&]
          {
              targets.push_back(e.cuts[0][b]);
              smoothed.push_back(e.keyDetectors[0].cut[b]);
          });
    const double full = s.range;
    const std::size_t end = targets.size();
    std::size_t on = 0;
    while (on < end && targets[on] < full)
        ++on;
    std::size_t risen = on;
    while (risen < end && smoothed[risen] < full * (1.0 - std::exp(-1.0)))
        ++risen;
    std::size_t off = on;
    while (off < end && targets[off] > 0.0)
        ++off;
    std::size_t fallen = off;
    while (fallen < end && smoothed[fallen] > smoothed[off - 1] * std::exp(-1.0))
        ++fallen;
    if (fallen == end)
        return {-1.0, -1.0};
    // Counted in smoothing steps: the first step is taken in the first chunk itself.
    return {static_cast<double>(risen - on + 1), static_cast<double>(fallen - off + 1)};
}

TEST(GainComputer, CutsGrowAndReleaseWithTheirTimeConstants)
{
    MainSettings s = openWindow();
    s.threshold = -60.0;
    s.range = 12.0;
    s.attack = 20.0;
    s.release = 200.0;
    s.detectorRelease = 0.5; // the target follows the key within a chunk
    const double chunksPerMs = 44100.0 / 64000.0;

    const Timing flat = timingAt(1000.0, s);
    EXPECT_NEAR(flat.rise, 20.0 * chunksPerMs, 1.0);
    EXPECT_NEAR(flat.fall, 200.0 * chunksPerMs, 1.0);

    // The Natural curve makes the top of the plan up to five times faster; the bottom keeps
    // the times as set.
    s.curve = 1;
    const Timing low = timingAt(16.5, s);
    const Timing high = timingAt(16000.0, s);
    EXPECT_NEAR(low.fall, 200.0 * chunksPerMs, 1.0);
    EXPECT_NEAR(high.fall, 200.0 * chunksPerMs / 4.9, 1.0);

    // Mask follows its target at once.
    s.curve = 0;
    s.mask = true;
    EngineHarness h(44100.0, false, s);
    const std::size_t b = h.bandAt(1000.0);
    h.run(static_cast<std::int64_t>(0.2 * h.rate), noise(0.1, 35),
          sine(h.engine.bandFrequencies[b - 1], 1.0, h.rate),
          [&] { ASSERT_EQ(h.engine.keyDetectors[0].cut[b], h.engine.cuts[0][b]); });
}

TEST(GainComputer, TransientHoldFreezesRisingCutsOnly)
{
    auto run = [](double holdTime)
    {
        MainSettings s;
        s.holdTime = holdTime;
        s.range = 12.0;
        s.release = 40.0;
        EngineHarness h(44100.0, false, s);
        const MainEngine& e = h.engine;
        const std::size_t low = h.bandAt(200.0);
        const std::size_t high = h.bandAt(4000.0);
        const auto change = static_cast<std::int64_t>(0.5 * h.rate);
        // At the change the low key stops and a much louder high one starts: a jump.
        const Signal key = plus(sine(e.bandFrequencies[low - 1], 1.0, h.rate, 0, change),
                                sine(e.bandFrequencies[high - 1], 5.0, h.rate, change));
        std::vector<std::array<double, 2>> trace;
        std::vector<bool> held;
        h.run(static_cast<std::int64_t>(0.8 * h.rate), silence(), key,
              [&]
              {
                  trace.push_back({e.keyDetectors[0].cut[low], e.keyDetectors[0].cut[high]});
                  held.push_back(e.held[0]);
              });
        return std::make_tuple(trace, held, e.holdLength);
    };

    const auto free = std::get<0>(run(0.0));
    const auto [trace, held, length] = run(50.0);
    ASSERT_EQ(length, 35);
    const auto change = static_cast<std::size_t>(0.5 * 44100.0 / 64.0);
    std::size_t first = change - 5; // the start-up jump's hold is long over
    while (!held[first])
        ++first;
    ASSERT_LT(first, change + 20);
    for (std::size_t i = first; i < first + 35; ++i)
    {
        ASSERT_TRUE(held[i]) << i;
        // The rising cut stays where it was; the falling one keeps falling.
        EXPECT_EQ(trace[i][1], trace[first - 1][1]) << i;
        EXPECT_LE(trace[i][0], trace[i - 1][0]) << i;
    }
    EXPECT_LT(trace[first + 20][0], trace[first][0] - 1.0);
    EXPECT_LT(trace[first + 20][1], 0.5);
    EXPECT_GT(free[first + 20][1], 6.0); // without the hold it had long risen
    EXPECT_GT(trace[first + 45][1], 3.0);
}

TEST(GainComputer, TransientHoldEngagesWhereTheCutStartsWithOrWithoutMargin)
{
    // Margin delays the track, not the band readings: the broadband jump must still reach
    // the cuts by the chunk on which the kick's own cut starts, and hold that cut at 0.
    for (const double rate : {44100.0, 48000.0})
    {
        for (const bool hd : {false, true})
        {
            std::array<int, 2> engaged{-1, -1};
            for (const bool margin : {false, true})
            {
                SCOPED_TRACE(::testing::Message() << rate << " Hz" << (hd ? ", HD" : ", Normal")
                                                  << (margin ? ", Margin" : ""));
                MainSettings s;
                s.threshold = -24.0;
                s.range = 12.0;
                s.windowLo = 20.0;
                s.holdTime = 20.0;
                s.marginOn = margin;
                s.marginAmount = 24.0;
                EngineHarness h(rate, hd, s);
                const MainEngine& e = h.engine;
                const std::size_t b = h.bandAt(60.0);
                // A kick from silence over a track loud in its band, which Margin lets be cut.
                const auto start = static_cast<std::int64_t>(0.3 * rate);
                const Signal kickFrom = kick(0.8, rate, std::int64_t{1} << 40);
                const Signal key = [&](std::int64_t n)
                { return n < start ? Stereo{} : kickFrom(n - start); };
                const Signal track = sine(e.bandFrequencies[b - 1], 1.0, rate);
                std::vector<double> smoothed;
                std::vector<bool> held;
                int cutStart = -1;
                h.run(static_cast<std::int64_t>(0.6 * rate), track, key,
                      [&]
                      {
                          smoothed.push_back(e.keyDetectors[0].cut[b]);
                          held.push_back(e.held[0]);
                          if (cutStart < 0 && e.cuts[0][b] > 0.0)
                              cutStart = static_cast<int>(held.size()) - 1;
                      });
                const auto first = std::find(held.begin(), held.end(), true);
                ASSERT_NE(first, held.end());
                const auto at = static_cast<int>(first - held.begin());
                engaged[margin ? 1 : 0] = at;
                ASSERT_GE(cutStart, at);
                ASSERT_LT(cutStart, at + e.holdLength);
                for (int i = at; i < at + e.holdLength; ++i)
                {
                    ASSERT_TRUE(held[static_cast<std::size_t>(i)]) << "chunk " << i;
                    EXPECT_EQ(smoothed[static_cast<std::size_t>(i)], 0.0) << "chunk " << i;
                }
                EXPECT_GT(smoothed[static_cast<std::size_t>(at + e.holdLength + 5)], 6.0);
            }
            EXPECT_EQ(engaged[1], engaged[0]);
        }
    }
}

TEST(GainComputer, BassLookaheadDelaysTheCutsAndStartsLowBandsEarly)
{
    auto run = [](double attack)
    {
        MainSettings s;
        s.lowLookahead = true;
        s.attack = attack;
        s.windowLo = 20.0;
        EngineHarness h(44100.0, false, s);
        const MainEngine& e = h.engine;
        EXPECT_EQ(e.delayNow, 848 + 41 * 64);
        const std::size_t b = h.bandAt(50.0);
        std::vector<double> plain;
        std::vector<double> ordered;
        h.run(static_cast<std::int64_t>(0.6 * h.rate), silence(),
              sine(e.bandFrequencies[b - 1], 1.0, h.rate, static_cast<std::int64_t>(0.2 * h.rate)),
              [&]
              {
                  plain.push_back(cutDb(e.laneGains[0][b]));
                  ordered.push_back(e.orderNow[0][b - 1]);
              });
        return std::make_tuple(plain, ordered, e.leadChunks[b - 1], e.leadLimit, e.leadFull);
    };

    // A slow attack gives no band a lead: the orders are the cuts exactly leadLimit chunks late.
    const auto [plain, ordered, lead, limit, leadFull] = run(20.0);
    EXPECT_EQ(leadFull, 4);
    ASSERT_EQ(lead, 0);
    ASSERT_EQ(limit, 41);
    for (std::size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(ordered[i], i < 41 ? 0.0 : plain[i - 41]) << i;

    // A fast attack lets the 50 Hz band, whose bell rings for many chunks, start early.
    const auto [fastPlain, fastOrdered, fastLead, fastLimit, fastFull] = run(1.0);
    ASSERT_GT(fastLead, 10);
    std::size_t onset = 0;
    while (fastPlain[onset] < 0.01)
        ++onset;
    std::size_t early = 0;
    while (fastOrdered[early] < 0.01)
        ++early;
    // It starts up to S = min(F + L, leadLimit) chunks before the plain cut would arrive
    // (F = min(L, leadFull)), fading in from the far end of that span.
    const int full = std::min(fastLead, fastFull);
    const int span = std::min(full + fastLead, fastLimit);
    const int ahead = static_cast<int>(onset) + fastLimit - static_cast<int>(early);
    EXPECT_LE(ahead, span);
    EXPECT_GE(ahead, span - 4);
}

TEST(GainComputer, TheDisplayRampsMoveLinearlyThroughEachChunk)
{
    EngineHarness h;
    const MainEngine& e = h.engine;
    const std::size_t b = h.bandAt(500.0);
    const Signal key = sine(e.bandFrequencies[b - 1], 1.0, h.rate);
    // Run whole chunks until the cut is on its way.
    while (e.laneGains[0][b] > 0.95 && h.clock < 64 * 100)
        h.run(64, silence(), key);
    ASSERT_EQ(e.chunkPosition, 0);
    h.run(1, silence(), key); // evaluates a chunk, then takes half a step
    const double step = e.shownSteps[0][b];
    const double start = e.shownGain(0, b) - 0.5 * step;
    const double target = e.laneGains[0][b];
    EXPECT_GT(std::abs(target - start), 1e-3);
    EXPECT_NEAR(step, (target - start) / 64.0, 1e-15);
    h.run(31, silence(), key);
    EXPECT_NEAR(e.shownGain(0, b), start + 31.5 * step, 1e-12);
    // Taking the pending steps at once gives every entry exactly what reading it gives.
    std::array<std::vector<double>, 2> read;
    for (std::size_t lane = 0; lane < 2; ++lane)
        for (std::size_t i = 0; i < e.paddedCount; ++i)
            read[lane].push_back(e.shownGain(lane, i));
    h.engine.settleShown();
    EXPECT_EQ(e.shownPending, 0);
    for (std::size_t lane = 0; lane < 2; ++lane)
        for (std::size_t i = 0; i < e.paddedCount; ++i)
            ASSERT_EQ(e.shownGains[lane][i], read[lane][i]) << "lane " << lane << " entry " << i;
    h.run(33, silence(), key); // the next chunk starts from the lane gains
    EXPECT_NEAR(e.shownGain(0, b) - 0.5 * e.shownSteps[0][b], target, 1e-15);
}

} // namespace
} // namespace brisoll::vantrel::enginetest
