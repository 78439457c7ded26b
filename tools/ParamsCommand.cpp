/*
 * Builds a fresh processor and prints one line per ranged parameter to stdout, in the order
 * getParameters gives them. The line pairs the padded id and quoted name with either the indexed
 * choices or the range bounds and unit, then the default. Help is answered first, and stray
 * arguments end in a ToolError before the processor is built.
 */
#include "tools/ParamsCommand.h"

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"
#include "tools/ArgumentReader.h"
#include "tools/ParameterAssignments.h"
#include "tools/ToolError.h"

#include <iostream>

namespace brisoll::vantrel::tools
{

namespace
{

constexpr const char* help =
    "usage: vantrel params\n"
    "\n"
    "Lists every parameter in host order: its id (what --set and --at take), its name as a\n"
    "host shows it, its range and unit or its choices by index and text, and its default.\n"
    "Every value from a bound to the other is accepted, the bounds as printed included.\n"
    "\n"
    "options:\n"
    "  -h, --help    this help\n"
    "\n"
    "example:\n"
    "  vantrel params | grep -i lookahead\n";

} // namespace

int paramsCommand(const juce::StringArray& arguments)
{
    if (ArgumentReader(arguments).asksForHelp())
        return printHelp(help);
    if (!arguments.isEmpty())
        throw ToolError("params takes no arguments (see: vantrel params --help)");

    VantrelProcessor processor;
    for (auto* parameter : processor.getParameters())
    {
        // Plain ranges and ids belong to RangedAudioParameter, so a parameter of another kind has
        // nothing to print here and is passed over.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr)
            continue;
        auto line = ranged->getParameterID().paddedRight(' ', 18) +
                    ranged->getName(64).quoted().paddedRight(' ', 24);
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(ranged))
        {
            juce::StringArray listed;
            for (int i = 0; i < choice->choices.size(); ++i)
                listed.add(juce::String(i) + " " + choice->choices[i].quoted());
            // The processor was just built and no state is loaded here, so the current index
            // stands for the default.
            line << "choice " << listed.joinIntoString(", ") << "; default " << choice->getIndex();
        }
        else
        {
            const auto range = ranged->getNormalisableRange();
            const auto unit = ranged->getLabel();
            // getDefaultValue is normalised from 0 to 1, so the range turns it back into plain
            // units: 0.5 on a linear range of 0 to 24 prints as 12.
            line << boundText(range.start) << " .. " << boundText(range.end)
                 << (unit.isEmpty() ? "" : " " + unit) << "; default "
                 << juce::String(range.convertFrom0to1(ranged->getDefaultValue()));
        }
        std::cout << line << "\n";
    }
    std::cout << std::flush;
    return 0;
}

} // namespace brisoll::vantrel::tools
