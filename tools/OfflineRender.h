#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

namespace brisoll::vantrel::tools
{

/** How a render drives the processor. */
struct RenderOptions
{
    int blockSize = 512;
    /** Remove the reported latency: the output lines up with the track sample for sample. */
    bool compensate = false;
    /** Called now and then with the fraction done. */
    std::function<void(double)> progress;
};

/** Band gain reduction as the display feed showed it, one column per published frame. */
struct BandHistory
{
    std::vector<double> frequencies;
    /** Cut in positive dB: columns[frame][band]. */
    std::vector<std::vector<float>> columns;
    /** Track sample at which each column's frame ended. */
    std::vector<juce::int64> columnEnds;

    double meanCut(size_t band) const;
    double maxCut(size_t band) const;
};

/** What a render produced. */
struct RenderResult
{
    juce::AudioBuffer<float> output;
    int latencySamples = 0;
    double processingSeconds = 0.0;
    BandHistory bands;
};

/**
 * Hosts the processor as a host would: bus layout for the key (none, mono or stereo), prepare,
 * fixed blocks through processBlock, the display feed read as an editor reads it.
 * Parameters are expected to be set already. The track must be stereo.
 */
RenderResult renderOffline(VantrelProcessor& processor, const juce::AudioBuffer<float>& track,
                           const juce::AudioBuffer<float>* key, double sampleRate,
                           const RenderOptions& options);

/** Sets the buses a host would for a key of 0 (none), 1 or 2 channels. */
void setKeyLayout(VantrelProcessor& processor, int keyChannels);

/** CPU time of the calling thread, in seconds. */
double threadCpuSeconds();

} // namespace brisoll::vantrel::tools
