#pragma once

#include <juce_core/juce_core.h>

namespace brisoll::vantrel
{

/** The 32 hexadecimal digits of the plug-in's VST3 component class, as preset files name it. */
juce::String vst3ComponentClassId();

/** A .vstpreset file holding a component state (the bytes the plug-in saves), as VST3 hosts
    keep presets: header, the state as its one chunk, and the chunk list. */
juce::MemoryBlock vst3PresetFile(const juce::MemoryBlock& componentState);

} // namespace brisoll::vantrel
