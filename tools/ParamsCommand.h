#pragma once

#include <juce_core/juce_core.h>

namespace brisoll::vantrel::tools
{

/** `vantrel params`: every parameter with its range or choices, default and unit. */
int paramsCommand(const juce::StringArray& arguments);

} // namespace brisoll::vantrel::tools
