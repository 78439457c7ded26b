#include "processor/Vst3PresetFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisoll::vantrel
{

namespace
{

void appendLittleEndian(juce::MemoryOutputStream& out, juce::int64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte(static_cast<char>((value >> (8 * i)) & 0xff));
}

} // namespace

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
    out.write("VST3", 4);
    appendLittleEndian(out, 1, 4);
    out.write(vst3ComponentClassId().toRawUTF8(), 32);
    const auto listOffset = static_cast<juce::int64>(headerSize + componentState.getSize());
    appendLittleEndian(out, listOffset, 8);
    out.write(componentState.getData(), componentState.getSize());
    out.write("List", 4);
    appendLittleEndian(out, 1, 4);
    out.write("Comp", 4);
    appendLittleEndian(out, headerSize, 8);
    appendLittleEndian(out, static_cast<juce::int64>(componentState.getSize()), 8);
    return out.getMemoryBlock();
}

} // namespace brisoll::vantrel
