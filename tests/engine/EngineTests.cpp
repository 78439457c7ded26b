/*
 * Runs a MainEngine on generated track and key signals and checks its delay, its internal state
 * and its output, often to the exact sample. The latency tests call static functions only; the
 * others build an EngineHarness, hand it settings records and read the engine's public fields
 * between runs. Signals are read at the harness clock, so consecutive runs on one harness continue
 * the same signals, and a test that predicts output has to count from that clock. Several figures
 * recur: chunks of 64 samples, an alignment of 848 samples at 44.1 kHz in normal quality, and a
 * 441-sample (10 ms) cross-fade. A change to one of them in the engine shows up in many tests at
 * once.
 */
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace brisoll::vantrel::enginetest
{
namespace
{

// Latency figures the processor reports before an engine exists ------------------------------

TEST(EngineLatency, AlignmentFollowsTheSlowestBand)
{
    struct Case
    {
        double rate;
        bool margin;
        bool hd;
        int expected;
    };
    // The margin rows exceed their plain counterparts by 441 samples, which is 10 ms at 44.1 kHz:
    // 848 becomes 1289 and 1370 becomes 1811. HD costs more delay than normal quality at the same
    // rate.
    const Case cases[] = {
        {44100.0, false, false, 848}, {44100.0, false, true, 1370}, {44100.0, true, false, 1289},
        {44100.0, true, true, 1811},  {48000.0, false, false, 912}, {48000.0, false, true, 1478},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainEngine::alignmentAt(c.rate, c.margin, c.hd), c.expected)
            << c.rate << " Hz, margin " << c.margin << ", hd " << c.hd;

    // Margin adds exactly 10 ms at every rate and quality.
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const bool hd : {false, true})
            EXPECT_EQ(MainEngine::alignmentAt(rate, true, hd) -
                          MainEngine::alignmentAt(rate, false, hd),
                      static_cast<int>(std::round(0.01 * rate)));
}

// The lead is a whole number of 64-sample chunks: 2624 samples (59.5 ms) at 44.1 kHz, 2880 at 48
// kHz and 5760 at 96 kHz (60 ms each). The Bass Lookahead test below relies on the 2624.
TEST(EngineLatency, LookaheadLeadAndQuickAlignment)
{
    EXPECT_EQ(MainEngine::leadSamplesAt(44100.0), 41 * 64);
    EXPECT_EQ(MainEngine::leadSamplesAt(48000.0), 45 * 64);
    EXPECT_EQ(MainEngine::leadSamplesAt(96000.0), 90 * 64);
    EXPECT_EQ(MainEngine::quickAlignmentAt(44100.0), 122);
    EXPECT_EQ(MainEngine::quickAlignmentAt(48000.0), 125);
}

TEST(EngineLatency, HoldChunksRoundUpToWholeChunks)
{
    struct Case
    {
        double ms;
        double rate;
        int expected;
    };
    // A hold time is converted to samples, divided by 64 and rounded up: 25 ms at 44.1 kHz is
    // 1102.5 samples or 17.2 chunks, so 18. The second row is exactly 64 samples written in
    // milliseconds; a rounding error in that conversion must not push it up to two chunks.
    const Case cases[] = {
        {10.0, 44100.0, 7},              // 6.89 chunks
        {64000.0 / 44100.0, 44100.0, 1}, // exactly one chunk stays one
        {25.0, 44100.0, 18},
        {0.0, 44100.0, 0},
        {1000.0, 48000.0, 750},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainEngine::holdChunks(c.ms, c.rate), c.expected) << c.ms << " ms";
}

// Preparation -------------------------------------------------------------------------------

TEST(EnginePreparation, LayoutFollowsRateAndQuality)
{
    struct Case
    {
        double rate;
        bool hd;
        std::size_t bands;
        std::size_t lowBands;
        int alignment;
    };
    const Case cases[] = {
        {44100.0, false, 123, 63, 848},
        {44100.0, true, 369, 188, 1370},
        {48000.0, false, 124, 63, 912},
    };
    for (const Case& c : cases)
    {
        const EngineHarness h(c.rate, c.hd);
        const MainEngine& e = h.engine;
        EXPECT_EQ(e.bandCount, c.bands);
        // The padded vectors carry one extra entry at each end, so band k sits at index k + 1
        // there.
        EXPECT_EQ(e.paddedCount, c.bands + 2);
        EXPECT_EQ(e.lowBandCount, c.lowBands);
        EXPECT_EQ(e.alignment, c.alignment);
        // Default settings add neither lookahead nor Margin, so the delay in use is the plain
        // alignment.
        EXPECT_EQ(e.delayNow, c.alignment);
        EXPECT_EQ(e.alignmentFor(e.settings), MainEngine::alignmentAt(c.rate, false, c.hd));
        // Band 0 is the slowest: nothing is held back there, and higher bands wait longer.
        EXPECT_EQ(e.delayChunks[0], 0u);
        // From one band to the next the wait may drop by one chunk but no more. The 1 is added on
        // the left so that nothing is subtracted from an unsigned zero.
        for (std::size_t k = 1; k < e.bandCount; ++k)
            EXPECT_GE(e.delayChunks[k] + 1, e.delayChunks[k - 1]) << "band " << k;
        EXPECT_GE(e.delayChunks.back(), 8u);
        // Looking back d chunks takes d + 1 stored readings, the newest included, so the history
        // must be strictly longer than the longest wait.
        EXPECT_GT(e.historyLength, e.delayChunks.back());
    }
}

TEST(EnginePreparation, QualitySwitchAtAKnownRateKeepsLagsAndTakesTheSharedChain)
{
    EngineHarness h(44100.0, false);
    MainEngine& e = h.engine;
    // Raw addresses are kept here to show later that prepare() left these buffers in place;
    // lagValues is a full copy, so the contents can be compared as well as the addresses.
    const int* lags = e.preciseLags[1].data();
    const double* narrow = e.narrowers[0].data();
    const RateTables* tables = e.tables.get();
    const auto lagValues = e.preciseLags;

    e.prepare(44100.0, true);
    EXPECT_EQ(e.bandCount, 369u);
    EXPECT_EQ(e.delayNow, 1370);
    EXPECT_EQ(e.preciseLags[1].data(), lags);
    EXPECT_EQ(e.narrowers[0].data(), narrow);
    EXPECT_EQ(e.preciseLags, lagValues);
    // Nothing is designed again: the HD chain comes from the tables the rate already had.
    EXPECT_EQ(e.tables.get(), tables);
    EXPECT_EQ(&e.chain(), &e.hdChain);
    EXPECT_EQ(e.hdChain.inverseRows, tables->hdChain.inverseRows);
    // Only the chain of the current quality is filled: after the switch to HD the normal one holds
    // no bells.
    EXPECT_TRUE(e.normalChain.bells.empty());
    // Index 1 selects the HD entry of the shared tables.
    EXPECT_EQ(e.spreads, &tables->spreads[1]);
}

// Settings ----------------------------------------------------------------------------------

TEST(EngineSettings, AnUnchangedRecordLeavesTheEngineAlone)
{
    EngineHarness h;
    MainSettings s;
    s.range = 0.0;
    // The lookahead is there to start a cross-fade. Its position counts samples, so it tells
    // whether a later apply() restarted anything: it must read 100 after 100 samples and stay
    // there when the same record comes again.
    s.lookaheadLength = 221;
    h.apply(s);
    EXPECT_EQ(h.engine.delayNow, 848 + 221);
    EXPECT_EQ(h.engine.fadePosition, 0);
    h.run(100, noise(0.5, 1), silence());
    EXPECT_EQ(h.engine.fadePosition, 100);

    // The same record again, and one that only differs in fields Mask overrides.
    h.apply(s);
    EXPECT_EQ(h.engine.fadePosition, 100);
    s.mask = true;
    h.apply(s);
    // With Mask on, these three fields have no effect, so the record counts as unchanged although
    // its raw values differ. The engine stores the record after the overrides, which is why
    // marginOn reads false and the hold length 0 below.
    s.autoThresh = true;
    s.holdTime = 20.0;
    s.marginOn = true;
    // A planted value: a restarted fade would overwrite the 7 with 0.
    h.engine.fadePosition = 7;
    h.apply(s);
    EXPECT_EQ(h.engine.fadePosition, 7);
    EXPECT_FALSE(h.engine.settings.marginOn);
    EXPECT_EQ(h.engine.holdLength, 0);
}

TEST(EngineSettings, MarginAndBassLookaheadMoveTheDelay)
{
    EngineHarness h;
    const std::int32_t lag = h.engine.quickLag;
    MainSettings s;
    s.marginOn = true;
    h.apply(s);
    EXPECT_EQ(h.engine.delayNow, 1289);
    // The previous delay is kept because the cross-fade still reads the track at it.
    EXPECT_EQ(h.engine.delayBefore, 848);
    // Margin delays the track only: the transient decision waits for the same readings.
    EXPECT_EQ(h.engine.quickLag, lag);
    s.marginOn = false;
    s.lowLookahead = true;
    h.apply(s);
    // Bass Lookahead adds its lead of 41 chunks to the plain alignment: 848 + 2624 = 3472 samples.
    // Margin's 441 are gone again, since it was switched off in the same record.
    EXPECT_EQ(h.engine.delayNow, 848 + 2624);
    EXPECT_TRUE(h.engine.bassActive);
    // Mask turns Bass Lookahead off, and with it its delay.
    s.mask = true;
    h.apply(s);
    EXPECT_EQ(h.engine.delayNow, 848);
    EXPECT_FALSE(h.engine.bassActive);
}

TEST(EngineSettings, LookaheadBeyondTheDelayLineIsHeldAtItsLength)
{
    EngineHarness h;
    MainSettings s;
    s.lookaheadLength = 1 << 30;
    h.apply(s);
    // A line of N samples can reach back N - 1 at most, because one entry is taken by the sample
    // being written.
    const auto longest = static_cast<int>(h.engine.trackDelays[0].size()) - 1;
    EXPECT_EQ(h.engine.delayNow, longest);
    // A negative lookahead larger than the alignment would ask for samples from the future; the
    // total delay stops at 0.
    s.lookaheadLength = -100000;
    h.apply(s);
    EXPECT_EQ(h.engine.delayNow, 0);
    // Nothing is compared here. The run takes the engine through the fade from the longest delay
    // to none, so both extreme read positions are used.
    h.run(2000, noise(0.5, 2), noise(0.5, 3));
}

TEST(EngineSettings, ANonFiniteFieldKeepsItsLastFiniteValue)
{
    // One bad record must neither reach the cuts and bells (where a NaN stays for good) nor
    // move anything: the engine goes on exactly as under the last finite record.
    MainSettings base;
    base.threshold = -30.0;
    base.range = 12.0;
    base.attack = 3.0;
    base.release = 60.0;
    base.windowLo = 30.0;
    base.windowHi = 12000.0;
    base.depthScale = 0.9;
    base.knee = 6.0;
    base.detectorRelease = 15.0;
    base.holdTime = 20.0;
    base.balance = 0.3;
    base.loSlope = 0.7;
    base.hiSlope = 0.8;
    base.detect = 1;
    base.stereoBalance = 0.2;
    base.marginOn = true;
    base.marginAmount = 9.0;
    base.timeTilt = 0.4;
    base.autoOffset = 8.0;
    base.autoReturn = 500.0;
    // Pairs a field's name, for failure messages, with a pointer to the member, so that one loop
    // can spoil each field in turn. A new floating-point setting is covered only once it is added
    // to the table.
    struct Field
    {
        const char* name;
        double MainSettings::*field;
    };
    const Field fields[] = {
        {"threshold", &MainSettings::threshold},
        {"range", &MainSettings::range},
        {"attack", &MainSettings::attack},
        {"release", &MainSettings::release},
        {"windowLo", &MainSettings::windowLo},
        {"windowHi", &MainSettings::windowHi},
        {"depthScale", &MainSettings::depthScale},
        {"knee", &MainSettings::knee},
        {"detectorRelease", &MainSettings::detectorRelease},
        {"holdTime", &MainSettings::holdTime},
        {"balance", &MainSettings::balance},
        {"loSlope", &MainSettings::loSlope},
        {"hiSlope", &MainSettings::hiSlope},
        {"stereoBalance", &MainSettings::stereoBalance},
        {"marginAmount", &MainSettings::marginAmount},
        {"timeTilt", &MainSettings::timeTilt},
        {"autoOffset", &MainSettings::autoOffset},
        {"autoReturn", &MainSettings::autoReturn},
    };
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    const Signal track = noise(0.3, 31);
    const Signal key = plus(kick(0.8, 44100.0, 8000), noise(0.05, 32));
    // 5000 is not a multiple of 64, so the bad record arrives in the middle of a chunk. The 1500
    // samples under it span more than 23 chunks, enough for a wrong value to reach the cuts.
    const std::int64_t before = 5000;
    const std::int64_t during = 1500; // past a chunk boundary
    const std::int64_t after = 3500;

    // Each of the automatic threshold and the stereo modes reads fields the other ignores.
    for (const bool automatic : {false, true})
    {
        base.autoThresh = automatic;
        base.stereoMode = automatic ? 1 : 0;
        EngineHarness reference(44100.0, false, base);
        // One uninterrupted run per mode serves as the reference for all 54 spoiled runs (18
        // fields, 3 values). The split runs below line up with it because the harness clock
        // carries on between them.
        const auto expected = reference.run(before + during + after, track, key);
        for (const Field& f : fields)
        {
            for (const double value : bad)
            {
                SCOPED_TRACE(::testing::Message()
                             << f.name << " = " << value << (automatic ? ", automatic" : ""));
                EngineHarness h(44100.0, false, base);
                auto out = h.run(before, track, key);
                MainSettings spoiled = base;
                // Only this one field differs from the base record; the 17 others stay finite.
                spoiled.*f.field = value;
                h.apply(spoiled);
                // A NaN left in the stored settings would fail this too, since NaN compares
                // unequal to everything, itself included.
                ASSERT_TRUE(h.engine.settings == reference.engine.settings);
                const auto spoiledRun = h.run(during, track, key);
                h.apply(base);
                const auto restored = h.run(after, track, key);
                out.insert(out.end(), spoiledRun.begin(), spoiledRun.end());
                out.insert(out.end(), restored.begin(), restored.end());
                for (std::size_t i = 0; i < out.size(); ++i)
                {
                    // Exact equality is intended: even a tiny disturbance of the smoothing state
                    // would show up as a difference in some later sample. The assertion ends the
                    // test at the first mismatch instead of reporting thousands.
                    ASSERT_EQ(out[i].left, expected[i].left) << "sample " << i;
                    ASSERT_EQ(out[i].right, expected[i].right) << "sample " << i;
                }
            }
        }
    }
}

// Chunk clock and lifecycle -----------------------------------------------------------------

TEST(EngineLifecycle, TheFirstChunkIsEvaluatedAtSample65)
{
    EngineHarness h;
    const std::size_t b = h.bandAt(1000.0);
    // Sample 64 completes the chunk but only marks it as due. The evaluation happens at the start
    // of the next sample, so readings and gains still hold their initial values at this point.
    h.run(64, silence(), sine(1000.0, 1.0, h.rate));
    EXPECT_TRUE(h.engine.chunkDue);
    EXPECT_EQ(h.engine.keyReadings[0][b], 0.0); // not yet read
    for (const double g : h.engine.laneGains[0])
        EXPECT_EQ(g, 1.0);
    // The clock now stands at 64, so this new sine goes on at the phase where the first run
    // stopped.
    h.run(1, silence(), sine(1000.0, 1.0, h.rate));
    EXPECT_FALSE(h.engine.chunkDue);
    EXPECT_NE(h.engine.keyReadings[0][b], 0.0);
}

TEST(EngineLifecycle, QuietReleasesTheCutsAndWakeStartsFromSilence)
{
    MainSettings s;
    s.threshold = -50.0;
    EngineHarness h(44100.0, false, s);
    MainEngine& e = h.engine;
    h.run(static_cast<std::int64_t>(0.3 * h.rate), noise(0.3, 4), noise(0.5, 5));
    double deepest = 1.0;
    for (const double g : e.laneGains[0])
        deepest = std::min(deepest, g);
    // Makes sure that there are real cuts to release; without them the checks after quiet() would
    // prove nothing.
    EXPECT_LT(deepest, 0.75);

    // quiet() clears the detector levels at once but not the gains. Those release over the idle
    // second that follows and only approach 1, hence the tolerance below, while shownGain has to
    // settle on the same values.
    e.quiet();
    for (const double level : e.keyDetectors[0].levels)
        EXPECT_EQ(level, 0.0);
    h.idle(static_cast<std::int64_t>(1.0 * h.rate));
    for (std::size_t lane = 0; lane < 2; ++lane)
        for (std::size_t i = 0; i < e.paddedCount; ++i)
        {
            EXPECT_GT(e.laneGains[lane][i], 0.9999) << "lane " << lane << " entry " << i;
            EXPECT_NEAR(e.shownGain(lane, i), e.laneGains[lane][i], 1e-6);
        }

    e.wake();
    const Signal track = noise(0.3, 6);
    // Signals are indexed by the absolute clock, not from the start of a run, so the starting
    // point is kept to work out which input sample each output sample belongs to.
    const std::int64_t woken = h.clock;
    const auto out = h.run(3000, track, silence());
    const auto delay = static_cast<std::size_t>(e.delayNow);
    // The delay line must be empty after wake(): any sound in the first delayNow samples would be
    // left over from before the pause.
    for (std::size_t i = 0; i < delay; ++i)
        ASSERT_EQ(out[i].left, 0.0) << i;
    // The cuts have released into resting bells: the delayed track comes back unchanged.
    for (std::size_t i = delay; i < out.size(); ++i)
    {
        const Stereo in = track(woken + static_cast<std::int64_t>(i - delay));
        ASSERT_EQ(out[i].left, in.left) << i;
        ASSERT_EQ(out[i].right, in.right) << i;
    }
}

TEST(EngineLifecycle, AResetRestartsTheDelayLineAndTheGains)
{
    EngineHarness h;
    MainEngine& e = h.engine;
    h.run(20000, noise(0.3, 7), noise(0.5, 8));
    e.reset();
    EXPECT_EQ(e.chunkPosition, 0);
    EXPECT_TRUE(e.chain().resting[0] && e.chain().resting[1]);
    for (const double g : e.laneGains[1])
        EXPECT_EQ(g, 1.0);
    // The run lasts exactly as long as the delay, so every output sample would come from before
    // the reset; leftover noise would show as a nonzero value.
    const auto out = h.run(e.delayNow, noise(0.3, 9), silence());
    for (const Stereo& o : out)
        ASSERT_EQ(o.left, 0.0);
}

TEST(EngineLifecycle, ALookaheadChangeCrossFadesOverTenMilliseconds)
{
    EngineHarness h;
    MainSettings s;
    s.range = 0.0; // bells stay at 0 dB: the output is the delay line alone
    h.apply(s);
    const Signal track = noise(0.5, 10);
    // 4000 samples fill the line beyond the longer delay of 1069, so both read positions of the
    // coming fade hold real track and not initial silence.
    h.run(4000, track, noise(0.5, 11));

    s.lookaheadLength = 221; // 5 ms
    h.apply(s);
    ASSERT_EQ(h.engine.delayNow, 848 + 221);
    ASSERT_EQ(h.engine.fadeLength, 441);
    const std::int64_t from = h.clock;
    const auto out = h.run(1000, track, noise(0.5, 11));
    for (std::int64_t i = 0; i < 1000; ++i)
    {
        // At sample i the output moves linearly from the old read position to the new one with
        // weight i / 441. Sample 0 is still wholly the old delay, sample 220 is about half of
        // each, and from 441 on only the new delay is heard.
        const double before = track(from + i - 848).left;
        const double after = track(from + i - 848 - 221).left;
        const double expected =
            i < 441 ? before + (after - before) * static_cast<double>(i) / 441.0 : after;
        // Allows a few units in the last place, because the engine may order the same arithmetic
        // differently.
        ASSERT_DOUBLE_EQ(out[static_cast<std::size_t>(i)].left, expected) << i;
    }
}

TEST(EngineLifecycle, MarginSwitchedOnStartsTheTrackDetectorsFromRest)
{
    EngineHarness h;
    MainEngine& e = h.engine;
    MainSettings s;
    s.marginOn = true;
    h.apply(s);
    h.run(5000, noise(0.5, 12), noise(0.5, 13));
    EXPECT_GT(e.trackDetectors[0].levels[60], 0.0);

    // Switched off, the track detectors just stop.
    s.marginOn = false;
    h.apply(s);
    // A copy, compared after ten more chunks (640 samples): levels that still moved would mean the
    // detectors were still running.
    const auto stopped = e.trackDetectors[0].levels;
    h.run(640, noise(0.5, 12), noise(0.5, 13));
    EXPECT_EQ(e.trackDetectors[0].levels, stopped);

    // Mask switched on from neither starts them from rest.
    s.mask = true;
    h.apply(s);
    // No sample runs between apply() and these checks, so it is the switch itself that clears the
    // levels and fills the history with the nothing-read marker. Otherwise readings from the
    // earlier Margin stretch would be compared with the new key.
    for (const double level : e.trackDetectors[0].levels)
        EXPECT_EQ(level, 0.0);
    for (const double reading : e.trackHistories[0])
        EXPECT_EQ(reading, MainEngine::nothingRead);
}

// End to end --------------------------------------------------------------------------------

TEST(EngineEndToEnd, AKickDucksTheTrackInItsBandsAndNotAboveTheWindow)
{
    EngineHarness h;
    MainSettings s;
    s.threshold = -30.0;
    s.range = 12.0;
    s.windowLo = 30.0;
    s.windowHi = 1000.0;
    h.apply(s);
    const auto period = static_cast<std::int64_t>(0.5 * h.rate);
    const Signal track = noise(0.3, 14);
    const auto out = h.run(4 * period, track, kick(0.8, h.rate, period));

    const auto delay = static_cast<std::size_t>(h.engine.delayNow);
    std::vector<double> dry(out.size(), 0.0);
    // The dry reference is the track shifted by the engine's delay, so that wet and dry hold the
    // same track sample at the same index and their ratio shows only what the bells did.
    for (std::size_t i = delay; i < out.size(); ++i)
        dry[i] = track(static_cast<std::int64_t>(i - delay)).left;
    const std::vector<double> wet = channel(out, 0);

    // In the kick's body band the track loses several dB during each kick.
    const auto lowWet = bandPassed(wet, 60.0, 2.0, h.rate);
    const auto lowDry = bandPassed(dry, 60.0, 2.0, h.rate);
    // The first kick is skipped. Each later one is measured over the 100 ms after its onset,
    // shifted by the delay because the matching track samples leave the engine that much later.
    for (int kickIndex = 1; kickIndex < 4; ++kickIndex)
    {
        const auto from = static_cast<std::size_t>(kickIndex * period) + delay;
        const auto to = from + static_cast<std::size_t>(0.1 * h.rate);
        // Both signals pass through the same filter, so its own gain cancels out of the ratio. -4
        // dB means that less than about 40 % of the power is left.
        EXPECT_LT(powerDb(meanSquare(lowWet, from, to) / meanSquare(lowDry, from, to)), -4.0)
            << "kick " << kickIndex;
    }

    // Above Window Hi the track keeps its level, kick or no kick (the low bells only turn
    // its phase a little).
    const auto highWet = highPassed(wet, 2000.0, h.rate);
    const auto highDry = highPassed(dry, 2000.0, h.rate);
    for (int kickIndex = 1; kickIndex < 4; ++kickIndex)
    {
        const auto from = static_cast<std::size_t>(kickIndex * period) + delay;
        const auto to = from + static_cast<std::size_t>(0.1 * h.rate);
        // 0.05 dB is a change of roughly 1 % in power. The high-pass sits an octave above Window
        // Hi, clear of the slopes of the bells below it.
        EXPECT_NEAR(powerDb(meanSquare(highWet, from, to) / meanSquare(highDry, from, to)), 0.0,
                    0.05)
            << "kick " << kickIndex;
    }
}

// One settings record under which the engine must pass the track through unchanged apart from its
// delay.
struct TransparentCase
{
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores only, as GoogleTest demands.
    std::string name;
    bool hd;
    MainSettings settings;
    // Set where the track is taken to mid and side and back. That round trip can change the last
    // bits, so the output is compared within 1e-15 instead of exactly.
    bool midSide;
};

class EngineTransparency : public ::testing::TestWithParam<TransparentCase>
{
};

// The key is loud noise plus kicks, so the detectors are busy and only the zero depth keeps the
// track untouched.
TEST_P(EngineTransparency, WithoutDepthTheOutputIsTheInputDelayedByDelayNow)
{
    const TransparentCase& c = GetParam();
    EngineHarness h(44100.0, c.hd, c.settings);
    const Signal track = noise(0.5, 15);
    const Signal key = plus(noise(0.5, 16), kick(0.8, h.rate, 11025));
    const auto out = h.run(static_cast<std::int64_t>(0.5 * h.rate), track, key);
    const auto delay = static_cast<std::size_t>(h.engine.delayNow);
    // What Margin or Bass Lookahead adds is already part of alignmentFor; the lookahead length
    // comes on top, 441 samples in the one case that sets it and 0 elsewhere.
    EXPECT_EQ(h.engine.delayNow,
              h.engine.alignmentFor(h.engine.settings) + c.settings.lookaheadLength);
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const Stereo in = i < delay ? Stereo{} : track(static_cast<std::int64_t>(i - delay));
        if (c.midSide)
        {
            ASSERT_NEAR(out[i].left, in.left, 1e-15) << i;
            ASSERT_NEAR(out[i].right, in.right, 1e-15) << i;
        }
        else
        {
            ASSERT_EQ(out[i].left, in.left) << i;
            ASSERT_EQ(out[i].right, in.right) << i;
        }
    }
}

