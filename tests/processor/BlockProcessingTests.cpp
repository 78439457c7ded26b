/*
 * Renders generated audio through a ProcessorHarness and compares the output with what the delayed
 * input, a second render or a formula predicts. Most cases set parameters, prepare a rate, run
 * buffers and then read the latency, which is the delay that lines input up with output. Parameter
 * changes during a render come from a hook that is given each block's first sample, so switch
 * points have to fall on block starts. Exact comparisons check routing and state; comparisons of
 * the largest sample step check that switches do not click. A harness keeps its engine state from
 * one run to the next, and several cases rely on that.
 */
#include "ProcessorHarness.h"

#include "../common/Music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace brisoll::vantrel::testing
{
namespace
{

constexpr double rate = 44100.0;

/** Expects out == gain × track delayed by `delay`, sample for sample (to float rounding). */
void expectDelayedCopy(const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& track,
                       int delay, float gain, int from = 0, int to = -1)
{
    // A negative `to` stands for the end of the buffer, so callers can check a tail by giving just
    // `from`. An empty range checks nothing and passes.
    to = to < 0 ? out.getNumSamples() : to;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < to; ++i)
        {
            const auto want = gain * delayedSample(track, c, i, delay);
            // The tolerance is absolute up to a magnitude of 1 and relative above it: a wanted 2.0
            // may be off by 2e-6. A failed ASSERT leaves this helper alone, so the calling test
            // goes on.
            ASSERT_NEAR(out.getSample(c, i), want, 1e-6f * std::max(1.0f, std::abs(want)))
                << "channel " << c << " sample " << i;
        }
}

// Range at 0 and Depth at 0 must each take the reduction away on their own, which leaves delay and
// output gain as the whole effect.
TEST(BlockProcessing, WithoutReductionTheTrackPassesDelayedTimesGain)
{
    struct Case
    {
        const char* id;
        float gainDb;
        int block;
    };
    // The gains come to factors of 1, about 1.995 and about 0.251. None of the block sizes divides
    // the 20000 samples evenly.
    const Case cases[] = {{"range", 0.0f, 512}, {"depth", 6.0f, 97}, {"range", -12.0f, 4096}};
    const auto track = noise(2, 20000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        ProcessorHarness host;
        host.set(c.id, 0.0f);
        host.set("output", c.gainDb);
        host.prepare(rate, c.block);
        const auto out = host.run(track, nullptr, c.block);
        expectDelayedCopy(out, track, host->getLatencySamples(), std::pow(10.0f, c.gainDb / 20.0f));
    }
}

// Two hosts get the same noise, one playing the processed sound and one the difference. If Diff is
// the delayed track minus the processed sound, the two add up to the delayed track at each sample.
TEST(BlockProcessing, DiffGivesDelayedMinusProcessedWithoutGain)
{
    const auto track = noise(2, 30000, 0.7f, 3);
    ProcessorHarness wet;
    wet.prepare(rate);
    const auto processed = wet.run(track);

    ProcessorHarness diff;
    diff.set("diff", 1.0f);
    // Set on the Diff host alone: if the 9 dB (a factor of about 2.82) reached the difference
    // signal, the sum below would no longer match the track.
    diff.set("output", 9.0f);
    diff.prepare(rate);
    const auto difference = diff.run(track);

    const int latency = wet->getLatencySamples();
    // Two rendered floats are added here, hence a tolerance wider than that of a single delayed
    // copy.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < track.getNumSamples(); ++i)
            ASSERT_NEAR(processed.getSample(c, i) + difference.getSample(c, i),
                        delayedSample(track, c, i, latency), 2e-6f)
                << i;
}

// Track and key are different noise, so any track left in the output shows as an error. The key
// filters stay at their defaults and must not alter the key.
TEST(BlockProcessing, ScListenPlaysTheFilteredGainedKeyDelayed)
{
    const auto track = noise(2, 8000, 0.5f, 5);
    const auto key = noise(2, 8000, 0.3f, 6);
    const float gain = std::pow(10.0f, 6.0f / 20.0f);
    for (const int detect : {0, 1})
    {
        ProcessorHarness host;
        host.set("sc_listen", 1.0f);
        host.set("sc_gain", 6.0f);
        host.set("detect", static_cast<float>(detect));
        host.prepare(rate);
        const auto out = host.run(track, &key);
        const int latency = host->getLatencySamples();
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const auto left = gain * delayedSample(key, 0, i, latency);
            const auto right = gain * delayedSample(key, 1, i, latency);
            // Detect 0 puts the mean of both key channels on both outputs, Detect 1 keeps them
            // apart. With key samples 0.2 and 0.1 and a gain of 1.995, Detect 0 gives 0.299 on
            // both sides, Detect 1 gives 0.399 and 0.1995.
            const auto wantLeft = detect == 0 ? (left + right) / 2 : left;
            const auto wantRight = detect == 0 ? (left + right) / 2 : right;
            ASSERT_NEAR(out.getSample(0, i), wantLeft, 1e-6f) << "detect " << detect << " at " << i;
            ASSERT_NEAR(out.getSample(1, i), wantRight, 1e-6f)
                << "detect " << detect << " at " << i;
        }
    }
}

