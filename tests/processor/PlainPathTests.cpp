#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

// The audio path filters the track in spans with the bells staggered and the detectors four
// bands to a vector; the plain path runs the engine one sample at a time through the one-bell
// recursion. Both must give the same output bit for bit, in every mode, under automation,
// resting and waking, at block sizes that split spans anywhere.

namespace brisoll::vantrel::testing
{
namespace
{

struct Modes
{
    const char* name;
    int quality;    // "mode": 0 Normal, 1 HD
    int detect;     // 0 Mono, 1 Stereo, 2 Mid-Side
    int keyModel;   // 0 Off, 1 On
    int processing; // "stereo_mode": 0 Stereo, 1 Mid-Side
    int margin;
    int mask;
};

const Modes modeTable[] = {
    {"Normal_Mono_KeyOff", 0, 0, 0, 0, 0, 0},
    {"Normal_Mono_KeyOn", 0, 0, 1, 0, 0, 0},
    {"Normal_Stereo_KeyOff", 0, 1, 0, 0, 0, 0},
    {"Normal_Stereo_KeyOn", 0, 1, 1, 1, 0, 0},
    {"Normal_MidSide_KeyOff", 0, 2, 0, 1, 0, 0},
    {"Normal_MidSide_KeyOn", 0, 2, 1, 0, 0, 0},
    {"Normal_Margin", 0, 0, 1, 0, 1, 0},
    {"Normal_Mask", 0, 1, 1, 0, 0, 1},
    {"HD_Mono_KeyOff", 1, 0, 0, 1, 0, 0},
    {"HD_Mono_KeyOn", 1, 0, 1, 0, 0, 0},
    {"HD_Stereo_KeyOff", 1, 1, 0, 0, 0, 0},
    {"HD_Stereo_KeyOn", 1, 1, 1, 0, 0, 0},
    {"HD_MidSide_KeyOff", 1, 2, 0, 0, 0, 0},
    {"HD_MidSide_KeyOn", 1, 2, 1, 1, 0, 0},
    {"HD_Margin", 1, 1, 1, 0, 1, 0},
    {"HD_Mask", 1, 0, 1, 1, 0, 1},
};

constexpr double rate = 48000.0;
constexpr double seconds = 3.0;

/** Parameters automated at random: all but the ones that fix the modes under test. */
const char* const automated[] = {
    "threshold",   "range",         "attack",         "release",
    "window_lo",   "window_hi",     "depth",          "mix",
    "sc_gain",     "sc_hpf",        "sc_lpf",         "knee",
    "trans_ms",    "balance",       "output",         "detector_release",
    "stereo_link", "lookahead",     "trans_hold",     "auto_thresh",
    "curve",       "bio",           "route",          "margin",
    "time_tilt",   "auto_offset",   "auto_return",    "lo_slope",
    "hi_slope",    "low_lookahead", "stereo_balance", "timing_curve",
    "diff"};

/** Kicks on the key; a bass line with noise on the track; a silent gap every two seconds so
    that the engine rests and wakes. */
void fill(juce::AudioBuffer<float>& block, int start, juce::Random& random)
{
    constexpr double pi = juce::MathConstants<double>::pi;
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const double t = (start + i) / rate;
        const bool gap = std::fmod(t, 2.0) > 1.6;
        const double beat = std::fmod(t, 0.5);
        const double kick = 0.9 * std::exp(-beat / 0.12) *
                            std::sin(2.0 * pi * (50.0 + 90.0 * std::exp(-beat / 0.03)) * beat);
        const double bass = 0.3 * std::sin(2.0 * pi * (55.0 + 27.5 * std::floor(t * 2.0)) * t);
        for (int c = 0; c < 2; ++c)
        {
            const double hiss = 0.05 * (2.0 * random.nextDouble() - 1.0);
            block.setSample(c, i, gap ? 0.0f : static_cast<float>(bass + hiss));
            block.setSample(2 + c, i, gap ? 0.0f : static_cast<float>(kick * (c == 0 ? 1.0 : 0.8)));
        }
    }
}

class PlainPath : public ::testing::TestWithParam<Modes>
{
};

TEST_P(PlainPath, AudioPathMatchesThePlainEngineBitForBit)
{
    const Modes& modes = GetParam();
    ProcessorHarness fast;
    ProcessorHarness plain;
    plain->setPlainEngineCalls(true);
    for (auto* host : {&fast, &plain})
    {
        host->set("mode", static_cast<float>(modes.quality));
        host->set("detect", static_cast<float>(modes.detect));
        host->set("key_model", static_cast<float>(modes.keyModel));
        host->set("stereo_mode", static_cast<float>(modes.processing));
        host->set("margin_on", static_cast<float>(modes.margin));
        host->set("mask", static_cast<float>(modes.mask));
        host->set("range", 24.0f);
        host->set("threshold", -36.0f);
        host->prepare(rate, 512);
    }

    const juce::int64 seed = 7001 + juce::String(modes.name).hashCode() % 1000;
    juce::Random material(seed);
    juce::Random automation(seed * 31);
    juce::Random sizes(seed * 17);
    juce::AudioBuffer<float> in(4, 700);
    juce::AudioBuffer<float> a(4, 700);
    juce::AudioBuffer<float> b(4, 700);
    juce::MidiBuffer midi;
    const auto total = static_cast<int>(seconds * rate);
    for (int start = 0; start < total;)
    {
        const int count = std::min(total - start, 1 + sizes.nextInt(700));
        in.setSize(4, count, false, false, true);
        fill(in, start, material);
        if (automation.nextInt(4) == 0)
            for (int n = 1 + automation.nextInt(3); n-- > 0;)
            {
                const char* id =
                    automated[automation.nextInt(static_cast<int>(std::size(automated)))];
                const int pick = automation.nextInt(6);
                const float value = pick == 0 ? 0.0f : pick == 1 ? 1.0f : automation.nextFloat();
                fast.parameter(id).setValueNotifyingHost(value);
                plain.parameter(id).setValueNotifyingHost(value);
            }
        a.makeCopyOf(in, true);
        b.makeCopyOf(in, true);
        fast->processBlock(a, midi);
        plain->processBlock(b, midi);
        for (int c = 0; c < 2; ++c)
        {
            const float* x = a.getReadPointer(c);
            const float* y = b.getReadPointer(c);
            if (std::memcmp(x, y, sizeof(float) * static_cast<size_t>(count)) != 0)
            {
                int k = 0;
                while (x[k] == y[k] || (std::isnan(x[k]) && std::isnan(y[k])))
                    ++k;
                FAIL() << "seed " << seed << ": channel " << c << " differs at sample " << start + k
                       << ": " << x[k] << " vs " << y[k];
            }
        }
        start += count;
    }
    EXPECT_EQ(fast->reportedLatency(), plain->reportedLatency());
}

INSTANTIATE_TEST_SUITE_P(EveryMode, PlainPath, ::testing::ValuesIn(modeTable),
                         [](const ::testing::TestParamInfo<Modes>& param)
                         { return std::string(param.param.name); });

} // namespace
} // namespace brisoll::vantrel::testing