// Builds a record from the defaults plus one change, so that each case can be written inline. It
// takes a plain function pointer, so the lambdas passed in must not capture anything.
MainSettings with(void (*change)(MainSettings&))
{
    MainSettings s;
    change(s);
    return s;
}

// Half of the cases set range to zero and half depthScale, since either one alone must disable
// every cut. The other fields switch on one detection path after another to show that none of them
// touches the track by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineTransparency,
    ::testing::Values(TransparentCase{"DepthZero", false,
                                      with([](MainSettings& s) { s.range = 0.0; }), false},
                      TransparentCase{"DepthScaleZeroHd", true,
                                      with([](MainSettings& s) { s.depthScale = 0.0; }), false},
                      TransparentCase{"DepthScaleZeroMargin", false,
                                      with(
                                          [](MainSettings& s)
                                          {
                                              s.depthScale = 0.0;
                                              s.marginOn = true;
                                              s.detect = 1;
                                          }),
                                      false},
                      TransparentCase{"DepthZeroBassAndLookahead", false,
                                      with(
                                          [](MainSettings& s)
                                          {
                                              s.range = 0.0;
                                              s.attack = 1.0;
                                              s.lowLookahead = true;
                                              s.lookaheadLength = 441;
                                          }),
                                      false},
                      TransparentCase{"DepthScaleZeroMask", false,
                                      with(
                                          [](MainSettings& s)
                                          {
                                              s.depthScale = 0.0;
                                              s.mask = true;
                                          }),
                                      false},
                      TransparentCase{"DepthZeroKeyModel", false,
                                      with(
                                          [](MainSettings& s)
                                          {
                                              s.range = 0.0;
                                              s.keyModel = true;
                                              s.detect = 1;
                                              s.marginOn = true;
                                          }),
                                      false},
                      TransparentCase{"DepthScaleZeroMidSideDetection", false,
                                      with(
                                          [](MainSettings& s)
                                          {
                                              s.depthScale = 0.0;
                                              s.detect = 2;
                                          }),
                                      true},
                      TransparentCase{"DepthZeroMidSideMode", true,
                                      with(
                                          [](MainSettings& s)
                                          {
                                              s.range = 0.0;
                                              s.stereoMode = 2;
                                          }),
                                      true}),
    [](const ::testing::TestParamInfo<TransparentCase>& param) { return param.param.name; });

