/*
 * Turns the arguments of one render command into an output WAV and, on request, a JSON report, a
 * plot and a saved state. renderCommand only collects the options into a RenderJob; runRenderJob
 * does the work, so values that depend on the parameters or the track are checked there. Mistakes
 * leave as ToolError, and paths, presets and assignments are checked before any audio is
 * processed. A single processor instance carries its state through the whole job: a saved state or
 * preset first, then the --set values, then the render with its timed changes, and the report and
 * saved state are read from it afterwards.
 */
#include "tools/RenderJob.h"

#include "processor/FactoryPresets.h"
#include "processor/PluginProcessor.h"
#include "tools/ArgumentReader.h"
#include "tools/AudioFiles.h"
#include "tools/DuckingPlot.h"
#include "tools/OfflineRender.h"
#include "tools/ParameterAssignments.h"
#include "tools/StateCommand.h"

#include <cmath>
#include <iostream>

namespace brisoll::vantrel::tools
{

namespace
{

// The figures repeat values set elsewhere: 512 is the default of RenderJob::blockSize, and 1 to
// 65536 are the limits renderCommand passes to integerOf. Change them together.
constexpr const char* help =
    "usage: vantrel render --track FILE --out FILE [options]\n"
    "\n"
    "Runs the plug-in's processor on a track as a host would, and writes the result as 32-bit\n"
    "float WAV at the track's rate, as long as the track.\n"
    "\n"
    "options:\n"
    "  --track FILE           the track to duck: WAV, AIFF or FLAC, mono or stereo (required;\n"
    "                         a mono track plays on both sides)\n"
    "  --key FILE             the key on the sidechain, mono or stereo, at the track's rate\n"
    "                         (default: none, the track is its own key)\n"
    "  --out FILE             the result (required)\n"
    "  --set ID=VALUE         a parameter's plain value within its range, or a choice by its\n"
    "                         text (case and spaces ignored) or index, e.g. threshold=-24,\n"
    "                         mode=HD, lookahead=10ms; repeatable, applied after --state\n"
    "                         or --preset\n"
    "                         (default: every parameter at its default; ids, ranges and\n"
    "                         defaults: vantrel params)\n"
    "  --at SECONDS ID=VALUE  changes a parameter during playback, as a host's automation\n"
    "                         does: at the start of the block that holds SECONDS, from 0 up to\n"
    "                         the track's length; repeatable, after --state and --set, equal\n"
    "                         times in the order given (default: none)\n"
    "  --block N              the host's block size, 1 to 65536 (default 512)\n"
    "  --compensate           removes the plug-in's latency, so that the output lines up with\n"
    "                         the track; a latency change (Quality, Lookahead, Margin, Bass\n"
    "                         Lookahead, Mask) is followed from its block on, as a host does,\n"
    "                         through a 10 ms cross-fade from the old alignment to the new one\n"
    "                         (default: off)\n"
    "  --state FILE           a saved state (the bytes a host stores) loaded before rendering\n"
    "                         (default: none)\n"
    "  --preset NAME          a factory preset loaded before rendering, by its name or short\n"
    "                         name (vantrel presets lists them); not with --state\n"
    "                         (default: none)\n"
    "  --save-state FILE      writes the state after rendering, learned hits included\n"
    "  --report FILE.json     writes figures: latency (at the start, at the end, and each\n"
    "                         change with its time), levels, per-band mean and maximum cut\n"
    "  --plot FILE.png        draws the band gain reduction over time above the input and\n"
    "                         output spectra (report and plot keep the bands of the Quality\n"
    "                         the render starts with)\n"
    "  --quiet                no progress and no summary\n"
    "  -h, --help             this help\n"
    "\n"
    "example:\n"
    "  vantrel render --track bass.wav --key kick.wav --out ducked.wav \\\n"
    "      --set range=12 --at 2 mode=HD --report report.json\n";

// Peak and RMS as linear sample values, not decibels, taken over all channels together. A left
// side held at 1.0 with a silent right side gives peak 1.0 and rms sqrt(0.5), about 0.707.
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
    // An empty buffer has a count of 0; the test reports 0.0 instead of dividing zero by zero.
    levels->setProperty("rms", count > 0 ? std::sqrt(sum / count) : 0.0);
    return juce::var(levels);
}

// Always returns two channels: a mono source is copied to both sides, and channels after the
// second are dropped. The render, the input levels and the plot all use this copy, so they
// describe the same signal.
juce::AudioBuffer<float> asStereo(const juce::AudioBuffer<float>& audio)
{
    juce::AudioBuffer<float> stereo(2, audio.getNumSamples());
    stereo.copyFrom(0, 0, audio, 0, 0, audio.getNumSamples());
    stereo.copyFrom(1, 0, audio, audio.getNumChannels() >= 2 ? 1 : 0, 0, audio.getNumSamples());
    return stereo;
}

// Compares paths only and touches no file. An output may replace an existing file as long as it is
// not one of this job's inputs, and the track and the key may be the same file, since inputs are
// not compared with each other.
void refuseOverwritingInputs(const RenderJob& job)
{
    // Each file is paired with the words that name it in the error message; optional files join
    // the list only when given. A new input or output option has to be added here to be covered.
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
    // Starting j after i compares each pair once and never a file with itself. Without this check
    // the later write would replace the earlier one.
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

// The steps depend on their order: paths are checked before anything is read, assignments are
// parsed before the state is loaded and applied after it, and the figures are taken once the
// render is done.
RenderSummary runRenderJob(const RenderJob& job)
{
    refuseOverwritingInputs(job);

    auto track = readAudioFile(job.track, "track");
    std::optional<LoadedAudio> key;
    if (job.key)
    {
        key = readAudioFile(*job.key, "key");
        // The render takes a single sample rate for both signals and nothing here resamples, so
        // the rates must be equal. The lengths are not compared.
        if (key->sampleRate != track.sampleRate)
            throw ToolError("key and track have different sample rates (" +
                            juce::String(key->sampleRate) + " Hz and " +
                            juce::String(track.sampleRate) + " Hz)");
    }

    const FactoryPreset* preset = nullptr;
    if (job.preset)
    {
        // Looked up before the processor is built, so a misspelt name stops the job early. The
        // pointer stays null when no preset was asked for, which is what the loading step below
        // tests.
        preset = findFactoryPreset(*job.preset);
        if (preset == nullptr)
            throw ToolError("unknown preset \"" + *job.preset + "\" (see: vantrel presets)");
    }

    VantrelProcessor processor;
    auto& state = processor.parameterState();
    // Parsed now but applied only after the state or preset is loaded; applied here, the values
    // would be overwritten by that load.
    std::vector<ParameterAssignment> parsed;
    for (const auto& text : job.assignments)
        parsed.push_back(parseAssignment(state, text));

    RenderOptions options;
    const auto length = track.samples.getNumSamples();
    for (const auto& [seconds, text] : job.changes)
    {
        // A change must fall inside the track. At 48000 Hz with 96000 samples, 1.5 s becomes
        // sample 72000, while 2 s gives 96000 and is refused. An empty track refuses even time 0,
        // so the clamp below never works with a length of 0.
        if (seconds * track.sampleRate >= length)
            throw ToolError("--at " + juce::String(seconds) + " is past the end of the track (" +
                            juce::String(length / track.sampleRate, 2) + " s)");
        // The sample that holds the time; a little slack keeps 0.1 s at 0.1 s.
        const auto sample =
            std::min(static_cast<juce::int64>(std::floor(seconds * track.sampleRate + 1e-6)),
                     static_cast<juce::int64>(length - 1));
        // Entries are added in command-line order and not sorted by time here. Passing "--at"
        // makes a parse error name that option instead of the default --set.
        options.automation.push_back({sample, parseAssignment(state, text, "--at")});
    }

    // renderCommand refuses a state together with a preset, but this function does not: a caller
    // that sets both gets the preset loaded after the state.
    if (job.state)
        loadSavedState(processor, readStateFile(*job.state, "--state"), *job.state, "--state");
    if (preset != nullptr)
    {
        const auto saved = factoryPresetState(*preset);
        processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    }
    // Runs in command-line order, so when an id is given twice the last value stands.
    for (const auto& assignment : parsed)
        applyAssignment(state, assignment);

    const auto stereoTrack = asStereo(track.samples);
    const auto seconds = stereoTrack.getNumSamples() / track.sampleRate;

    options.blockSize = job.blockSize;
    options.compensate = job.compensate;
    // The callback is set only for tracks longer than 5 seconds and without --quiet; the clean-up
    // after the render tests the same callback. It writes to stderr, which keeps stdout for the
    // summary line.
    if (!job.quiet && seconds > 5.0)
        options.progress = [](double fraction)
        { std::cerr << "\rrendering " << juce::roundToInt(fraction * 100.0) << "%" << std::flush; };

    // The key goes in with the channels it was read with, and a null pointer stands for no key.
    // The pointer refers to the local key, which outlives the call.
    auto result = renderOffline(processor, stereoTrack, key ? &key->samples : nullptr,
                                track.sampleRate, options);
    // Blanks out the progress text and returns the cursor to the line start, so that the next
    // output does not run into it.
    if (options.progress)
        std::cerr << "\r              \r" << std::flush;

    RenderSummary summary;
    summary.sampleRate = track.sampleRate;
    summary.seconds = seconds;
    summary.latencySamples = result.latencySamples;
    // Audio time over processing time: 60 s rendered in 2 s gives 30. A measured time of 0 gives
    // 0.0 instead of a division by zero.
    summary.realTimeFactor =
        result.processingSeconds > 0.0 ? seconds / result.processingSeconds : 0.0;

    // Written before the other outputs, so a failure in the report, plot or state leaves the
    // finished WAV in place.
    writeFloatWav(job.output, result.output, track.sampleRate);

    if (job.report)
    {
        // The juce::var built around a DynamicObject shares ownership by reference count, so the
        // plain new here and for the entries below needs no delete.
        auto* report = new juce::DynamicObject();
        report->setProperty("sampleRate", track.sampleRate);
        report->setProperty("blockSize", job.blockSize);
        report->setProperty("latencySamples", result.latencySamples);
        report->setProperty("latencyAtStart", result.latencyAtStart);
        juce::Array<juce::var> changes;
        for (const auto& change : result.latencyChanges)
        {
            auto* entry = new juce::DynamicObject();
            // Positions are given both ways: a change at sample 96000 of a 48000 Hz track is
            // listed as 2.0 seconds.
            entry->setProperty("seconds", static_cast<double>(change.sample) / track.sampleRate);
            entry->setProperty("sample", change.sample);
            entry->setProperty("latencySamples", change.latencySamples);
            changes.add(juce::var(entry));
        }
        report->setProperty("latencyChanges", changes);
        report->setProperty("seconds", seconds);
        report->setProperty("realTimeFactor", summary.realTimeFactor);
        // Read after the render, so these are the values the parameters ended with, not those they
        // started from.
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
        // Taken from the processor that has just rendered, so it holds what the render left behind
        // and not the state that was loaded.
        juce::MemoryBlock saved;
        processor.getStateInformation(saved);
        writeBinaryFile(*job.saveState, saved);
    }

    // Moving empties result.bands, so this has to stay after the report and the plot, which both
    // read it.
    summary.bands = std::move(result.bands);
    return summary;
}

// Returns 0 after a render and 2 when called without arguments; ToolError is not caught here and
// passes to the caller. Options may come in any order. A repeated single-value option keeps its
// last value, while --set and --at accumulate.
int renderCommand(const juce::StringArray& arguments)
{
    RenderJob job;
    ArgumentReader args(arguments);
    if (args.asksForHelp())
        return printHelp(help);
    if (args.done())
    {
        std::cerr << help << std::flush;
        return 2;
    }
    // RenderJob holds the track and output as plain files, not optionals, so these flags record
    // whether the two required options were given.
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
        else if (flag == "--at")
        {
            // This option takes two arguments. For "--at 2 mode=HD" secondsOf reads the 2, and
            // next() then takes mode=HD. The text is stored unparsed, because checking it needs
            // the processor's parameters.
            const auto seconds = args.secondsOf(flag);
            if (args.done())
                throw ToolError("--at " + juce::String(seconds) + " needs ID=VALUE after it");
            job.changes.emplace_back(seconds, args.next());
        }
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
        else if (flag == "--preset")
            job.preset = args.valueOf(flag);
        else if (flag == "--save-state")
            job.saveState = fileFromArgument(args.valueOf(flag));
        else if (flag == "--quiet")
            job.quiet = true;
        else
            throw ToolError("render: unknown option \"" + flag + "\" (see: vantrel render --help)");
    }
    if (!haveTrack)
        throw ToolError("render needs --track FILE (see: vantrel render --help)");
    if (!haveOutput)
        throw ToolError("render needs --out FILE (see: vantrel render --help)");
    // Tested after the loop, so the pair is refused whichever option came first.
    if (job.preset && job.state)
        throw ToolError("--preset and --state each give a whole state: take one (see: vantrel "
                        "render --help)");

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