TEST(BlockProcessing, SidechainFiltersAtTheirEndsAreOff)
{
    struct Case
    {
        double rate;
        float highPass;
        float lowPass;
        // True where both filters must leave the key unchanged, false where one of them has moved
        // off its end and must be heard.
        bool exact;
    };
    // At 32 kHz the low-pass ends at half the rate, 16 kHz, and a setting above that counts as off
    // too. One step inside either end, 21 Hz or 19 kHz, must already filter.
    const Case cases[] = {
        {44100.0, 20.0f, 20000.0f, true},  {32000.0, 20.0f, 16000.0f, true},
        {32000.0, 20.0f, 17000.0f, true},  {44100.0, 21.0f, 20000.0f, false},
        {44100.0, 20.0f, 19000.0f, false},
    };
    const auto key = noise(2, 6000, 0.4f, 8);
    for (const auto& c : cases)
    {
        ProcessorHarness host;
        host.set("sc_listen", 1.0f);
        host.set("detect", 1.0f);
        host.set("sc_hpf", c.highPass);
        host.set("sc_lpf", c.lowPass);
        host.prepare(c.rate);
        const auto out = host.run(key, &key);
        const int latency = host->getLatencySamples();
        double error = 0.0;
        // Starts at the latency, where the first key sample comes out, and keeps the largest
        // deviation of the left channel.
        for (int i = latency; i < out.getNumSamples(); ++i)
            error =
                std::max(error, std::abs(static_cast<double>(out.getSample(0, i)) -
                                         static_cast<double>(delayedSample(key, 0, i, latency))));
        // The lower bound matters as much as the upper one: filters that never acted would meet
        // every exact case.
        if (c.exact)
            EXPECT_LT(error, 1e-7) << c.rate << " Hz, " << c.highPass << "/" << c.lowPass;
        else
            EXPECT_GT(error, 1e-4) << c.rate << " Hz, " << c.highPass << "/" << c.lowPass;
    }
}

// Which signal keys the engine can't be read from the output directly, so renders that should
// share a key are compared bit for bit.
TEST(BlockProcessing, TheKeyComesFromTheSidechainOrElseTheTrack)
{
    const auto track = noise(2, 20000, 0.5f, 11);
    auto kick = noise(1, 20000, 0.0f);
    // Writes five bursts of 800 samples, starting at 0, 4410, 8820, 13230 and 17640, into a buffer
    // made with amplitude 0. At 0.015 radians a sample the tone is near 105 Hz.
    for (int i = 0; i < 20000; i += 4410)
        for (int j = 0; j < 800 && i + j < 20000; ++j)
            kick.setSample(0, i + j, 0.9f * std::sin(0.015f * static_cast<float>(j)));
    juce::AudioBuffer<float> kickStereo(2, 20000);
    kickStereo.copyFrom(0, 0, kick, 0, 0, 20000);
    kickStereo.copyFrom(1, 0, kick, 0, 0, 20000);

    // `channels` is the width of the sidechain, 0 for none, and `connected` is what the host
    // reports about it. Each render has a fresh host, so no state passes between them.
    const auto render = [&](int channels, const juce::AudioBuffer<float>* key, bool connected)
    {
        ProcessorHarness host;
        host.setSidechainChannels(channels);
        host->setSidechainConnected(connected);
        host.prepare(rate);
        return host.run(track, key);
    };
    // Exact comparison of two channels over the length of `a`; `b` must be at least as long. A NaN
    // on either side counts as a difference.
    const auto equal = [](const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (a.getSample(c, i) != b.getSample(c, i))
                    return false;
        return true;
    };

    const auto mono = render(1, &kick, true);
    EXPECT_TRUE(equal(mono, render(2, &kickStereo, true))) << "a mono key feeds both channels";
    // Without this check the equalities around it would also hold for an engine that ignored its
    // key.
    EXPECT_FALSE(equal(mono, render(0, nullptr, true))) << "the kick must make a difference";

    const auto ownKey = render(0, nullptr, true);
    EXPECT_TRUE(equal(ownKey, render(2, &track, true))) << "without a sidechain the track keys";
    // The kick is present in the buffer here, yet the sidechain is reported as unconnected, so the
    // result must equal the track keying itself.
    EXPECT_TRUE(equal(ownKey, render(2, &kickStereo, false))) << "an unfed sidechain is ignored";
}

