/*
 * The tests compare three views of the factory presets: the table compiled into this test, what
 * the executable prints and renders, and the preset files it writes. documented() turns a table
 * entry into a full set of plain values, which is the reference for both the JSON report and a
 * state loaded from a file. Values are compared exactly, so a preset must survive printing,
 * parsing and storage without any drift. The fixture supplies a temporary folder with a short
 * stereo track for the renders.
 */
#include "processor/FactoryPresets.h"
#include "processor/PluginProcessor.h"
#include "processor/Vst3PresetFile.h"
#include "tools/AudioFiles.h"

#include "RunVantrel.h"

#include <gtest/gtest.h>

#include <map>

// The factory presets as the renderer lists and loads them, and the VST3 preset files it writes.

namespace brisoll::vantrel::testing
{
namespace
{

// Each test gets its own folder that already holds track.wav, so a test only has to name it.
class Presets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile("vantrel-presets");
        ASSERT_TRUE(folder.createDirectory());
        juce::AudioBuffer<float> track(2, 4410);
        // The fixed seed repeats the same noise in each test, and the scale keeps it within -0.15
        // to 0.15. At 44.1 kHz the 4410 samples last 0.1 s, which keeps one render for each preset
        // quick.
        juce::Random random(3);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < track.getNumSamples(); ++i)
                track.setSample(c, i, 0.3f * (random.nextFloat() - 0.5f));
        tools::writeFloatWav(folder.getChildFile("track.wav"), track, 44100.0);
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::String path(const juce::String& name) const
    {
        return folder.getChildFile(name).getFullPathName();
    }

    /** Every parameter's plain value a preset documents: its changes, else the default. */
    static std::map<juce::String, float> documented(const FactoryPreset& preset)
    {
        // Created only to ask the plug-in for its parameters, so a newly added one is included
        // without a change here.
        VantrelProcessor processor;
        std::map<juce::String, float> values;
        // getDefaultValue() is normalised to 0 to 1, so it goes through the parameter's own range
        // to become a plain value. Parameters that are not ranged have no such conversion and are
        // left out.
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
                values[ranged->getParameterID()] =
                    ranged->convertFrom0to1(parameter->getDefaultValue());
        // Must follow the defaults, since a preset lists only what it changes and those values
        // replace the defaults.
        for (const auto& [id, value] : preset.changes)
            values[id] = value;
        return values;
    }

    juce::File folder;
};

