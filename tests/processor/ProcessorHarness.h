#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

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

    std::unique_ptr<VantrelProcessor> processor;
};

} // namespace brisoll::vantrel::testing