// The reference plays the whole track in one run; the other host plays the same track in two,
// bypassed for the first. The second can match the reference only if the engine kept processing
// during the bypass.
TEST(BlockProcessing, BypassPlaysTheDryTrackWhileTheEngineRuns)
{
    const auto track = noise(2, 30000, 0.6f, 13);
    // 32 blocks of 512, the block size of the bypassed run.
    const int switchAt = 16384;

    ProcessorHarness reference;
    reference.prepare(rate);
    const auto wet = reference.run(track);

    for (const bool host : {false, true})
    {
        ProcessorHarness bypassed;
        bypassed.set("sc_listen", 1.0f); // ignored while bypassed
        bypassed.prepare(rate);
        juce::AudioBuffer<float> first(2, switchAt);
        for (int c = 0; c < 2; ++c)
            first.copyFrom(c, 0, track, c, 0, switchAt);
        // One pass uses the plug-in's own bypass parameter, the other the host's bypass, passed as
        // the last argument of `run`. Both must give the same dry sound at the same latency.
        if (!host)
            bypassed.set("bypass", 1.0f);
        const auto dry = bypassed.run(first, nullptr, 512, {}, host);
        expectDelayedCopy(dry, track, bypassed->getLatencySamples(), 1.0f);

        // Back on: the engine never stopped, so the output joins the reference exactly.
        bypassed.set("bypass", 0.0f);
        // Has to be cleared along with the bypass: from here on it would take effect and replace
        // the processed sound with the key.
        bypassed.set("sc_listen", 0.0f);
        juce::AudioBuffer<float> rest(2, track.getNumSamples() - switchAt);
        for (int c = 0; c < 2; ++c)
            rest.copyFrom(c, 0, track, c, switchAt, rest.getNumSamples());
        const auto after = bypassed.run(rest);
        // Compared from the very first sample after the bypass, so returning may not add a fade of
        // its own.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < rest.getNumSamples(); ++i)
                ASSERT_EQ(after.getSample(c, i), wet.getSample(c, switchAt + i))
                    << (host ? "host bypass" : "parameter") << " at " << i;
    }
}