TEST_F(Presets, EachIsListedAndRendersWithItsDocumentedParameters)
{
    const auto listed = runVantrel({"presets"}, juce::ChildProcess::wantStdOut);
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    // Guards the loop below, which would pass without checking anything if the table were empty.
    ASSERT_GE(factoryPresets().size(), 5u);

    bool byName = true;
    for (const auto& preset : factoryPresets())
    {
        // Adds the preset's name to any failure inside the loop.
        SCOPED_TRACE(preset.name);
        // quoted() puts double quotes around the name, so the listing must show it as "Name"
        // (slug), with the slug exactly as `--preset` takes it.
        EXPECT_TRUE(
            listed.output.contains(juce::String(preset.name).quoted() + " (" + preset.slug + ")"))
            << listed.output;
        EXPECT_TRUE(listed.output.contains(preset.description));

        // By name in another case and spacing once, by the short name otherwise.
        const auto asked = byName ? juce::String(preset.name).toUpperCase().removeCharacters(" ")
                                  : juce::String(preset.slug);
        byName = false;
        // Every pass writes the same out.wav and report.json. The fatal check of the exit code
        // below keeps a failed run from being judged by the previous preset's report.
        const auto run = runVantrel({"render", "--track", path("track.wav"), "--out",
                                     path("out.wav"), "--preset", asked, "--set", "output=-3",
                                     "--report", path("report.json"), "--quiet"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto report = juce::JSON::parse(folder.getChildFile("report.json"));
        // Starts from the full set, so a parameter the preset does not mention is checked to be at
        // its default.
        auto wanted = documented(preset);
        wanted["output"] = -3.0f; // --set applies after the preset
        // JSON numbers are read as double and narrowed to float before an exact comparison, so the
        // report has to carry enough digits to restore the float.
        for (const auto& [id, value] : wanted)
            EXPECT_EQ(static_cast<float>(report["parameters"][juce::Identifier(id)]), value) << id;
    }
}

TEST_F(Presets, AnUnknownPresetOrOneBesideAStateIsRefusedWithOneLine)
{
    juce::MemoryBlock state;
    // A real state from a fresh processor, so the second case is refused for combining two options
    // and not for an unreadable file.
    VantrelProcessor().getStateInformation(state);
    tools::writeBinaryFile(folder.getChildFile("song.state"), state);
    const juce::StringArray render{"render", "--track", path("track.wav"), "--out",
                                   path("out.wav")};
    struct Case
    {
        juce::StringArray extra;
        const char* message;
    };
    // The last case puts `--preset` at the very end of the command line, so no following argument
    // can be taken as its value.
    const Case cases[] = {
        {{"--preset", "loud"}, "unknown preset \"loud\" (see: vantrel presets)"},
        {{"--preset", "gentle-hd", "--state", path("song.state")},
         "--preset and --state each give a whole state"},
        {{"--preset"}, "--preset needs a value"},
    };
    for (const auto& c : cases)
    {
        // A copy, so the options of one case do not pile up on the next.
        auto arguments = render;
        arguments.addArray(c.extra);
        const auto run = runVantrel(arguments);
        EXPECT_NE(run.exitCode, 0) << c.message;
        EXPECT_TRUE(run.output.contains(c.message)) << run.output;
        EXPECT_EQ(juce::StringArray::fromLines(run.output.trim()).size(), 1) << run.output;
    }
    // One check after the loop is enough, since no case may write the file and nothing here
    // deletes it.
    EXPECT_FALSE(folder.getChildFile("out.wav").exists());
}

// Reads each written file byte by byte at fixed offsets, then loads the component state into a
// processor. This covers both the container that a VST3 host parses and the content it hands to
// the plug-in.
TEST_F(Presets, Vst3PresetFilesHoldTheComponentStateUnderThePlugInsClass)
{
    const auto written = folder.getChildFile("vst3");
    const auto run = runVantrel({"presets", "--vst3", written.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Written out as a literal, so a change of the class id fails here instead of passing
    // unnoticed through the comparison with the header below. A preset file names its plug-in by
    // this id.
    EXPECT_EQ(vst3ComponentClassId(), "ABCDEF019182FAEB4272736C566E746C");

    for (const auto& preset : factoryPresets())
    {
        SCOPED_TRACE(preset.name);
        juce::MemoryBlock file;
        ASSERT_TRUE(
            written.getChildFile(juce::String(preset.name) + ".vstpreset").loadFileAsData(file));
        // The header takes 4 + 4 + 32 + 8 = 48 bytes. A longer file is needed before the fixed
        // offsets below can be read.
        ASSERT_GT(file.getSize(), 48u);
        const auto* bytes = static_cast<const char*>(file.getData());
        // Offsets and sizes in the file are 64-bit little-endian numbers, read the same way on any
        // machine.
        const auto int64At = [&](size_t at)
        { return static_cast<juce::int64>(juce::ByteOrder::littleEndianInt64(bytes + at)); };

        // Header: id, version, class, where the chunk list starts.
        EXPECT_EQ(juce::String(bytes, 4), "VST3");
        EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), 1u);
        EXPECT_EQ(juce::String(bytes + 8, 32), vst3ComponentClassId());
        const auto list = static_cast<size_t>(int64At(40));
        // The list is "List" (4 bytes), a count (4) and one entry of 4 + 8 + 8 = 20 bytes. Ending
        // exactly at the end of the file leaves no room for a second entry or trailing bytes.
        ASSERT_EQ(list + 4 + 4 + 20, file.getSize());
        EXPECT_EQ(juce::String(bytes + list, 4), "List");
        EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + list + 4), 1u);
        EXPECT_EQ(juce::String(bytes + list + 8, 4), "Comp");
        // The entry starts at list + 8 with its 4-byte id, so its offset is at list + 12 and its
        // size 8 bytes later, at list + 20.
        const auto offset = static_cast<size_t>(int64At(list + 12));
        const auto size = static_cast<size_t>(int64At(list + 20));
        // The state must end exactly where the list begins. With the list's place already checked,
        // this also keeps the read below inside the buffer.
        ASSERT_EQ(offset + size, list);

        // A new processor for each preset starts from defaults, so a value left by the previous
        // preset cannot hide one missing from this file.
        VantrelProcessor processor;
        processor.setStateInformation(bytes + offset, static_cast<int>(size));
        for (const auto& [id, value] : documented(preset))
            EXPECT_EQ(processor.parameterState().getRawParameterValue(id)->load(), value) << id;
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
