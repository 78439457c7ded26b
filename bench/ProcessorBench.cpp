// Figures for the whole processor as a host runs it: 48 kHz, stereo track and key, block 512,
// real-time factor (seconds of audio per CPU second) for the default parameters and a few
// common variations, and the time of a first and a further prepareToPlay.

#include "processor/PluginProcessor.h"
#include "tools/OfflineRender.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{

using brisoll::vantrel::VantrelProcessor;
using brisoll::vantrel::tools::threadCpuSeconds;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double seconds = 10.0;

void set(VantrelProcessor& processor, const char* id, float plain)
{
    auto* parameter = processor.parameterState().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

/** Audio seconds per CPU second of processBlock, with a kick key over a noisy bass. */
double realTimeFactor(std::initializer_list<std::pair<const char*, float>> settings,
                      double& worstBlockRatio)
{
    VantrelProcessor processor;
    for (const auto& [id, value] : settings)
        set(processor, id, value);
    processor.setRateAndBufferSizeDetails(rate, blockSize);
    processor.prepareToPlay(rate, blockSize);

    juce::AudioBuffer<float> block(4, blockSize);
    juce::MidiBuffer midi;
    juce::Random random(3);
    const auto blocks = static_cast<int>(seconds * rate / blockSize);
    double total = 0.0;
    double worst = 0.0;
    long n = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto t = static_cast<double>(b * blockSize + i) / rate;
            const auto beat = std::fmod(t, 0.5);
            const auto kick =
                static_cast<float>(0.9 * std::exp(-beat / 0.15) *
                                   std::sin(2.0 * juce::MathConstants<double>::pi *
                                            (50.0 + 80.0 * std::exp(-beat / 0.03)) * beat));
            const auto bass = static_cast<float>(
                0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * 55.0 * t));
            block.setSample(0, i, bass + 0.05f * (random.nextFloat() - 0.5f));
            block.setSample(1, i, bass + 0.05f * (random.nextFloat() - 0.5f));
            block.setSample(2, i, kick);
            block.setSample(3, i, kick);
        }
        const auto before = threadCpuSeconds();
        processor.processBlock(block, midi);
        const auto spent = threadCpuSeconds() - before;
        if (b >= 8) // the first blocks settle the latency and the detectors
        {
            total += spent;
            worst = std::max(worst, spent);
            ++n;
        }
    }
    worstBlockRatio = worst / (total / static_cast<double>(n));
    return static_cast<double>(n) * blockSize / rate / total;
}

} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;

    std::printf("Processor at 48 kHz, stereo track and key, block %d\n", blockSize);
    {
        const auto before = juce::Time::getMillisecondCounterHiRes();
        VantrelProcessor first;
        first.prepareToPlay(44100.0 * 2.0, blockSize);
        const auto firstMs = juce::Time::getMillisecondCounterHiRes() - before;
        const auto again = juce::Time::getMillisecondCounterHiRes();
        VantrelProcessor second;
        second.prepareToPlay(44100.0 * 2.0, blockSize);
        const auto secondMs = juce::Time::getMillisecondCounterHiRes() - again;
        std::printf(
            "  prepareToPlay at a new rate: first instance %.0f ms, second instance %.0f ms\n",
            firstMs, secondMs);
    }

    struct Row
    {
        const char* name;
        std::initializer_list<std::pair<const char*, float>> settings;
    };
    const Row rows[] = {
        {"defaults (Normal, Detect Mono, Key Model on)", {}},
        {"Key Model off", {{"key_model", 0}}},
        {"Detect Stereo", {{"detect", 1}}},
        {"Margin", {{"margin_on", 1}}},
        {"HD", {{"mode", 1}}},
        {"HD, Detect Stereo", {{"mode", 1}, {"detect", 1}}},
    };
    for (const auto& row : rows)
    {
        double worst = 0.0;
        const auto factor = realTimeFactor(row.settings, worst);
        std::printf("  %-46s %7.1fx real time, slowest block %.1fx the mean\n", row.name, factor,
                    worst);
    }
    return 0;
}