// With Range at 0 the output is the bare dry path, so the blend between the old and the new delay
// can be predicted sample by sample.
TEST(BlockProcessing, LookaheadSlidesTheDryPathWithACrossfade)
{
    constexpr double fast = 48000.0;
    // A sawtooth with a period of 1000 samples: delays 480 samples apart read values 0.48 or 0.52
    // apart, so a wrong blend or delay stands out clearly.
    juce::AudioBuffer<float> ramp(2, 24000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < ramp.getNumSamples(); ++i)
            ramp.setSample(c, i, static_cast<float>(i % 1000) / 1000.0f - 0.5f);

    ProcessorHarness host;
    host.set("range", 0.0f);
    host.prepare(fast);
    const int before = host->getLatencySamples();
    // 24 blocks of 512. The hook compares for equality with a block's first sample, so a value off
    // the block grid would never switch.
    const int switchAt = 12288;
    const auto out = host.run(ramp, nullptr, 512,
                              [&](int first)
                              {
                                  if (first == switchAt)
                                      host.set("lookahead", 3.0f);
                              });
    const int after = host->getLatencySamples();
    // The move adds 480 samples, 10 ms at 48 kHz. The cross-fade checked below happens to last as
    // long.
    EXPECT_EQ(after, before + 480);

    expectDelayedCopy(out, ramp, before, 1.0f, 0, switchAt);
    for (int j = 0; j < 480; ++j)
    {
        const int i = switchAt + j;
        // The weight starts at 0, so the switch sample itself is still all old delay; at j = 240
        // both delays count half, and from j = 480 the new one plays alone.
        const float a = static_cast<float>(j) / 480.0f;
        const float want =
            delayedSample(ramp, 0, i, before) +
            a * (delayedSample(ramp, 0, i, after) - delayedSample(ramp, 0, i, before));
        ASSERT_NEAR(out.getSample(0, i), want, 1e-5f) << "cross-fade sample " << j;
    }
    expectDelayedCopy(out, ramp, after, 1.0f, switchAt + 480);
}

/** Largest sample-to-sample step of either channel over [from, to). */
float largestStep(const juce::AudioBuffer<float>& out, int from, int to)
{
    float largest = 0.0f;
    // The step into `from` is counted too, so a window that begins at a switch includes the jump
    // across it. Sample 0 has no predecessor, hence the lower limit of 1.
    for (int c = 0; c < 2; ++c)
        for (int i = std::max(from, 1); i < to; ++i)
            largest = std::max(largest, std::abs(out.getSample(c, i) - out.getSample(c, i - 1)));
    return largest;
}

// The test parameter is the sample rate in Hz.
class LookaheadSwitch : public ::testing::TestWithParam<double>
{
};

