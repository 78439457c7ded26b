/*
 * Keeps the built-in presets as one table of parameter changes, finds an entry by name or slug,
 * and turns an entry into saved plug-in state. The state comes from a newly constructed processor:
 * the entry's changes are applied to it and it then saves itself. A parameter that an entry
 * doesn't list therefore keeps the value the constructor gave it, and a changed default changes
 * the presets too.
 */
#include "processor/FactoryPresets.h"

#include "processor/PluginProcessor.h"

namespace brisoll::vantrel
{

const std::vector<FactoryPreset>& factoryPresets()
{
    // Built once, on the first call, and kept until the program ends, so the pointers
    // findFactoryPreset returns into it stay valid.
    static const std::vector<FactoryPreset> presets{
        {"Kick under bass",
         "kick-under-bass",
         "A kick on the sidechain takes its own low bands out of a bass line, fast, and no more.",
         {{"threshold", -30.0f},
          {"range", 9.0f},
          {"attack", 1.0f},
          {"release", 90.0f},
          {"window_lo", 30.0f},
          {"window_hi", 300.0f},
          {"knee", 3.0f},
          {"lookahead", 1.0f}}},
        {"Voice over a music bed",
         "voice-over-music-bed",
         "A voice on the sidechain clears the bands it speaks in, and the bed comes back between "
         "phrases.",
         {{"threshold", -36.0f},
          {"range", 6.0f},
          {"attack", 8.0f},
          {"release", 220.0f},
          {"window_lo", 150.0f},
          {"window_hi", 6000.0f},
          {"knee", 6.0f},
          {"sc_hpf", 100.0f},
          {"timing_curve", 1.0f}}},
        {"Pad making room for a lead",
         "pad-room-for-lead",
         "A lead on the sidechain thins a pad only at its own notes; the Key Model keeps the "
         "bands between them.",
         {{"threshold", -32.0f},
          {"range", 4.5f},
          {"attack", 15.0f},
          {"release", 300.0f},
          {"window_lo", 200.0f},
          {"window_hi", 8000.0f},
          {"knee", 9.0f}}},
        {"Gentle HD",
         "gentle-hd",
         "Light, smooth ducking in 36 bands per octave, for a mix bus or a sensitive source.",
         {{"mode", 1.0f},
          {"threshold", -24.0f},
          {"range", 3.0f},
          {"attack", 12.0f},
          {"release", 180.0f},
          {"knee", 8.0f}}},
        {"Mask keeps the key clear",
         "mask-keeps-key-clear",
         "Turns the track down wherever it would mask the key, by no more than 12 dB.",
         {{"mask", 1.0f}, {"range", 12.0f}, {"window_lo", 60.0f}, {"window_hi", 12000.0f}}},
    };
    return presets;
}

const FactoryPreset* findFactoryPreset(const juce::String& nameOrSlug)
{
    // Hyphens are kept: "gentle hd" matches the name as "gentlehd", while "gentle-hd" matches the
    // slug. Empty text matches no entry.
    const auto key = nameOrSlug.removeCharacters(" \t");
    for (const auto& preset : factoryPresets())
        if (key.equalsIgnoreCase(juce::String(preset.name).removeCharacters(" \t")) ||
            key.equalsIgnoreCase(preset.slug))
            return &preset;
    return nullptr;
}

juce::MemoryBlock factoryPresetState(const FactoryPreset& preset)
{
    VantrelProcessor processor;
    for (const auto& [id, value] : preset.changes)
    {
        auto* parameter = processor.parameterState().getParameter(id);
        jassert(parameter != nullptr);
        // The table holds plain units but the setter takes 0 to 1, hence the conversion. Where
        // assertions are compiled out, an unknown id is skipped and the rest still apply.
        if (parameter != nullptr)
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    return state;
}

} // namespace brisoll::vantrel