TEST(EngineEndToEnd, ANonFiniteSampleIsTakenAsSilence)
{
    MainSettings s;
    s.depthScale = 0.0;
    EngineHarness h(44100.0, false, s);
    const Signal clean = noise(0.5, 19);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Captures by reference, which holds because the run finishes while the captured locals are
    // still alive. Sample 1000 is bad in both channels, with a NaN on the left and an infinity on
    // the right.
    const Signal spoiled = [&](std::int64_t n)
    {
        if (n == 1000)
            return Stereo{nan, inf};
        return clean(n);
    };
    const auto out = h.run(20000, spoiled, spoiled);
    const auto delay = static_cast<std::size_t>(h.engine.delayNow);
    for (std::size_t i = delay; i < out.size(); ++i)
    {
        const auto n = static_cast<std::int64_t>(i - delay);
        // The bad sample must come out as exact silence at index 1000 plus the delay, and its
        // neighbours must be unaffected.
        const Stereo expected = n == 1000 ? Stereo{} : clean(n);
        ASSERT_EQ(out[i].left, expected.left) << i;
        ASSERT_EQ(out[i].right, expected.right) << i;
    }
    // The key carried the same bad sample. Detector levels feed back into themselves, so a single
    // NaN let in at sample 1000 would still be there at the end.
    for (const double level : h.engine.keyDetectors[0].levels)
        ASSERT_TRUE(std::isfinite(level));
}

