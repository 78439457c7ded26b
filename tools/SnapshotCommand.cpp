#include "tools/SnapshotCommand.h"

#include "editor/PluginEditor.h"
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace brisoll::vantrel::tools
{

namespace
{

constexpr int defaultWidth = 1120;
constexpr int blockSize = 512;

/** What the command line asks for. */
struct Request
{
    juce::File out;
    int width = defaultWidth;
    std::optional<juce::File> state;
    /** Parameter id and value text, in the order given. */
    std::vector<std::pair<juce::String, juce::String>> settings;
    std::optional<juce::File> track;
    std::optional<juce::File> key;
};

/** Reports bad input; the command's exit code for it. */
int fail(const juce::String& message)
{
    std::cerr << "vantrel snapshot: " << message.toStdString() << std::endl;
    return 2;
}

bool isWholeNumber(const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly("0123456789") && text.length() <= 9;
}

std::optional<double> numberOf(const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto bytes = trimmed.toStdString();
    if (bytes.empty())
        return std::nullopt;
    char* end = nullptr;
    const auto value = std::strtod(bytes.c_str(), &end);
    if (end != bytes.c_str() + bytes.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

juce::File fileArgument(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

/** Reads the arguments into request; returns an error message, empty on success. */
juce::String parse(const juce::StringArray& arguments, Request& request)
{
    bool haveOut = false;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& option = arguments[i];
        const auto valueOf = [&](juce::String& value) -> bool
        {
            if (i + 1 >= arguments.size())
                return false;
            value = arguments[++i];
            return true;
        };

        juce::String value;
        if (option == "--out")
        {
            if (!valueOf(value) || value.isEmpty())
                return "--out needs a file name";
            request.out = fileArgument(value);
            haveOut = true;
        }
        else if (option == "--width")
        {
            if (!valueOf(value))
                return "--width needs a number of pixels";
            if (!isWholeNumber(value))
                return "--width must be a whole number of pixels, not \"" + value + "\"";
            request.width = value.getIntValue();
            if (request.width < VantrelEditor::minimumWidth ||
                request.width > VantrelEditor::maximumWidth)
                return "--width must lie within " + juce::String(VantrelEditor::minimumWidth) +
                       " .. " + juce::String(VantrelEditor::maximumWidth) + ", not " + value;
        }
        else if (option == "--state")
        {
            if (!valueOf(value) || value.isEmpty())
                return "--state needs a file name";
            request.state = fileArgument(value);
        }
        else if (option == "--set")
        {
            if (!valueOf(value))
                return "--set needs ID=VALUE";
            const auto equals = value.indexOfChar('=');
            if (equals <= 0)
                return "--set needs ID=VALUE, not \"" + value + "\"";
            request.settings.emplace_back(value.substring(0, equals).trim(),
                                          value.substring(equals + 1).trim());
        }
        else if (option == "--audio")
        {
            if (!valueOf(value) || value.isEmpty())
                return "--audio needs a track file";
            request.track = fileArgument(value);
            if (i + 1 < arguments.size() && !arguments[i + 1].startsWith("--"))
                request.key = fileArgument(arguments[++i]);
        }
        else
        {
            return "unknown argument \"" + option + "\"";
        }
    }
    if (!haveOut)
        return "--out FILE.png is required";
    return {};
}

/** Sets one parameter from its plain value, or a choice by index or text. */
juce::String applySetting(VantrelProcessor& processor, const juce::String& id,
                          const juce::String& text)
{
    auto* parameter = processor.parameterState().getParameter(id);
    if (parameter == nullptr)
        return "unknown parameter id \"" + id + "\"";

    float plain = 0.0f;
    if (const auto* stepped = parameters::findStepped(id))
    {
        auto index = -1;
        if (isWholeNumber(text))
        {
            index = text.getIntValue();
            if (index >= stepped->choices.size())
                return "choice index " + text + " of \"" + id + "\" is out of range 0 .. " +
                       juce::String(stepped->choices.size() - 1);
        }
        else
        {
            for (int c = 0; c < stepped->choices.size() && index < 0; ++c)
                if (stepped->choices[c].equalsIgnoreCase(text))
                    index = c;
            if (index < 0)
                return "\"" + text + "\" is not a choice of \"" + id +
                       "\" (choices: " + stepped->choices.joinIntoString(", ") + ")";
        }
        plain = static_cast<float>(index);
    }
    else if (const auto* continuous = parameters::findContinuous(id))
    {
        const auto value = numberOf(text);
        if (!value)
            return "\"" + text + "\" is not a number for \"" + id + "\"";
        if (*value < static_cast<double>(continuous->minimum) ||
            *value > static_cast<double>(continuous->maximum))
            return "value " + text + " of \"" + id + "\" is out of range " +
                   juce::String(continuous->minimum) + " .. " + juce::String(continuous->maximum);
        plain = static_cast<float>(*value);
    }
    else
    {
        return "unknown parameter id \"" + id + "\"";
    }

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
    parameter->endChangeGesture();
    return {};
}

juce::String loadState(VantrelProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.existsAsFile() || !file.loadFileAsData(bytes))
        return "cannot read the state file " + file.getFullPathName();
    if (bytes.getSize() == 0)
        return "the state file " + file.getFullPathName() + " is empty";
    if (bytes.getSize() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return "the state file " + file.getFullPathName() + " is too large";
    processor.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
    return {};
}

std::unique_ptr<juce::AudioFormatReader> openAudio(juce::AudioFormatManager& formats,
                                                   const juce::File& file, juce::String& error)
{
    if (!file.existsAsFile())
    {
        error = "cannot find the audio file " + file.getFullPathName();
        return nullptr;
    }
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr || reader->numChannels < 1 || !(reader->sampleRate > 0.0))
        error = "cannot read " + file.getFullPathName() + " as audio";
    return reader;
}

/** Reads samples [position, position + count) as stereo into two channels of destination
    from startChannel on; a mono file fills both, the part past its end is silent. */
void readStereo(juce::AudioFormatReader& reader, juce::int64 position, int count,
                juce::AudioBuffer<float>& destination, int startChannel)
{
    juce::AudioBuffer<float> scratch(static_cast<int>(std::min(reader.numChannels, 2u)), count);
    scratch.clear();
    reader.read(&scratch, 0, count, position, true, scratch.getNumChannels() > 1);
    for (int c = 0; c < 2; ++c)
        destination.copyFrom(startChannel + c, 0, scratch,
                             std::min(c, scratch.getNumChannels() - 1), 0, count);
}

/** Runs the track (and key) through the processor in host-sized blocks. */
juce::String runAudio(VantrelProcessor& processor, juce::AudioFormatReader& track,
                      juce::AudioFormatReader* key)
{
    const auto inputs = processor.getTotalNumInputChannels();
    const auto outputs = processor.getTotalNumOutputChannels();
    const auto sidechainChannels = inputs - 2;
    processor.setSidechainConnected(key != nullptr && sidechainChannels > 0);

    juce::AudioBuffer<float> buffer(std::max(inputs, outputs), blockSize);
    juce::AudioBuffer<float> keyBlock(2, blockSize);
    juce::MidiBuffer midi;
    for (juce::int64 position = 0; position < track.lengthInSamples; position += blockSize)
    {
        const auto count =
            static_cast<int>(std::min<juce::int64>(blockSize, track.lengthInSamples - position));
        buffer.setSize(buffer.getNumChannels(), count, false, false, true);
        buffer.clear();
        readStereo(track, position, count, buffer, 0);
        if (key != nullptr && sidechainChannels > 0)
        {
            keyBlock.setSize(2, count, false, false, true);
            keyBlock.clear();
            if (position < key->lengthInSamples)
                readStereo(*key, position, count, keyBlock, 0);
            for (int c = 0; c < sidechainChannels; ++c)
                buffer.copyFrom(2 + c, 0, keyBlock, std::min(c, 1), 0, count);
        }
        processor.processBlock(buffer, midi);
    }
    return {};
}

juce::String writePng(const juce::Image& image, const juce::File& target)
{
    if (!target.getParentDirectory().isDirectory())
        return "the folder of " + target.getFullPathName() + " does not exist";
    juce::TemporaryFile temporary(target);
    {
        juce::FileOutputStream stream(temporary.getFile());
        juce::PNGImageFormat png;
        if (!stream.openedOk() || !png.writeImageToStream(image, stream))
            return "cannot write " + temporary.getFile().getFullPathName();
        stream.flush();
        if (stream.getStatus().failed())
            return "cannot write " + temporary.getFile().getFullPathName();
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot replace " + target.getFullPathName();
    return {};
}

int heightFor(int width)
{
    const auto height = juce::roundToInt(static_cast<double>(width) * VantrelEditor::designHeight /
                                         VantrelEditor::designWidth);
    return juce::jlimit(VantrelEditor::minimumHeight, VantrelEditor::maximumHeight, height);
}

} // namespace

int snapshotCommand(const juce::StringArray& arguments)
{
    // The editor needs the framework's message thread; nested initialisers are counted.
    const juce::ScopedJuceInitialiser_GUI framework;

    Request request;
    if (const auto error = parse(arguments, request); error.isNotEmpty())
        return fail(error);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> track;
    std::unique_ptr<juce::AudioFormatReader> key;
    juce::String error;
    if (request.track)
    {
        track = openAudio(formats, *request.track, error);
        if (error.isEmpty() && request.key)
            key = openAudio(formats, *request.key, error);
        if (error.isNotEmpty())
            return fail(error);
        if (key != nullptr && key->sampleRate != track->sampleRate)
            return fail("the key's sample rate (" + juce::String(key->sampleRate) +
                        " Hz) differs from the track's (" + juce::String(track->sampleRate) +
                        " Hz)");
    }

    auto processor = std::make_unique<VantrelProcessor>();
    if (request.state)
        if (error = loadState(*processor, *request.state); error.isNotEmpty())
            return fail(error);
    for (const auto& [id, value] : request.settings)
        if (error = applySetting(*processor, id, value); error.isNotEmpty())
            return fail(error);

    // Preparing costs a second or more and shows nothing in the editor until audio runs.
    if (track != nullptr)
    {
        processor->setRateAndBufferSizeDetails(track->sampleRate, blockSize);
        processor->prepareToPlay(track->sampleRate, blockSize);
    }

    juce::Image image;
    {
        VantrelEditor editor(*processor);
        if (track != nullptr)
            if (error = runAudio(*processor, *track, key.get()); error.isNotEmpty())
                return fail(error);
        editor.setSize(request.width, heightFor(request.width));
        image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    }
    if (track != nullptr)
        processor->releaseResources();

    if (!image.isValid())
        return fail("the editor rendered no image");
    if (error = writePng(image, request.out); error.isNotEmpty())
        return fail(error);
    return 0;
}

} // namespace brisoll::vantrel::tools
