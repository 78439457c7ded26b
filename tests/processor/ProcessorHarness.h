#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace brisoll::vantrel::testing
{

/** A processor as a host holds it: buses set, parameters reached through the host interface. */
class ProcessorHarness
{
public:
    ProcessorHarness()
        : processor(std::make_unique<VantrelProcessor>())
    {
    }

    VantrelProcessor& operator*() { return *processor; }
    VantrelProcessor* operator->() { return processor.get(); }

    /** The parameter with this id, as the host sees it. */
    juce::RangedAudioParameter& parameter(const juce::String& id)
    {
        auto* found = processor->parameterState().getParameter(id);
        jassert(found != nullptr);
        return *found;
    }

    /** Sets a parameter to a plain value (a choice by index) as a host automation would. */
    void set(const juce::String& id, float plainValue)
    {
        auto& p = parameter(id);
        p.setValueNotifyingHost(p.convertTo0to1(plainValue));
    }

    /** Prepares at a rate with the default stereo sidechain layout. */
    void prepare(double rate, int blockSize = 512)
    {
        processor->setRateAndBufferSizeDetails(rate, blockSize);
        processor->prepareToPlay(rate, blockSize);
    }

    /** Bus layout with a sidechain of 0 (disabled), 1 or 2 channels. */
    void setSidechainChannels(int channels)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::stereo());
        layout.inputBuses.add(channels == 0   ? juce::AudioChannelSet::disabled()
                              : channels == 1 ? juce::AudioChannelSet::mono()
                                              : juce::AudioChannelSet::stereo());
        layout.outputBuses.add(juce::AudioChannelSet::stereo());
        const bool accepted = processor->setBusesLayout(layout);
        jassert(accepted);
        juce::ignoreUnused(accepted);
    }

    /** Called before each block with the index of its first sample. */
    using BlockHook = std::function<void(int firstSample)>;

    /**
     * Runs a stereo track (and a key of the sidechain's channel count, if any) through
     * processBlock in blocks; returns the stereo output.
     */
    juce::AudioBuffer<float> run(const juce::AudioBuffer<float>& track,
                                 const juce::AudioBuffer<float>* key = nullptr, int blockSize = 512,
                                 const BlockHook& beforeBlock = {}, bool hostBypassed = false)
    {
        return run(track, key, std::vector<int>{blockSize}, beforeBlock, hostBypassed);
    }

    /** `run` with blocks of the sizes given, taken in turn over and over. */
    juce::AudioBuffer<float> run(const juce::AudioBuffer<float>& track,
                                 const juce::AudioBuffer<float>* key,
                                 const std::vector<int>& blockSizes, const BlockHook& beforeBlock,
                                 bool hostBypassed = false)
    {
        const int keyChannels = processor->getChannelCountOfBus(true, 1);
        const int total = track.getNumSamples();
        juce::AudioBuffer<float> output(2, total);
        juce::AudioBuffer<float> block(2 + keyChannels,
                                       *std::max_element(blockSizes.begin(), blockSizes.end()));
        juce::MidiBuffer midi;
        size_t turn = 0;
        for (int start = 0, count = 0; start < total; start += count)
        {
            if (beforeBlock)
                beforeBlock(start);
            count = std::min(blockSizes[turn++ % blockSizes.size()], total - start);
            block.setSize(2 + keyChannels, count, false, false, true);
            block.clear();
            for (int c = 0; c < 2; ++c)
                block.copyFrom(c, 0, track, c, start, count);
            for (int c = 0; key != nullptr && c < keyChannels; ++c)
                block.copyFrom(2 + c, 0, *key, std::min(c, key->getNumChannels() - 1), start,
                               count);
            if (hostBypassed)
                processor->processBlockBypassed(block, midi);
            else
                processor->processBlock(block, midi);
            for (int c = 0; c < 2; ++c)
                output.copyFrom(c, start, block, c, 0, count);
        }
        return output;
    }

    std::unique_ptr<VantrelProcessor> processor;
};

/** Listens to a processor for as long as it lives, as every host's format layer does; the
    framework then locks its listener list for each notification. */
class ListeningHost : private juce::AudioProcessorListener
{
public:
    explicit ListeningHost(juce::AudioProcessor& processor)
        : listened(processor)
    {
        listened.addListener(this);
    }
    ~ListeningHost() override { listened.removeListener(this); }

private:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& listened;
};

/** Runs `work` on a thread of its own, as a host's audio thread beside its message thread, and
    returns once it is done. */
inline void onAudioThread(const std::function<void()>& work)
{
    std::thread audio(work);
    audio.join();
}

/** Reproducible white noise, `channels` × `samples`, peak `amplitude`. */
inline juce::AudioBuffer<float> noise(int channels, int samples, float amplitude = 0.5f,
                                      juce::int64 seed = 1)
{
    juce::Random random(seed);
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

/** A buffer's channel delayed by `delay` samples (zeros before), as float. */
inline float delayedSample(const juce::AudioBuffer<float>& buffer, int channel, int index,
                           int delay)
{
    const int from = index - delay;
    return from >= 0 && from < buffer.getNumSamples() ? buffer.getSample(channel, from) : 0.0f;
}

} // namespace brisoll::vantrel::testing
