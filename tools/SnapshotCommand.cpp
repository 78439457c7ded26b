/*
 * Draws the plug-in's editor into a PNG without a window on screen. snapshot drives the work:
 * parse collects the options into a Request, the audio is read and checked, the state and then the
 * assignments go into one processor, and only then is the editor opened on it. runAudio feeds
 * blocks to that processor and lets the editor catch up as it goes, so both must be alive
 * together. snapshotCommand wraps this in the framework's set-up and turns a ToolError into exit
 * code 1.
 */
#include "tools/SnapshotCommand.h"

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "tools/ArgumentReader.h"
#include "tools/AudioFiles.h"
#include "tools/OfflineRender.h"
#include "tools/ParameterAssignments.h"
#include "tools/StateCommand.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <optional>

namespace brisoll::vantrel::tools
{

namespace
{

// Shared by prepareToPlay and runAudio, which must not hand over a larger block than was
// announced.
constexpr int blockSize = 512;

// Put together at run time because the width limits and block size come from constants.
juce::String help()
{
    return "usage: vantrel snapshot --out FILE.png [options]\n"
           "\n"
           "Renders the plug-in's editor as a host shows it into a PNG, without a display: after\n"
           "--state and --set, and after running --audio through the processor so that the live\n"
           "views show it.\n"
           "\n"
           "options:\n"
           "  --out FILE.png          the picture (required)\n"
           "  --width W               the window's width in pixels, " +
           juce::String(VantrelEditor::minimumWidth) + " to " +
           juce::String(VantrelEditor::maximumWidth) + " (default " +
           juce::String(VantrelEditor::designWidth) +
           "); the\n"
           "                          height follows the editor's aspect ratio\n"
           "  --state FILE            a saved state loaded first (default: none)\n"
           "  --set ID=VALUE          a parameter's value, as render takes it; repeatable, after\n"
           "                          --state (default: every parameter at its default; see\n"
           "                          vantrel params)\n"
           "  --audio TRACK [KEY]     audio run through the processor in blocks of " +
           juce::String(blockSize) +
           " before the\n"
           "                          picture; mono or stereo, the key at the track's rate\n"
           "                          (default: none, the views stay empty)\n"
           "  -h, --help              this help\n"
           "\n"
           "example:\n"
           "  vantrel snapshot --out editor.png --width 1400 --set mask=On \\\n"
           "      --audio out/demo/track.wav out/demo/key.wav\n";
}

/** What the command line asks for. */
struct Request
{
    juce::File out;
    int width = VantrelEditor::designWidth;
    std::optional<juce::File> state;
    juce::StringArray assignments;
    std::optional<juce::File> track;
    std::optional<juce::File> key;
};

// Keeps the assignments as text, since parsing them needs a processor. The width is limited here,
// so heightFor starts from one within the editor's bounds.
Request parse(const juce::StringArray& arguments)
{
    Request request;
    bool haveOut = false;
    ArgumentReader args(arguments);
    while (!args.done())
    {
        const auto flag = args.next();
        if (flag == "--out")
        {
            request.out = fileFromArgument(args.valueOf(flag));
            haveOut = true;
        }
        else if (flag == "--width")
            request.width =
                args.integerOf(flag, VantrelEditor::minimumWidth, VantrelEditor::maximumWidth);
        else if (flag == "--state")
            request.state = fileFromArgument(args.valueOf(flag));
        else if (flag == "--set")
            request.assignments.add(args.valueOf(flag));
        else if (flag == "--audio")
        {
            request.track = fileFromArgument(args.valueOf(flag));
            // The key is optional, so the next word is taken as one only when it is a value rather
            // than another option.
            if (args.valueFollows())
                request.key = fileFromArgument(args.next());
        }
        else
            throw ToolError("snapshot: unknown option \"" + flag +
                            "\" (see: vantrel snapshot --help)");
    }
    if (!haveOut)
        throw ToolError("snapshot needs --out FILE.png (see: vantrel snapshot --help)");
    return request;
}

/**
 * Runs the track (and key) through the processor in host-sized blocks, the editor open; the
 * views take what was published every few blocks, before the display ring fills up.
 */
void runAudio(VantrelProcessor& processor, const LoadedAudio& track, const LoadedAudio* key,
              VantrelEditor& editor)
{
    // 0, 1 or 2 key channels, placed after the two track channels. The count must match the one
    // snapshot gives to setKeyLayout.
    const int keyChannels = key == nullptr ? 0 : std::min(2, key->samples.getNumChannels());
    const auto length = track.samples.getNumSamples();
    juce::AudioBuffer<float> block(2 + keyChannels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        const auto count = std::min(blockSize, length - start);
        // The last block is cut to what is left: 1200 samples run as 512, 512 and 176. The final
        // true keeps the allocation made above.
        block.setSize(2 + keyChannels, count, false, false, true);
        block.clear();
        for (int c = 0; c < 2; ++c)
            block.copyFrom(c, 0, track.samples, std::min(c, track.samples.getNumChannels() - 1),
                           start, count);
        for (int c = 0; c < keyChannels; ++c)
        {
            // A key may end before the track, and the cleared block then leaves silence: with 600
            // key samples, the block at 512 copies 88, and the one at 1024 finds a negative count
            // and copies none.
            const auto available = std::min(count, key->samples.getNumSamples() - start);
            if (available > 0)
                block.copyFrom(2 + c, 0, key->samples, c, start, available);
        }
        processor.processBlock(block, midi);
        // True for blocks 15, 31, 47 and so on, counted from 0, which is once every 16 blocks or
        // 8192 samples.
        if ((start / blockSize) % 16 == 15)
            editor.refreshViewsNow();
    }
}

// Scales the design height by width over design width, in double so that no fraction is lost
// before rounding, then holds it within the editor's limits.
int heightFor(int width)
{
    const auto height = juce::roundToInt(static_cast<double>(width) * VantrelEditor::designHeight /
                                         VantrelEditor::designWidth);
    return juce::jlimit(VantrelEditor::minimumHeight, VantrelEditor::maximumHeight, height);
}

int snapshot(const juce::StringArray& arguments)
{
    if (ArgumentReader(arguments).asksForHelp())
        return printHelp(help().toRawUTF8());
    if (arguments.isEmpty())
    {
        std::cerr << help() << std::flush;
        return 2;
    }
    const auto request = parse(arguments);

    std::optional<LoadedAudio> track;
    std::optional<LoadedAudio> key;
    if (request.track)
    {
        track = readAudioFile(*request.track, "track");
        if (request.key)
        {
            key = readAudioFile(*request.key, "key");
            if (key->sampleRate != track->sampleRate)
                throw ToolError("key and track have different sample rates (" +
                                juce::String(key->sampleRate) + " Hz and " +
                                juce::String(track->sampleRate) + " Hz)");
        }
    }

    auto processor = std::make_unique<VantrelProcessor>();
    if (request.state)
        loadSavedState(*processor, readStateFile(*request.state, "--state"), *request.state,
                       "--state");
    auto& state = processor->parameterState();
    // Parsed as a whole first, so one bad assignment stops the command before another is applied.
    // They follow the state, which would otherwise overwrite them.
    std::vector<ParameterAssignment> parsed;
    for (const auto& text : request.assignments)
        parsed.push_back(parseAssignment(state, text));
    for (const auto& assignment : parsed)
        applyAssignment(state, assignment);

    // Preparing shows nothing in the editor until audio runs, so without audio it is skipped.
    if (track)
    {
        // The channel layout has to be settled before prepareToPlay, which readies the processor
        // for the blocks runAudio sends.
        setKeyLayout(*processor, key ? std::min(2, key->samples.getNumChannels()) : 0);
        processor->setRateAndBufferSizeDetails(track->sampleRate, blockSize);
        processor->prepareToPlay(track->sampleRate, blockSize);
    }

    // Declared outside the braces so that the picture outlives the editor, which is gone before
    // the file is written and before the processor goes.
    juce::Image image;
    {
        VantrelEditor editor(*processor);
        if (track)
            runAudio(*processor, *track, key ? &*key : nullptr, editor);
        // Catches up on blocks after the last refresh in runAudio: a run of 20 blocks refreshes
        // after 16 and leaves 4 for this call.
        editor.refreshViewsNow();
        editor.setSize(request.width, heightFor(request.width));
        // At a scale of 1 the picture has one pixel per editor unit, so the PNG's width follows
        // --width.
        image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    }
    if (!image.isValid())
        throw ToolError("the editor rendered no image");
    writePngFile(request.out, image);
    return 0;
}

} // namespace

int snapshotCommand(const juce::StringArray& arguments)
{
    // The editor needs the framework's message thread; nested initialisers are counted.
    const juce::ScopedJuceInitialiser_GUI framework;
    // The framework object is declared outside the try, so the processor and editor inside
    // snapshot are destroyed while it still stands, after an error too.
    try
    {
        return snapshot(arguments);
    }
    catch (const ToolError& error)
    {
        std::cerr << "vantrel: " << error.what() << std::endl;
        return 1;
    }
}

} // namespace brisoll::vantrel::tools
