#pragma once

#include <juce_core/juce_core.h>

namespace brisoll::vantrel
{

/** The hover help of a parameter id, built into its control's tooltip; empty for an id
    without help. */
juce::String parameterHelp(const juce::String& id);

} // namespace brisoll::vantrel
