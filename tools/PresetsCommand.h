#pragma once

#include <juce_core/juce_core.h>

namespace brisoll::vantrel::tools
{

/** `vantrel presets`: lists the factory presets, or writes them as VST3 preset files. */
int presetsCommand(const juce::StringArray& arguments);

} // namespace brisoll::vantrel::tools
