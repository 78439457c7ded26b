#pragma once

#include "processor/PluginProcessor.h"

#include <juce_core/juce_core.h>

namespace brisoll::vantrel::tools
{

/** A saved state's bytes, as a host stores them; throws ToolError when the file is missing,
    unreadable or cannot hold a state. `flag` names the option in messages. */
juce::MemoryBlock readStateFile(const juce::File& file, const juce::String& flag);

/** Loads saved state bytes into a processor as a host reopening a project does; throws
    ToolError, saying why, when the processor refuses them. */
void loadSavedState(VantrelProcessor& processor, const juce::MemoryBlock& state,
                    const juce::File& file, const juce::String& flag);

/** `vantrel state show FILE`: a saved state's parameters and learned hits. */
int stateCommand(const juce::StringArray& arguments);

} // namespace brisoll::vantrel::tools
