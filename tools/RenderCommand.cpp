#include "tools/RenderJob.h"

#include "processor/PluginProcessor.h"
#include "tools/ArgumentReader.h"
#include "tools/AudioFiles.h"
#include "tools/DuckingPlot.h"
#include "tools/OfflineRender.h"
#include "tools/ParameterAssignments.h"
#include "tools/StateCommand.h"

#include <iostream>

namespace brisoll::vantrel::tools
{

namespace
{

juce::var levelsOf(const juce::AudioBuffer<float>& audio)
{
    double peak = 0.0;
    double sum = 0.0;
    const auto count = static_cast<double>(audio.getNumSamples()) * audio.getNumChannels();
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto x = static_cast<double>(audio.getSample(c, i));
            peak = std::max(peak, std::abs(x));
            sum += x * x;
        }
    auto* levels = new juce::DynamicObject();
    levels->setProperty("peak", peak);
    levels->setProperty("rms", count > 0 ? std::sqrt(sum / count) : 0.0);
    return juce::var(levels);
}

juce::AudioBuffer<float> asStereo(const juce::AudioBuffer<float>& audio)
{
    juce::AudioBuffer<float> stereo(2, audio.getNumSamples());
    stereo.copyFrom(0, 0, audio, 0, 0, audio.getNumSamples());
    stereo.copyFrom(1, 0, audio, audio.getNumChannels() >= 2 ? 1 : 0, 0, audio.getNumSamples());
    return stereo;
}

void refuseOverwritingInputs(const RenderJob& job)
{
    std::vector<std::pair<juce::File, juce::String>> inputs{{job.track, "the track"}};
    if (job.key)
        inputs.emplace_back(*job.key, "the key");
    if (job.state)
        inputs.emplace_back(*job.state, "the state");

    std::vector<std::pair<juce::File, juce::String>> outputs{{job.output, "--out"}};
    if (job.report)
        outputs.emplace_back(*job.report, "--report");
    if (job.plot)
        outputs.emplace_back(*job.plot, "--plot");
    if (job.saveState)
        outputs.emplace_back(*job.saveState, "--save-state");

    for (const auto& [file, flag] : outputs)
        for (const auto& [input, what] : inputs)
            if (sameFile(file, input))
                throw ToolError(flag + " " + file.getFullPathName() + " would overwrite " + what);
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (sameFile(outputs[i].first, outputs[j].first))
                throw ToolError(outputs[i].second + " and " + outputs[j].second +
                                " name the same file");
    // Found before the render rather than after it.
    for (const auto& [file, flag] : outputs)
        if (!file.getParentDirectory().isDirectory())
            throw ToolError("cannot write " + file.getFullPathName() + ": folder " +
                            file.getParentDirectory().getFullPathName() + " does not exist");
}

} // namespace

double RenderSummary::meanCutBetween(double lowHz, double highHz) const
{
    double sum = 0.0;
    int count = 0;
    for (size_t k = 0; k < bandFrequencies.size(); ++k)
        if (bandFrequencies[k] >= lowHz && bandFrequencies[k] <= highHz)
        {
            sum += bandMeanCuts[k];
            ++count;
        }
    return count > 0 ? sum / count : 0.0;
}

