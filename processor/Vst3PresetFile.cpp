#include "processor/Vst3PresetFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisoll::vantrel
{

juce::String vst3ComponentClassId()
{
    // The framework's VST3 component class, when the plug-in does not stand in for a VST2.
    static_assert(!JUCE_VST3_CAN_REPLACE_VST2, "the class then comes from the VST2 id");
    const juce::uint32 words[] = {0xABCDEF01u, 0x9182FAEBu,
                                  static_cast<juce::uint32>(JucePlugin_ManufacturerCode),
                                  static_cast<juce::uint32>(JucePlugin_PluginCode)};
    juce::String digits;
    for (const auto word : words)
        digits << juce::String::toHexString(static_cast<juce::int64>(word))
                      .paddedLeft('0', 8)
                      .toUpperCase();
    return digits;
}

juce::MemoryBlock vst3PresetFile(const juce::MemoryBlock& componentState)
{
    constexpr int headerSize = 4 + 4 + 32 + 8;
    juce::MemoryOutputStream out;
    // The framework's streams write numbers little-endian, as the format wants them.
    out.write("VST3", 4);
    out.writeInt(1);
    out.write(vst3ComponentClassId().toRawUTF8(), 32);
    out.writeInt64(static_cast<juce::int64>(headerSize + componentState.getSize()));
    out.write(componentState.getData(), componentState.getSize());
    out.write("List", 4);
    out.writeInt(1);
    out.write("Comp", 4);
    out.writeInt64(headerSize);
    out.writeInt64(static_cast<juce::int64>(componentState.getSize()));
    return out.getMemoryBlock();
}

} // namespace brisoll::vantrel
