#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace brisoll::vantrel::testing
{

/** Counts the host notifications that a load went through. */
class ProgramChangeCounter : private juce::AudioProcessorListener
{
public:
    explicit ProgramChangeCounter(juce::AudioProcessor& processorToWatch)
        : processor(processorToWatch)
    {
        processor.addListener(this);
    }
    ~ProgramChangeCounter() override { processor.removeListener(this); }

    int count = 0;

private:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        count += details.programChanged ? 1 : 0;
    }

    juce::AudioProcessor& processor;
};

/** A learned hit as a state's Hit element holds it: little-endian floats in the framework's
    base-64 form. */
inline juce::String hitText(const std::vector<float>& samples)
{
    juce::MemoryBlock bytes(samples.size() * sizeof(float));
    for (size_t i = 0; i < samples.size(); ++i)
    {
        juce::uint32 word = 0;
        std::memcpy(&word, &samples[i], sizeof(word));
        word = juce::ByteOrder::swapIfBigEndian(word);
        std::memcpy(static_cast<char*>(bytes.getData()) + i * sizeof(word), &word, sizeof(word));
    }
    return bytes.toBase64Encoding();
}

/** A kick-like hit: a falling 110 Hz to 50 Hz sweep with a click, `length` samples. */
inline std::vector<float> kickHit(size_t length, double rate, float amplitude = 0.8f)
{
    std::vector<float> samples(length);
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        phase += juce::MathConstants<double>::twoPi * (50.0 + 60.0 * std::exp(-t / 0.03)) / rate;
        const double click = i < 40 ? 0.5 * (1.0 - static_cast<double>(i) / 40.0) : 0.0;
        samples[i] = amplitude * static_cast<float>(std::exp(-t / 0.12) * std::sin(phase) + click);
    }
    return samples;
}

/** The processor's saved state now. */
inline juce::MemoryBlock savedState(juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

/**
 * Hands arbitrary bytes to a prepared processor as a host would hand it a project's state,
 * then runs one block of `input` (track and sidechain channels) through it, and checks what must
 * hold for any input: a refused state changes nothing, every parameter ends finite and within its
 * range, the output is finite, and what is saved then loads back to the very same state. Returns
 * what went wrong, or an empty string.
 */
inline juce::String checkArbitraryState(VantrelProcessor& processor, const void* data, size_t size,
                                        const juce::AudioBuffer<float>& input)
{
    const auto before = savedState(processor);
    {
        const ProgramChangeCounter loads(processor);
        processor.setStateInformation(data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        if (loads.count == 0 && savedState(processor) != before)
            return "a refused state changed the instance";
        if (loads.count > 1)
            return "one load told the host more than once";
    }

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
        {
            const auto plain =
                processor.parameterState().getRawParameterValue(ranged->getParameterID())->load();
            const auto range = ranged->getNormalisableRange();
            if (!std::isfinite(plain) || plain < range.start || plain > range.end)
                return "parameter " + ranged->getParameterID() + " is " + juce::String(plain);
        }

    juce::AudioBuffer<float> block(input);
    juce::MidiBuffer midi;
    processor.processBlock(block, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (!std::isfinite(block.getSample(c, i)))
                return "the output is not finite";

    const auto first = savedState(processor);
    processor.setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    if (savedState(processor) != first)
        return "a saved state does not load back to itself";
    return {};
}

} // namespace brisoll::vantrel::testing
