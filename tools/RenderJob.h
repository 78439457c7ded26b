#pragma once

#include "tools/OfflineRender.h"
#include "tools/ParameterAssignments.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace brisoll::vantrel::tools
{

/** Everything one render is asked to do. */
struct RenderJob
{
    juce::File track;
    std::optional<juce::File> key;
    juce::File output;
    std::optional<juce::File> report;
    std::optional<juce::File> plot;
    /** A saved state loaded before rendering, as a host reopening a project loads it. */
    std::optional<juce::File> state;
    /** A factory preset loaded before rendering, instead of a state. */
    std::optional<juce::String> preset;
    /** Where the state after rendering goes, learned hits included. */
    std::optional<juce::File> saveState;
    /** Applied after the state. */
    juce::StringArray assignments;
    /** `--at SECONDS ID=VALUE` in command-line order, applied after the assignments. */
    std::vector<std::pair<double, juce::String>> changes;
    int blockSize = 512;
    bool compensate = false;
    bool quiet = false;
};

/** Figures of a finished render, for summaries. */
struct RenderSummary
{
    double sampleRate = 0.0;
    double seconds = 0.0;
    double realTimeFactor = 0.0;
    int latencySamples = 0;
    /** The band gain reduction over the render. */
    BandHistory bands;
};

/** Runs a render job: reads, processes, writes output, report and plot. Throws ToolError. */
RenderSummary runRenderJob(const RenderJob& job);

/** `vantrel render ...` */
int renderCommand(const juce::StringArray& arguments);

} // namespace brisoll::vantrel::tools
