#include "../processor/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

// What strict validators and real hosts do to a plug-in: every rate and block pattern, random
// automation of every parameter, re-preparation, concurrent instances. Every case checks the
// output, not only that nothing crashed. VANTREL_HOSTILE_SECONDS sets the audio per
// configuration (default short, for CI); a failure prints the seed that replays it.

namespace brisoll::vantrel::testing
{
namespace
{

double secondsPerConfiguration()
{
    if (const char* text = std::getenv("VANTREL_HOSTILE_SECONDS"))
        if (const double seconds = std::atof(text); seconds > 0.0)
            return seconds;
    return 0.25;
}

/** The host's block pattern: fixed sizes, sizes that vary, or more than announced. */
struct BlockPattern
{
    const char* name;
    int announced;
    int fixed; // 0: varying
};

const BlockPattern blockPatterns[] = {
    {"1", 1, 1},
    {"13", 13, 13},
    {"64", 64, 64},
    {"512", 512, 512},
    {"4096", 4096, 4096},
    {"varying", 512, 0},
    {"larger than announced", 256, 1500},
};

/** Random plain values over every parameter, range ends included. */
void randomise(ProcessorHarness& host, juce::Random& random, int changes)
{
    const auto& list = host->getParameters();
    for (int n = 0; n < changes; ++n)
    {
        auto* parameter = list.getUnchecked(random.nextInt(list.size()));
        const auto pick = random.nextInt(8);
        const float value = pick == 0 ? 0.0f : pick == 1 ? 1.0f : random.nextFloat();
        parameter->setValueNotifyingHost(value);
    }
}

/** Noise, kicks, tones, silence and full-scale runs, changing every few hundred ms. */
void fill(juce::AudioBuffer<float>& block, juce::Random& random, juce::int64 start, double rate)
{
    const auto section = static_cast<int>((start / static_cast<juce::int64>(rate * 0.3)) % 5);
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto t = static_cast<double>(start + i) / rate;
            float x = 0.0f;
            switch (section)
            {
            case 0:
                x = 0.5f * (2.0f * random.nextFloat() - 1.0f);
                break;
            case 1:
                x = static_cast<float>(0.9 * std::exp(-std::fmod(t, 0.25) / 0.05) *
                                       std::sin(2.0 * juce::MathConstants<double>::pi * 70.0 * t));
                break;
            case 2:
                x = static_cast<float>(
                    0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * (110.0 + 20.0 * c) * t));
                break;
            case 3:
                x = 0.0f;
                break;
            default:
                x = (i % 2 == 0) ? 1.0f : -1.0f;
                break;
            }
            block.setSample(c, i, x);
        }
}

void expectClean(const juce::AudioBuffer<float>& block, int count, const juce::String& where)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < count; ++i)
        {
            const float x = block.getSample(c, i);
            ASSERT_TRUE(std::isfinite(x)) << where << ", channel " << c << ", sample " << i;
            ASSERT_NE(std::fpclassify(x), FP_SUBNORMAL)
                << where << ", channel " << c << ", sample " << i;
        }
}

class EveryRate : public ::testing::TestWithParam<double>
{
};

TEST_P(EveryRate, EveryBlockPatternUnderRandomAutomationStaysFinite)
{
    const double rate = GetParam();
    const auto seconds = secondsPerConfiguration();
    for (const auto& pattern : blockPatterns)
    {
        const auto seed =
            static_cast<juce::int64>(rate) * 31 + pattern.announced * 7 + pattern.fixed;
        SCOPED_TRACE(juce::String("rate ") + juce::String(rate) + ", blocks " + pattern.name +
                     ", seed " + juce::String(seed));
        juce::Random random(seed);
        ProcessorHarness host;
        host.prepare(rate, pattern.announced);

        juce::AudioBuffer<float> block(4, 4096);
        juce::MidiBuffer midi;
        const auto total = static_cast<juce::int64>(seconds * rate);
        for (juce::int64 start = 0; start < total;)
        {
            const int size = pattern.fixed > 0 ? pattern.fixed : 1 + random.nextInt(2048);
            block.setSize(4, size, false, false, true);
            fill(block, random, start, rate);
            // Up to ten changes per 32 samples, as dense automation would deliver them.
            randomise(host, random, random.nextInt(1 + 10 * std::max(1, size / 32)));
            host->processBlock(block, midi);
            expectClean(block, size, "block at " + juce::String(start));
            if (HasFatalFailure())
                return;
            start += size;
        }
    }
}

std::string rateName(const ::testing::TestParamInfo<double>& rate)
{
    return std::to_string(static_cast<int>(rate.param));
}

INSTANTIATE_TEST_SUITE_P(Rates, EveryRate,
                         ::testing::Values(22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0,
                                           176400.0, 192000.0),
                         rateName);

TEST(HostileHost, PreparesAgainWithoutReleaseAndAfterIt)
{
    ProcessorHarness host;
    const auto sound = noise(2, 4096, 0.5f, 3);
    for (const double rate : {44100.0, 96000.0, 44100.0})
    {
        host.prepare(rate);
        const auto out = host.run(sound);
        expectClean(out, out.getNumSamples(), "after prepare at " + juce::String(rate));
    }
    for (int i = 0; i < 3; ++i)
    {
        host->releaseResources();
        host.prepare(48000.0);
        EXPECT_EQ(host->getLatencySamples(), MainEngine::alignmentAt(48000.0, false, false));
    }
    const auto out = host.run(sound);
    expectClean(out, out.getNumSamples(), "after release and prepare");
}

TEST(HostileHost, InstancesOnOtherThreadsShareNothingMutable)
{
    // The same material through two instances gives the same output, whatever the other
    // instance does meanwhile on another thread.
    const auto track = noise(2, 40000, 0.5f, 5);
    const auto key = noise(2, 40000, 0.7f, 6);
    ProcessorHarness reference;
    reference.prepare(44100.0);
    const auto expected = reference.run(track, &key);

    ProcessorHarness first;
    first.prepare(44100.0);
    std::thread other(
        [&]
        {
            for (int round = 0; round < 3; ++round)
            {
                ProcessorHarness second;
                second.set("mode", 1.0f);
                second.set("detect", static_cast<float>(round % 3));
                second.prepare(round == 1 ? 96000.0 : 44100.0);
                second.run(noise(2, 20000, 0.8f, 10 + round), &key);
            }
        });
    const auto out = first.run(track, &key);
    other.join();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < track.getNumSamples(); ++i)
            ASSERT_EQ(out.getSample(c, i), expected.getSample(c, i)) << i;
}

TEST(HostileHost, SidechainSwitchedBetweenBlocks)
{
    ProcessorHarness host;
    host.prepare(48000.0);
    const auto track = noise(2, 2048, 0.5f, 7);
    const auto key = noise(2, 2048, 0.9f, 8);
    for (const int channels : {2, 0, 1, 2, 0})
    {
        host.setSidechainChannels(channels);
        const auto out = host.run(track, &key);
        expectClean(out, out.getNumSamples(), "sidechain of " + juce::String(channels));
    }
}

TEST(HostileHost, ParameterTextRoundTripsAsTheHostSeesIt)
{
    ProcessorHarness host;
    for (auto* parameter : host->getParameters())
    {
        SCOPED_TRACE(parameter->getName(64));
        for (const float value : {0.0f, 0.1f, 0.25f, 0.5f, 0.77f, 1.0f})
        {
            const auto text = parameter->getText(value, 1024);
            const auto back = parameter->getValueForText(text);
            EXPECT_EQ(parameter->getText(back, 1024), text) << value;
        }
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
