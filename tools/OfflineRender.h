#pragma once

#include "processor/PluginProcessor.h"
#include "tools/ParameterAssignments.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

namespace brisoll::vantrel::tools
{

/** A parameter change during playback, as a host's automation makes it. */
struct AutomationPoint
{
    /** The track sample it belongs to: it applies at the start of the block holding it. */
    juce::int64 sample = 0;
    ParameterAssignment change;
};

/** How a render drives the processor. */
struct RenderOptions
{
    int blockSize = 512;
    /** Remove the reported latency: the output lines up with the track sample for sample. A
        latency change during the render is followed from the block it happens in, as a host's
        delay compensation follows it: output already placed stays, and a 10 ms linear
        cross-fade goes from the old alignment to the new one, within which a longer latency
        skips that many samples and a shorter one repeats them. */
    bool compensate = false;
    /** In time order; equal times apply in the order given. */
    std::vector<AutomationPoint> automation;
    /** Called now and then with the fraction done. */
    std::function<void(double)> progress;
};

/** Band gain reduction as the display feed showed it, one column per published frame. The
    bands are those the render started with: frames of another Quality's bands are read at the
    nearest of them. */
struct BandHistory
{
    std::vector<double> frequencies;
    /** Cut in positive dB: columns[frame][band]. */
    std::vector<std::vector<float>> columns;
    /** Track sample at which each column's frame ended. */
    std::vector<juce::int64> columnEnds;

    double meanCut(size_t band) const;
    double maxCut(size_t band) const;

    /** The cut averaged over the whole render and the bands from lowHz to highHz, dB. */
    double meanCutBetween(double lowHz, double highHz) const;
    /** The deepest cut of the bands from lowHz to highHz within each of `spans` spans of
        `spanSamples` track samples from `firstSample` (by where each column ends); 0 for a span
        without columns. */
    std::vector<double> deepestCutsBetween(double lowHz, double highHz, juce::int64 firstSample,
                                           juce::int64 spanSamples, int spans) const;
};

/** A change of the latency the processor reports. */
struct LatencyChange
{
    /** The track sample whose block changed it. */
    juce::int64 sample = 0;
    int latencySamples = 0;
};

/** What a render produced. */
struct RenderResult
{
    juce::AudioBuffer<float> output;
    /** The latency at the end. */
    int latencySamples = 0;
    int latencyAtStart = 0;
    /** In time order. */
    std::vector<LatencyChange> latencyChanges;
    double processingSeconds = 0.0;
    BandHistory bands;
};

/**
 * Hosts the processor as a host would: bus layout for the key (none, mono or stereo), prepare,
 * fixed blocks through processBlock, the automation set between blocks, the display feed read
 * as an editor reads it. Parameters are expected to be set already. The track must be stereo.
 */
RenderResult renderOffline(VantrelProcessor& processor, const juce::AudioBuffer<float>& track,
                           const juce::AudioBuffer<float>* key, double sampleRate,
                           const RenderOptions& options);

/** Sets the buses a host would for a key of 0 (none), 1 or 2 channels. */
void setKeyLayout(VantrelProcessor& processor, int keyChannels);

/** CPU time of the calling thread, in seconds. */
double threadCpuSeconds();

} // namespace brisoll::vantrel::tools
