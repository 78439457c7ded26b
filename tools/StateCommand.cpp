/*
 * Loads saved state files and prints what they hold; readStateFile and loadSavedState also serve
 * the render and snapshot commands. A read checks kind, existence and size. A load hands the bytes
 * to the processor while a LoadWatcher listens, since setStateInformation returns nothing; if no
 * notice comes, whyRefused inspects the bytes to word the error. stateCommand chains these and
 * ends in show, which prints the values the loaded processor holds.
 */
#include "tools/StateCommand.h"

#include "tools/ArgumentReader.h"
#include "tools/AudioFiles.h"
#include "tools/ToolError.h"

#include <iostream>

namespace brisoll::vantrel::tools
{

namespace
{

constexpr const char* help =
    "usage: vantrel state show FILE\n"
    "\n"
    "Reads a saved state (the bytes a host stores for the plug-in, as render --save-state\n"
    "writes them) and prints every parameter's value in plain units, choices by index and\n"
    "text, and the learned hits it holds, with the rate they were taken at.\n"
    "\n"
    "arguments:\n"
    "  show FILE     the state file to read (required)\n"
    "  -h, --help    this help\n"
    "\n"
    "example:\n"
    "  vantrel state show song-after.state\n";

// Far above any saved state (a few kilobytes of parameters and two half-second hits).
constexpr juce::int64 largestStateFile = juce::int64{64} << 20;

/** Hears whether the processor took a state: it tells the host so after every load. */
class LoadWatcher : private juce::AudioProcessorListener
{
public:
    explicit LoadWatcher(juce::AudioProcessor& processorToWatch)
        : processor(processorToWatch)
    {
        processor.addListener(this);
    }
    // Without this the processor would keep a pointer to a watcher that is gone. The processor
    // must outlive the watcher.
    ~LoadWatcher() override { processor.removeListener(this); }

    bool loaded = false;

private:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Stays true once set, so a later notice without programChanged doesn't undo it.
        loaded = loaded || details.programChanged;
    }

    juce::AudioProcessor& processor;
};

juce::String describe(const juce::File& file, const juce::String& flag)
{
    return (flag.isEmpty() ? juce::String() : flag + " ") + file.getFullPathName();
}

/** Why the processor refused a state, as far as the wrapper shows it. */
juce::String whyRefused(const juce::MemoryBlock& state)
{
    // The tests run from the shortest input up, so each can rely on the ones before. Nine bytes
    // are the 8-byte header and at least one byte of content.
    const auto size = state.getSize();
    if (size == 0)
        return "is empty";
    if (size < 9)
        return "is too short to be a saved state";
    const auto* bytes = static_cast<const char*>(state.getData());
    if (juce::ByteOrder::littleEndianInt(bytes) != 0x21324356)
        return "is not a saved plug-in state (the state header is missing)";
    const auto length = juce::ByteOrder::littleEndianInt(bytes + 4);
    if (length == 0 || length > 0x7fffffffu)
        return "has a damaged state header";
    // size is at least 9 here, so the subtraction can't wrap around. A 100-byte file may announce
    // up to 92 bytes of content; 93 counts as truncated.
    if (length > size - 8)
        return "is truncated";
    // Reached when the header is in order, so it was the content that the processor did not take.
    return "holds no Brisoll Vantrel state (unreadable, or another plug-in's)";
}

juce::String plainText(juce::RangedAudioParameter& parameter, float plain)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter))
    {
        // A choice's plain value is its index held as a float, so it is rounded before it looks up
        // the text.
        const auto index = juce::roundToInt(plain);
        return juce::String(index) + " " + choice->choices[index].quoted();
    }
    const auto unit = parameter.getLabel();
    return juce::String(plain) + (unit.isEmpty() ? "" : " " + unit);
}

void show(VantrelProcessor& processor, const juce::File& file, const juce::MemoryBlock& bytes)
{
    std::cout << file.getFullPathName() << ": " << static_cast<juce::int64>(bytes.getSize())
              << " bytes\nparameters:\n";
    auto& state = processor.parameterState();
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
        {
            const auto id = ranged->getParameterID();
            std::cout << "  " << id.paddedRight(' ', 18)
                      << plainText(*ranged, state.getRawParameterValue(id)->load()) << "\n";
        }

    // Saved again before any block runs, the state holds the learned hits just as loaded.
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    // Unreadable XML and a missing KeyModel child are treated alike: there are no hits to list.
    const auto* model = xml != nullptr ? xml->getChildByName("KeyModel") : nullptr;
    if (model == nullptr)
    {
        std::cout << "learned hits: none" << std::endl;
        return;
    }
    const auto rate = model->getDoubleAttribute("rate");
    std::cout << "learned hits, taken at " << juce::String(rate) << " Hz:\n";
    for (const auto* hit : model->getChildWithTagNameIterator("Hit"))
    {
        juce::MemoryBlock samples;
        samples.fromBase64Encoding(hit->getAllSubText());
        // Bytes become samples at the size of a float: with 4-byte floats, 88200 bytes are 22050
        // samples, which at 44100 Hz print as 500.0 ms.
        const auto length = static_cast<juce::int64>(samples.getSize() / sizeof(float));
        std::cout << "  key channel " << hit->getIntAttribute("key") << ": " << length
                  << " samples (" << juce::String(1000.0 * static_cast<double>(length) / rate, 1)
                  << " ms)\n";
    }
    std::cout << std::flush;
}

} // namespace

juce::MemoryBlock readStateFile(const juce::File& file, const juce::String& flag)
{
    // A folder gets its own message first, because the next test would report it as not found.
    if (file.isDirectory())
        throw ToolError(describe(file, flag) + " is a folder, not a state file");
    if (!file.existsAsFile())
        throw ToolError((flag.isEmpty() ? juce::String("state") : flag) +
                        " file not found: " + file.getFullPathName());
    // Checked before loading, so a huge file isn't pulled into memory. The limit of 67108864 bytes
    // also keeps the size within the int that loadSavedState casts it to.
    if (file.getSize() > largestStateFile)
        throw ToolError(describe(file, flag) + " is too large to be a saved state");
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        throw ToolError("cannot read " + describe(file, flag));
    return bytes;
}

void loadSavedState(VantrelProcessor& processor, const juce::MemoryBlock& state,
                    const juce::File& file, const juce::String& flag)
{
    // Must be listening before the call below, because the result is read as soon as that call
    // returns.
    const LoadWatcher watcher(processor);
    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    if (!watcher.loaded)
        throw ToolError(describe(file, flag) + " " + whyRefused(state));
}

int stateCommand(const juce::StringArray& arguments)
{
    if (ArgumentReader(arguments).asksForHelp())
        return printHelp(help);
    if (arguments.isEmpty())
        throw ToolError("state needs a subcommand: state show FILE (see: vantrel state --help)");
    if (arguments[0] != "show")
        throw ToolError("unknown state subcommand \"" + arguments[0] + "\" (try: state show FILE)");
    // The count includes "show" itself, so exactly one word may follow, and one that starts with
    // "--" is not taken as a file.
    if (arguments.size() != 2 || arguments[1].startsWith("--"))
        throw ToolError("state show takes one FILE (see: vantrel state --help)");

    const auto file = fileFromArgument(arguments[1]);
    // The empty flag keeps an option name out of the error messages, as the file was given without
    // one.
    const auto bytes = readStateFile(file, {});
    VantrelProcessor processor;
    loadSavedState(processor, bytes, file, {});
    show(processor, file, bytes);
    return 0;
}

} // namespace brisoll::vantrel::tools
