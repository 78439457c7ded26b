#include "tools/ParamsCommand.h"

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"
#include "tools/ToolError.h"

#include <iostream>

namespace brisoll::vantrel::tools
{

int paramsCommand(const juce::StringArray& arguments)
{
    if (!arguments.isEmpty())
        throw ToolError("params takes no arguments");

    VantrelProcessor processor;
    for (auto* parameter : processor.getParameters())
    {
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
            line << "choice " << listed.joinIntoString(", ") << "; default " << choice->getIndex();
        }
        else
        {
            const auto range = ranged->getNormalisableRange();
            const auto unit = ranged->getLabel();
            line << juce::String(range.start) << " .. " << juce::String(range.end)
                 << (unit.isEmpty() ? "" : " " + unit) << "; default "
                 << juce::String(range.convertFrom0to1(ranged->getDefaultValue()));
        }
        std::cout << line << "\n";
    }
    std::cout << std::flush;
    return 0;
}

} // namespace brisoll::vantrel::tools