RenderSummary runRenderJob(const RenderJob& job)
{
    refuseOverwritingInputs(job);

    auto track = readAudioFile(job.track, "track");
    std::optional<LoadedAudio> key;
    if (job.key)
    {
        key = readAudioFile(*job.key, "key");
        if (key->sampleRate != track.sampleRate)
            throw ToolError("key and track have different sample rates (" +
                            juce::String(key->sampleRate) + " Hz and " +
                            juce::String(track.sampleRate) + " Hz)");
    }

    VantrelProcessor processor;
    auto& state = processor.parameterState();
    std::vector<ParameterAssignment> parsed;
    for (const auto& text : job.assignments)
        parsed.push_back(parseAssignment(state, text));
    if (job.state)
        loadSavedState(processor, readStateFile(*job.state, "--state"), *job.state, "--state");
    for (const auto& assignment : parsed)
        applyAssignment(state, assignment);

    const auto stereoTrack = asStereo(track.samples);
    const auto seconds = stereoTrack.getNumSamples() / track.sampleRate;

    RenderOptions options;
    options.blockSize = job.blockSize;
    options.compensate = job.compensate;
    if (!job.quiet && seconds > 5.0)
        options.progress = [](double fraction)
        { std::cerr << "\rrendering " << juce::roundToInt(fraction * 100.0) << "%" << std::flush; };

    const auto result = renderOffline(processor, stereoTrack, key ? &key->samples : nullptr,
                                      track.sampleRate, options);
    if (options.progress)
        std::cerr << "\r              \r" << std::flush;

    RenderSummary summary;
    summary.sampleRate = track.sampleRate;
    summary.seconds = seconds;
    summary.latencySamples = result.latencySamples;
    summary.realTimeFactor =
        result.processingSeconds > 0.0 ? seconds / result.processingSeconds : 0.0;
    summary.bandFrequencies = result.bands.frequencies;
    for (size_t k = 0; k < result.bands.frequencies.size(); ++k)
        summary.bandMeanCuts.push_back(result.bands.meanCut(k));

    writeFloatWav(job.output, result.output, track.sampleRate);

    if (job.report)
    {
        auto* report = new juce::DynamicObject();
        report->setProperty("sampleRate", track.sampleRate);
        report->setProperty("blockSize", job.blockSize);
        report->setProperty("latencySamples", result.latencySamples);
        report->setProperty("seconds", seconds);
        report->setProperty("realTimeFactor", summary.realTimeFactor);
        report->setProperty("parameters", plainValues(processor));
        report->setProperty("input", levelsOf(stereoTrack));
        report->setProperty("output", levelsOf(result.output));
        juce::Array<juce::var> bands;
        for (size_t k = 0; k < result.bands.frequencies.size(); ++k)
        {
            auto* band = new juce::DynamicObject();
            band->setProperty("frequency", result.bands.frequencies[k]);
            band->setProperty("meanCutDb", result.bands.meanCut(k));
            band->setProperty("maxCutDb", result.bands.maxCut(k));
            bands.add(juce::var(band));
        }
        report->setProperty("bands", bands);
        writeTextFile(*job.report, juce::JSON::toString(juce::var(report)) + "\n");
    }

    if (job.plot)
        writePngFile(*job.plot,
                     plotDucking(result.bands, stereoTrack, result.output, track.sampleRate));

    if (job.saveState)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation(saved);
        writeBinaryFile(*job.saveState, saved);
    }

    return summary;
}

int renderCommand(const juce::StringArray& arguments)
{
    RenderJob job;
    ArgumentReader args(arguments);
    bool haveTrack = false;
    bool haveOutput = false;
    while (!args.done())
    {
        const auto flag = args.next();
        if (flag == "--track")
        {
            job.track = fileFromArgument(args.valueOf(flag));
            haveTrack = true;
        }
        else if (flag == "--key")
            job.key = fileFromArgument(args.valueOf(flag));
        else if (flag == "--out")
        {
            job.output = fileFromArgument(args.valueOf(flag));
            haveOutput = true;
        }
        else if (flag == "--set")
            job.assignments.add(args.valueOf(flag));
        else if (flag == "--block")
            job.blockSize = args.integerOf(flag, 1, 65536);
        else if (flag == "--compensate")
            job.compensate = true;
        else if (flag == "--report")
            job.report = fileFromArgument(args.valueOf(flag));
        else if (flag == "--plot")
            job.plot = fileFromArgument(args.valueOf(flag));
        else if (flag == "--state")
            job.state = fileFromArgument(args.valueOf(flag));
        else if (flag == "--save-state")
            job.saveState = fileFromArgument(args.valueOf(flag));
        else if (flag == "--quiet")
            job.quiet = true;
        else
            throw ToolError("render: unknown option \"" + flag + "\"");
    }
    if (!haveTrack)
        throw ToolError("render needs --track FILE");
    if (!haveOutput)
        throw ToolError("render needs --out FILE");

    const auto summary = runRenderJob(job);
    if (!job.quiet)
        std::cout << "rendered " << juce::String(summary.seconds, 2) << " s at "
                  << juce::String(summary.sampleRate, 0) << " Hz, latency "
                  << summary.latencySamples << " samples, "
                  << juce::String(summary.realTimeFactor, 1) << "x real time -> "
                  << job.output.getFullPathName() << std::endl;
    return 0;
}

} // namespace brisoll::vantrel::tools