// One long render holds a phase for each of the 12 ordered pairs of Lookahead settings, once
// playing and once bypassed. Each switch is judged against the steady sound just before it.
TEST_P(LookaheadSwitch, EveryTransitionFadesWithoutAStep)
{
    const double switchRate = GetParam();
    // Rounds a time up to whole blocks of 512, because the hook can act at block starts alone. At
    // 44.1 kHz the 0.1 s become 9 blocks or 4608 samples, and a phase of 9 + 2 + 3 blocks has
    // 7168.
    const auto blocks = [&](double seconds)
    { return 512 * static_cast<int>(std::ceil(seconds * switchRate / 512.0)); };
    const int settle = blocks(0.1);
    // At least two periods of the 100 Hz sine, so the steepest part of the wave falls inside the
    // window.
    const int steady = blocks(0.02);
    const int watch = blocks(0.03);
    const int phase = settle + steady + watch;

    // Each phase goes to `from`, settles, plays steadily, then switches to `to`.
    std::vector<std::pair<int, int>> pairs;
    for (int from = 0; from < 4; ++from)
        for (int to = 0; to < 4; ++to)
            if (from != to)
                pairs.emplace_back(from, to);
    const int length = phase * static_cast<int>(pairs.size());
    juce::AudioBuffer<float> sine(2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            sine.setSample(c, i,
                           0.3f * static_cast<float>(
                                      std::sin(2.0 * std::numbers::pi * 100.0 * i / switchRate)));

    for (const bool bypass : {false, true})
    {
        ProcessorHarness host;
        host.set("bypass", bypass ? 1.0f : 0.0f);
        host.prepare(switchRate);
        const auto out = host.run(sine, nullptr, 512,
                                  [&](int first)
                                  {
                                      const auto [from, to] =
                                          pairs[static_cast<size_t>(first / phase)];
                                      // Going to `from` may itself be a switch away from the
                                      // previous phase's `to`. Its fade is not measured: the
                                      // settling time lets it pass first.
                                      if (first % phase == 0)
                                          host.set("lookahead", static_cast<float>(from));
                                      if (first % phase == settle + steady)
                                          host.set("lookahead", static_cast<float>(to));
                                  });
        for (size_t p = 0; p < pairs.size(); ++p)
        {
            const int start = static_cast<int>(p) * phase + settle;
            const float playing = largestStep(out, start, start + steady);
            const float switching = largestStep(out, start + steady, start + steady + watch);
            // With a silent output both steps would be 0 and the comparison below would pass.
            EXPECT_GT(playing, 0.0f);
            // At 44.1 kHz the sine's own steps reach about 0.0043, so the limit is around 0.0085
            // where it plays unreduced. A jump of 0.1 would exceed that many times over.
            EXPECT_LE(switching, 2.0f * playing) << (bypass ? "bypassed, " : "") << "Lookahead "
                                                 << pairs[p].first << " to " << pairs[p].second;
        }
    }
}

// The windows scale with the rate: settling takes 9 blocks at 44.1 kHz and 38 at 192 kHz.
INSTANTIATE_TEST_SUITE_P(BlockProcessing, LookaheadSwitch,
                         ::testing::Values(44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0));

/** The longest run of exact zeros in channel 0 over [from, to). */
int longestSilence(const juce::AudioBuffer<float>& out, int from, int to)
{
    int longest = 0;
    // Any sample other than zero resets the run, so 0, 0, 0.1, 0, 0, 0 gives 3. Single zeros that
    // occur in the material by chance hardly matter.
    for (int i = from, run = 0; i < to; ++i)
    {
        run = out.getSample(0, i) == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Range at 0 makes the output a plain delayed copy on both sides of the switch, so the fade-out,
// the silence and the fade-in can each be located and bounded.
TEST(BlockProcessing, QualityAndMaskSwitchesRestartThroughAFade)
{
    const auto track = noise(2, 30000, 0.5f, 17);
    // 5 ms, which is 220.5 samples here and rounds to 221.
    const int fade = static_cast<int>(std::lround(rate * 0.005));
    for (const char* id : {"mode", "mask"})
    {
        SCOPED_TRACE(id);
        ProcessorHarness host;
        host.set("range", 0.0f);
        host.set("margin_on", 1.0f); // so that Mask changes the latency
        host.prepare(rate);
        const int before = host->getLatencySamples();
        const int switchAt = 10240;
        const auto out = host.run(track, nullptr, 512,
                                  [&](int first)
                                  {
                                      if (first == switchAt)
                                          host.set(id, 1.0f);
                                  });
        const int after = host->getLatencySamples();
        // If the latency stayed the same, the old and the new delay could not be told apart below.
        ASSERT_NE(before, after);

        // The old sound only grows quieter, then the output is silent while the engine taking
        // over catches up: a third of the new latency where it was all of it.
        expectDelayedCopy(out, track, before, 1.0f, 0, switchAt);
        // Only the magnitude is bounded, not the curve of the fade: no sample may be louder than
        // the old sound at that point.
        for (int i = switchAt; i < switchAt + fade; ++i)
            ASSERT_LE(std::abs(out.getSample(0, i)), std::abs(delayedSample(track, 0, i, before)))
                << i;
        // The window is long enough for the fade-out and the whole silence. For a new latency of
        // 3000 samples the run of zeros must last from 999 to 1002.
        const int silence = longestSilence(out, switchAt, switchAt + after + 2 * fade);
        EXPECT_GE(silence, after / 3 - 1);
        EXPECT_LE(silence, after / 3 + 2);

        // Then the new sound fades in and plays on exactly.
        const int restarted = switchAt + fade + silence;
        // The start is worked out from the measured silence, which is taken to begin where the
        // fade-out ends.
        for (int i = restarted; i < restarted + fade; ++i)
            ASSERT_LE(std::abs(out.getSample(0, i)), std::abs(delayedSample(track, 0, i, after)))
                << i;
        expectDelayedCopy(out, track, after, 1.0f, restarted + fade + 2);
    }
}

TEST(BlockProcessing, QualitySwitchesFadeWithoutAStep)
{
    // Each Quality switch, there and back, is watched from its block for 40 ms, against the
    // largest step either Quality gives over the same stretch without a switch.
    const int length = static_cast<int>(3.2 * rate);
    const auto [track, key] = music(length, rate);
    const int watch = static_cast<int>(0.04 * rate);
    // A steady step of 0.1 allows one of 0.125 around the switch.
    constexpr float bound = 1.25f;

    // One way of listening to the switch: the parameters that set it up, and the block patterns to
    // render it with.
    struct Path
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        std::vector<std::vector<int>> blockings;
    };
    const std::vector<std::vector<int>> everyBlocking{
        {1}, {64}, {512}, {4096}, {65536}, {300, 1, 4096, 7, 64, 2000, 13}};
    const std::vector<std::vector<int>> someBlockings{{512}, {300, 1, 4096, 7, 64, 2000, 13}};
    const Path paths[] = {
        {"ducking", {}, everyBlocking},
        {"Mix 50 %", {{"mix", 0.5f}}, someBlockings},
        {"Bypass", {{"bypass", 1.0f}}, someBlockings},
        {"Diff", {{"diff", 1.0f}}, someBlockings},
    };
    for (const auto& path : paths)
    {
        SCOPED_TRACE(path.name);
        // The host is passed in rather than made here, since the hook must change the parameter on
        // the very host that is rendering.
        const auto render = [&](bool hd, const std::vector<int>& blocking,
                                const ProcessorHarness::BlockHook& hook, ProcessorHarness& host)
        {
            host.setSidechainChannels(1);
            for (const auto& [id, value] : path.settings)
                host.set(id, value);
            host.set("mode", hd ? 1.0f : 0.0f);
            // Prepared for 512 even where the blocks are as large as 65536, so blocks longer than
            // announced are covered too.
            host.prepare(rate, 512);
            return host.run(track, &key, blocking, hook);
        };
        ProcessorHarness normalHost;
        ProcessorHarness hdHost;
        // Rendered once per path in blocks of 512 and used as the yardstick for all its block
        // patterns.
        const auto normal = render(false, {512}, {}, normalHost);
        const auto hd = render(true, {512}, {}, hdHost);

        for (const auto& blocking : path.blockings)
        {
            SCOPED_TRACE("blocks of " + std::to_string(blocking.front()) +
                         (blocking.size() > 1 ? " and others" : ""));
            // Automation lands at the first block that starts at or after each time.
            std::vector<int> switches;
            ProcessorHarness host;
            const auto out = render(
                false, blocking,
                [&](int first)
                {
                    // The switches are due at samples 47040 and 94080 of 141120. Blocks of 65536
                    // start at 0, 65536 and 131072, so they land on the last two; a render no
                    // longer than 131072 would miss the second.
                    const int due = switches.empty() ? length / 3 : 2 * length / 3;
                    if (switches.size() < 2 && first >= due)
                    {
                        switches.push_back(first);
                        host.set("mode", switches.size() == 1 ? 1.0f : 0.0f);
                    }
                },
                host);
            // A switch that never happened would otherwise leave nothing to watch, and the test
            // would pass.
            ASSERT_EQ(switches.size(), 2u);
            for (const int at : switches)
            {
                const int to = std::min(length, at + watch);
                // The music itself steps more in some places than in others, so the limit comes
                // from the same stretch, and from whichever Quality steps more there.
                const float steady =
                    std::max(largestStep(normal, at - 1, to), largestStep(hd, at - 1, to));
                const float switching = largestStep(out, at - 1, to);
                EXPECT_GT(steady, 0.0f);
                EXPECT_LE(switching, bound * steady)
                    << "switch at " << at << ": " << switching / steady << " times";
            }
        }
    }
}

TEST(BlockProcessing, ASwitchDuringAHandoverFadesFromWhereItStands)
{
    // Switched back while the old sound fades out, again while the engine taking over catches
    // up in silence, and again while the new sound fades in.
    const int length = static_cast<int>(0.8 * rate);
    const auto [track, key] = music(length, rate);
    const int first = 16384;
    // All are multiples of the 64-sample block, as the hook tests for equality. With a fade-out of
    // 221 samples, +128 falls inside it and +448 after it. The mode goes 1, 0, 1, 0, ending where
    // it began.
    const std::vector<int> switches{first, first + 128, first + 448, first + 1152};
    const auto render = [&](bool hd, bool switching)
    {
        ProcessorHarness host;
        host.setSidechainChannels(1);
        host.set("mode", hd ? 1.0f : 0.0f);
        host.prepare(rate, 64);
        return host.run(track, &key, 64,
                        [&](int start)
                        {
                            // With `switching` false the loop does nothing, which gives the two
                            // steady renders.
                            for (size_t n = 0; switching && n < switches.size(); ++n)
                                if (start == switches[n])
                                    host.set("mode", n % 2 == 0 ? 1.0f : 0.0f);
                        });
    };
    // 60 ms after the first switch, at sample 19030, which leaves 1494 samples for the last
    // handover to finish.
    const int to = first + static_cast<int>(0.06 * rate);
    const float steady = std::max(largestStep(render(false, false), first - 1, to),
                                  largestStep(render(true, false), first - 1, to));
    const auto out = render(false, true);
    EXPECT_LE(largestStep(out, first - 1, to), 1.25f * steady);
    // And it plays on after the last one.
    EXPECT_EQ(longestSilence(out, to, length), 0);
}

// Feeds sound, then silence that stops just short of the resting point, then more silence, then a
// click, all to one host whose state carries over.
TEST(BlockProcessing, SilenceRestsTheEngineAndSoundWakesIt)
{
    ProcessorHarness host;
    host.prepare(rate);
    const int latency = host->getLatencySamples();
    const auto sound = noise(2, 8192, 0.5f, 19);
    host.run(sound);
    EXPECT_FALSE(host->isResting());

    // After the sound has passed through, 10 ms of hold-off... none here: the output must stay
    // silent for 50 ms and the input for the latency.
    const int needed = static_cast<int>(std::round(rate * 0.05)) + latency;
    // One block of 64 short of the time needed. For a latency of 1000 that is 3141 of 3205
    // samples, so resting by now would be too soon.
    juce::AudioBuffer<float> silence(2, needed - 64);
    silence.clear();
    host.run(silence, nullptr, 64);
    EXPECT_FALSE(host->isResting()) << "rested too early";
    juce::AudioBuffer<float> more(2, 4096);
    more.clear();
    const auto quietOut = host.run(more, nullptr, 64);
    EXPECT_TRUE(host->isResting());
    for (int i = 0; i < more.getNumSamples(); ++i)
        ASSERT_EQ(quietOut.getSample(0, i), 0.0f);

    juce::AudioBuffer<float> click(2, 512);
    click.clear();
    // A single sample in one channel, in the middle of a block, must be enough to wake the engine
    // within that same block.
    click.setSample(0, 100, 0.5f);
    host.run(click, nullptr, 512);
    EXPECT_FALSE(host->isResting());
}

TEST(BlockProcessing, MixAndGainRampOver32SamplesAt44k)
{
    juce::AudioBuffer<float> dc(2, 14000);
    // A constant input makes each output sample a direct reading of the gain at that moment.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(dc.getWritePointer(c), 0.25f, dc.getNumSamples());

    // With no reduction the engine's output equals the delayed track, so the output
    // reads 0.25 · (mix · gain + 1 − mix).
    ProcessorHarness host;
    host.set("range", 0.0f);
    host.set("output", 6.0f);
    host.prepare(rate);
    const int mixAt = 6144;
    // Mix returns to 1 well before the gain moves, so the two ramps never overlap.
    const int mixBackAt = 7680;
    const int gainAt = 9216;
    const auto out = host.run(dc, nullptr, 512,
                              [&](int first)
                              {
                                  if (first == mixAt)
                                      host.set("mix", 0.0f);
                                  if (first == mixBackAt)
                                      host.set("mix", 1.0f);
                                  if (first == gainAt)
                                      host.set("output", 0.0f);
                              });
    const double loud = std::pow(10.0, 6.0 / 20.0);
    for (int j = 0; j < 40; ++j)
    {
        // The first sample after the change has already moved by 1/32, and j = 31 reaches the
        // target. The samples up to 39 check that it stays there.
        const double ramp = j < 31 ? (j + 1) / 32.0 : 1.0;
        // At j = 15 Mix stands at 0.5, so 0.25 × (0.5 × 1.995 + 0.5) gives about 0.374.
        const double mix = 1.0 - ramp;
        EXPECT_NEAR(out.getSample(0, mixAt + j), 0.25 * (mix * loud + 1.0 - mix), 1e-5)
            << "mix ramp sample " << j;
        // The gain moves evenly in decibels, not in amplitude: halfway it is 3 dB, which gives
        // about 0.353, where an even amplitude ramp would give 0.374.
        const double gainDb = 6.0 - 6.0 * ramp;
        EXPECT_NEAR(out.getSample(1, gainAt + j), 0.25 * std::pow(10.0, gainDb / 20.0), 1e-5)
            << "gain ramp sample " << j;
    }
}

TEST(BlockProcessing, NonFiniteInputIsTakenAsSilence)
{
    // One bad sample from upstream must not poison the filters' states for good: the output
    // is what the same material with zeros in its place gives, finite throughout.
    auto track = noise(2, 30000, 0.5f, 21);
    auto key = noise(2, 30000, 0.0f);
    for (int i = 0; i < 30000; i += 4410)
        for (int j = 0; j < 900 && i + j < 30000; ++j)
            for (int c = 0; c < 2; ++c)
                key.setSample(c, i + j, 0.9f * std::sin(0.02f * static_cast<float>(j)));
    // Copied before the bad values go in, so the two pairs differ at those positions alone.
    auto clean = track;
    auto cleanKey = key;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (int n = 0; n < 3; ++n)
    {
        // Track positions are 5000, 8000 and 11000, in alternating channels; the key is hit 7
        // samples later in the other channel. The first bad key sample falls within a kick, the
        // other two between kicks.
        const int at = 5000 + 3000 * n;
        track.setSample(n % 2, at, bad[n]);
        key.setSample((n + 1) % 2, at + 7, bad[n]);
        clean.setSample(n % 2, at, 0.0f);
        cleanKey.setSample((n + 1) % 2, at + 7, 0.0f);
    }

    const auto render = [](const juce::AudioBuffer<float>& t, const juce::AudioBuffer<float>& k)
    {
        ProcessorHarness host;
        // Both filters are moved off their ends so that they really run; filters that are off
        // would have no state for a bad sample to spoil.
        host.set("sc_hpf", 40.0f);
        host.set("sc_lpf", 8000.0f);
        host.prepare(rate);
        return host.run(t, &k);
    };
    const auto dirty = render(track, key);
    const auto expected = render(clean, cleanKey);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 30000; ++i)
        {
            // Needed besides the equality, which two equal infinities would satisfy.
            ASSERT_TRUE(std::isfinite(dirty.getSample(c, i))) << i;
            ASSERT_EQ(dirty.getSample(c, i), expected.getSample(c, i)) << i;
        }
}

// One fresh host for each parameter id, with just that parameter set to NaN, must match an
// untouched host bit for bit.
TEST(BlockProcessing, ANonFiniteParameterValueReadsAsItsDefault)
{
    const auto track = noise(2, 8192, 0.5f, 4);
    const auto key = noise(2, 8192, 0.8f, 5);
    ProcessorHarness reference;
    reference.prepare(rate);
    const auto expected = reference.run(track, &key);

    // A host may hand any parameter a NaN normalised value, which the framework passes on.
    for (const auto id : parameters::ids)
    {
        // The length is passed along because the id is a pointer and a size, so the conversion
        // need not count on a terminating zero.
        const auto name = juce::String::fromUTF8(id.data(), static_cast<int>(id.size()));
        SCOPED_TRACE(name);
        ProcessorHarness host;
        host.parameter(name).setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
        host.prepare(rate);
        const auto out = host.run(track, &key);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ(out.getSample(c, i), expected.getSample(c, i)) << "sample " << i;
    }
}

// Calls processBlock directly with four channels and no samples. A parameter change must still be
// picked up and the latency updated.
TEST(BlockProcessing, EmptyBlocksRunThePrologue)
{
    ProcessorHarness host;
    host.prepare(rate);
    juce::AudioBuffer<float> empty(4, 0);
    juce::MidiBuffer midi;
    // Changed after preparing, so the latency worked out there no longer fits.
    host.set("lookahead", 2.0f);
    host->processBlock(empty, midi);
    // The expected value is the engine's own alignment plus the samples of Lookahead setting 2.
    EXPECT_EQ(host->getLatencySamples(),
              MainEngine::alignmentAt(rate, false, false) + host->lookaheadSamples(2));
}

} // namespace
} // namespace brisoll::vantrel::testing