TEST(EngineEndToEnd, NonFiniteReadingsCutNothing)
{
    // At a rate of 1 kHz the key model's readings are not finite (its tracker's 600 Hz
    // low-pass lies beyond the Nyquist frequency): such a cut target is no cut, and neither
    // the smoothed cuts nor the bells take it, in any mode that reads them.
    struct Case
    {
        const char* name;
        void (*set)(MainSettings&);
    };
    const Case cases[] = {
        {"threshold", [](MainSettings&) {}},
        {"margin", [](MainSettings& s) { s.marginOn = true; }},
        {"mask", [](MainSettings& s) { s.mask = true; }},
        {"automatic threshold and hold",
         [](MainSettings& s)
         {
             s.autoThresh = true;
             s.holdTime = 20.0;
         }},
        {"stereo with bass lookahead",
         [](MainSettings& s)
         {
             s.detect = 1;
             s.lowLookahead = true;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MainSettings s;
        s.keyModel = true;
        s.threshold = -40.0;
        s.range = 12.0;
        s.windowLo = 20.0;
        // Applied last, so that a case can override the shared values set above; the plain
        // threshold case leaves them as they are.
        c.set(s);
        EngineHarness h(1000.0, false, s);
        const auto out = h.run(20000, noise(0.3, 6), kick(0.8, 1000.0, 500));
        for (const Stereo& o : out)
            ASSERT_TRUE(std::isfinite(o.left) && std::isfinite(o.right));
        for (std::size_t lane = 0; lane < 2; ++lane)
        {
            // The smoothed cuts are checked apart from the gains, because a non-finite value there
            // would persist even if the gains derived from it were limited.
            for (const double cut : h.engine.keyDetectors[lane].cut)
                ASSERT_TRUE(std::isfinite(cut));
            for (const double gain : h.engine.laneGains[lane])
                ASSERT_TRUE(std::isfinite(gain));
        }
    }
}

TEST(EngineEndToEnd, AMonoKeyInTheLeftChannelDucksBothLanesAlike)
{
    EngineHarness h;
    const std::size_t b = h.bandAt(200.0);
    // bandAt returns a padded index, so the band's own frequency is at b - 1. Placing the sine
    // exactly on the band centre keeps the reading from being lowered by falling between two
    // bands.
    h.run(static_cast<std::int64_t>(0.2 * h.rate), noise(0.3, 17),
          leftOnly(sine(h.engine.bandFrequencies[b - 1], 1.0, h.rate)));
    const MainEngine& e = h.engine;
    // Exact equality holds because one detector, fed with the mean of both channels, drives both
    // lanes.
    EXPECT_EQ(e.laneGains[0], e.laneGains[1]);
    EXPECT_LT(e.laneGains[0][b], 0.7);
    // Half the amplitude reaches the single detector.
    EXPECT_NEAR(e.keyReadings[0][b], MainEngine::readingOffset - 6.0206, 0.3);
}

TEST(EngineEndToEnd, KeyModelOnRunsInEveryDetectionMode)
{
    enum class Mode
    {
        threshold,
        margin,
        mask
    };
    for (const int detect : {0, 1, 2})
        for (const Mode mode : {Mode::threshold, Mode::margin, Mode::mask})
        {
            MainSettings s;
            s.keyModel = true;
            s.detect = detect;
            s.marginOn = mode == Mode::margin;
            s.mask = mode == Mode::mask;
            // Takes effect in the threshold and margin runs; Mask sets the hold aside.
            s.holdTime = 20.0;
            s.windowLo = 30.0;
            // The runs with detect 2 also use HD quality, so the key model is tried at both band
            // layouts.
            EngineHarness h(44100.0, detect == 2, s);
            // The minimum is gathered after every evaluated chunk, because the gains may have
            // recovered between kicks by the time the run ends.
            double deepest = 1.0;
            const auto out = h.run(static_cast<std::int64_t>(0.4 * h.rate), noise(0.3, 18),
                                   kick(0.8, h.rate, 8000),
                                   [&]
                                   {
                                       for (const double g : h.engine.laneGains[0])
                                           deepest = std::min(deepest, g);
                                   });
            // Margin takes nothing here: the kick stands far above the noise.
            if (mode != Mode::margin)
            {
                EXPECT_LT(deepest, 0.9) << "detect " << detect;
            }
            for (const Stereo& o : out)
                ASSERT_TRUE(std::isfinite(o.left) && std::isfinite(o.right));
        }
}

} // namespace
} // namespace brisoll::vantrel::enginetest
