/*
 * Walks the factory presets and either prints them or, given --vst3, writes each as a file into a
 * folder. The arguments are read to the end before anything is written, so an unknown option
 * leaves the folder untouched. The listing needs a processor to turn stored plain values into the
 * text a host shows; writing works from factoryPresetState.
 */
#include "tools/PresetsCommand.h"

#include "processor/FactoryPresets.h"
#include "processor/PluginProcessor.h"
#include "processor/Vst3PresetFile.h"
#include "tools/ArgumentReader.h"
#include "tools/AudioFiles.h"
#include "tools/ToolError.h"

#include <iostream>

namespace brisoll::vantrel::tools
{

namespace
{

constexpr const char* help =
    "usage: vantrel presets [--vst3 DIR]\n"
    "\n"
    "Lists the factory presets: the name (what render --preset takes, case and spaces\n"
    "ignored, or the short name beside it), what each is for, and the parameters it sets;\n"
    "every other parameter is at its default. LV2 hosts find them in the plug-in's bundle.\n"
    "\n"
    "options:\n"
    "  --vst3 DIR    writes each preset as a VST3 preset file, NAME.vstpreset, into DIR\n"
    "                (made if missing), as cmake --install puts them into the user's VST3\n"
    "                preset folder (default: list only)\n"
    "  -h, --help    this help\n"
    "\n"
    "example:\n"
    "  vantrel presets\n"
    "  vantrel render --track bass.wav --key kick.wav --out ducked.wav --preset kick-under-bass\n";

/** A parameter's plain value as a host shows it. */
juce::String shownValue(VantrelProcessor& processor, const char* id, float value)
{
    // getText expects a normalised value, hence the conversion; a length of 0 asks for no
    // shortening. An id the processor doesn't know falls back to the bare number, as there is no
    // parameter to ask.
    auto* parameter = processor.parameterState().getParameter(id);
    return parameter != nullptr ? parameter->getText(parameter->convertTo0to1(value), 0)
                                : juce::String(value);
}

void writeVst3Presets(const juce::File& folder)
{
    // An existing folder is enough; createDirectory runs only when there is none, and its failure
    // stops the command before the first file.
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        throw ToolError("cannot make folder " + folder.getFullPathName());
    for (const auto& preset : factoryPresets())
        writeBinaryFile(folder.getChildFile(juce::String(preset.name) + ".vstpreset"),
                        vst3PresetFile(factoryPresetState(preset)));
}

} // namespace

int presetsCommand(const juce::StringArray& arguments)
{
    ArgumentReader args(arguments);
    if (args.asksForHelp())
        return printHelp(help);
    // Stays empty unless --vst3 is given, which decides between writing and listing; a repeated
    // flag keeps the last folder.
    std::optional<juce::File> vst3;
    while (!args.done())
    {
        const auto flag = args.next();
        if (flag == "--vst3")
            vst3 = fileFromArgument(args.valueOf(flag));
        else
            throw ToolError("presets: unknown option \"" + flag +
                            "\" (see: vantrel presets --help)");
    }
    if (vst3)
    {
        // Writing replaces the listing, so the processor below is not built on this path.
        writeVst3Presets(*vst3);
        return 0;
    }

    VantrelProcessor processor;
    for (const auto& preset : factoryPresets())
    {
        juce::StringArray sets;
        for (const auto& [id, value] : preset.changes)
            sets.add(juce::String(id) + " " + shownValue(processor, id, value));
        std::cout << juce::String(preset.name).quoted() << " (" << preset.slug << ")\n"
                  << "    " << preset.description << "\n"
                  << "    sets " << sets.joinIntoString(", ") << "\n";
    }
    std::cout << std::flush;
    return 0;
}

} // namespace brisoll::vantrel::tools
