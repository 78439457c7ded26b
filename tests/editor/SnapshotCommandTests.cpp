/*
 * Runs the snapshot command in-process with argument lists as a shell would pass them, then judges
 * it by its exit code and the PNG it writes. Pictures are compared with each other or searched for
 * pixels that differ from the background, so no reference images are needed. Each test works in a
 * temporary folder of its own, which the fixture creates first and deletes at the end. State files
 * and audio files used as input are made there too.
 */
#include "EditorHarness.h"

#include "editor/EditorColours.h"
#include "tools/SnapshotCommand.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace brisoll::vantrel::testing
{
namespace
{

class SnapshotCommand : public ::testing::Test
{
protected:
    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }

    int run(const juce::StringArray& arguments) { return tools::snapshotCommand(arguments); }

    static juce::Image load(const juce::File& png) { return juce::ImageFileFormat::loadFrom(png); }

    // Compares sizes first, so the loops never read outside the second image. A single differing
    // pixel is enough to fail.
    static bool samePixels(const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    }

    /** Writes a short stereo or mono sine as a WAV file. */
    juce::File writeTone(const juce::String& name, int channels, double frequency)
    {
        const auto target = file(name);
        const double rate = 44100.0;
        // 8192 samples are about 0.19 s at 44.1 kHz. All channels get the same sine at half of
        // full scale.
        juce::AudioBuffer<float> tone(channels, 8192);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < tone.getNumSamples(); ++i)
                tone.setSample(c, i,
                               0.5f *
                                   static_cast<float>(std::sin(juce::MathConstants<double>::twoPi *
                                                               frequency * i / rate)));
        juce::WavAudioFormat wav;
        // The writer takes over the stream. It is destroyed when the function returns, which
        // completes the file before the caller hands its path to the command.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(target), rate,
                                static_cast<unsigned int>(channels), 16, {}, 0));
        EXPECT_NE(writer, nullptr);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples());
        return target;
    }

    // Supplies only an unused name, which the next member turns into a folder. It must stay
    // declared first, since that initialiser reads it.
    juce::TemporaryFile scratch;
    juce::File folder = [this]
    {
        const auto f = scratch.getFile();
        f.createDirectory();
        return f;
    }();

    // The body runs before the members are destroyed, so the folder and its contents are gone
    // before scratch cleans up its own path.
    ~SnapshotCommand() override { folder.deleteRecursively(); }
};

TEST_F(SnapshotCommand, RendersTheDefaultEditorWithEveryControlVisible)
{
    const auto png = file("default.png");
    ASSERT_EQ(run({"--out", png.getFullPathName()}), 0);
    const auto image = load(png);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 1120);
    EXPECT_EQ(image.getHeight(), 988);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 1) << "no temporary left";

    // Every control draws something of its own inside its rectangle.
    EditorHarness harness;
    // This editor only supplies the rectangles; the pixels come from the command's picture. The
    // two line up because the default width of 1120 draws the design at a scale of 1.
    auto& impl = harness.open();
    const auto background = editorColours::background;
    for (const auto& [id, control] : impl.allControls())
    {
        SCOPED_TRACE(id);
        const auto area = control->getBounds();
        int inked = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt(x, y) != background)
                    ++inked;
        // More than 2 % of the area must differ from the background: over 329 pixels for a primary
        // knob of 133 by 124, over 145 for a row of 242 by 30.
        EXPECT_GT(inked, area.getWidth() * area.getHeight() / 50);
    }
    // The title is painted left of the header buttons.
    int titleInk = 0;
    // Starts right of the output meter, which ends at x 42, so its bars are not counted as title.
    // The region holds 31 * 194 = 6014 pixels.
    for (int y = 25; y < 56; ++y)
        for (int x = 56; x < 250; ++x)
            if (image.getPixelAt(x, y) != background)
                ++titleInk;
    EXPECT_GT(titleInk, 300);
}

// The height is width * 988 / 1120 rounded to the nearest pixel. A width of 900 gives 793.9 and
// must become 794, which cutting off the fraction would miss; 1000 gives 882.1 and becomes 882.
TEST_F(SnapshotCommand, HeightFollowsTheWidthAtTheFixedAspectRatio)
{
    const struct
    {
        int width;
        int height;
    } sizes[] = {{900, 794}, {1560, 1376}, {1000, 882}};
    for (const auto& [width, height] : sizes)
    {
        const auto png = file("w" + juce::String(width) + ".png");
        ASSERT_EQ(run({"--out", png.getFullPathName(), "--width", juce::String(width)}), 0);
        const auto image = load(png);
        EXPECT_EQ(image.getWidth(), width);
        EXPECT_EQ(image.getHeight(), height);
    }
}

TEST_F(SnapshotCommand, AStateFileAndSettingsAreAppliedBeforeRendering)
{
    const auto plain = file("plain.png");
    const auto fromSettings = file("settings.png");
    const auto fromState = file("state.png");
    const auto stateFile = file("mask.state");

    // Writes the state file from a processor of its own, with the same two values that the
    // settings below give as texts: mask 1 is "On" and stereo_mode 2 is "Saved routing".
    VantrelProcessor source;
    for (const auto& [id, value] : {std::pair{"mask", 1.0f}, std::pair{"stereo_mode", 2.0f}})
    {
        auto* p = source.parameterState().getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    juce::MemoryBlock bytes;
    source.getStateInformation(bytes);
    ASSERT_TRUE(stateFile.replaceWithData(bytes.getData(), bytes.getSize()));

    ASSERT_EQ(run({"--out", plain.getFullPathName()}), 0);
    ASSERT_EQ(run({"--out", fromSettings.getFullPathName(), "--set", "mask=On", "--set",
                   "stereo_mode=Saved routing"}),
              0);
    ASSERT_EQ(run({"--out", fromState.getFullPathName(), "--state", stateFile.getFullPathName()}),
              0);
    // Needed for the next check to mean something: if the settings left the picture unchanged, two
    // equal pictures would prove nothing about the state file.
    EXPECT_FALSE(samePixels(load(plain), load(fromSettings)));
    EXPECT_TRUE(samePixels(load(fromSettings), load(fromState)));

    // Settings come after the state, so they win.
    const auto overridden = file("overridden.png");
    ASSERT_EQ(run({"--out", overridden.getFullPathName(), "--state", stateFile.getFullPathName(),
                   "--set", "mask=0", "--set", "stereo_mode=0"}),
              0);
    // The state alone would show both changes, so a picture equal to the default one means the two
    // zeros replaced them.
    EXPECT_TRUE(samePixels(load(plain), load(overridden)));
}

// Choices may be given by text (mode, lookahead) or by index (detect), and continuous parameters
// in their own units. Only acceptance is checked here, not the resulting values.
TEST_F(SnapshotCommand, AcceptsPlainValuesChoiceIndicesAndChoiceTexts)
{
    const auto png = file("set.png");
    EXPECT_EQ(run({"--out", png.getFullPathName(), "--set", "mode=HD", "--set", "lookahead=5 ms",
                   "--set", "detect=2", "--set", "attack=12.5", "--set", "threshold=-60", "--set",
                   "window_hi=20000"}),
              0);
    EXPECT_TRUE(png.existsAsFile());
}

TEST_F(SnapshotCommand, RunsAudioThroughTheProcessorFirst)
{
    // A mono track with a stereo key: the track is duplicated, the key feeds the sidechain.
    const auto mono = writeTone("track.wav", 1, 60.0);
    const auto stereo = writeTone("key.wav", 2, 220.0);
    const auto png = file("audio.png");
    // The order of the two paths matters: the track comes first, then the key. The option after
    // them shows that the list of files ends at the next option.
    EXPECT_EQ(run({"--out", png.getFullPathName(), "--audio", mono.getFullPathName(),
                   stereo.getFullPathName(), "--width", "900"}),
              0);
    EXPECT_EQ(load(png).getWidth(), 900);
}

// Each case has one thing wrong, so a failure points at one rule. Values outside a range are
// refused, not clamped: widths of 800 and 1561 fall outside 900 to 1560, and attack is tried on
// both sides of its range. Ids must match in full, so "balanc" is unknown, and "nan" is refused
// although number parsers commonly accept it.
TEST_F(SnapshotCommand, RejectsBadInputWithoutWritingAnything)
{
    const auto png = file("bad.png").getFullPathName();
    const auto notAudio = file("not-audio.wav");
    ASSERT_TRUE(notAudio.replaceWithText("not a sound"));
    const auto empty = file("empty.state");
    ASSERT_TRUE(empty.create());
    const juce::StringArray cases[] = {
        {},
        {"--out"},
        {"--width", "1120"},
        {"--out", png, "--bogus"},
        {"--out", png, "--width", "800"},
        {"--out", png, "--width", "1561"},
        {"--out", png, "--width", "wide"},
        {"--out", png, "--set", "nonsense=1"},
        {"--out", png, "--set", "balanc=0"},
        {"--out", png, "--set", "attack"},
        {"--out", png, "--set", "=5"},
        {"--out", png, "--set", "mode=Ultra"},
        {"--out", png, "--set", "lookahead=4"},
        {"--out", png, "--set", "attack=500"},
        {"--out", png, "--set", "attack=0.01"},
        {"--out", png, "--set", "attack=fast"},
        {"--out", png, "--set", "attack=nan"},
        {"--out", png, "--state", file("missing.state").getFullPathName()},
        {"--out", png, "--state", empty.getFullPathName()},
        {"--out", png, "--audio", file("missing.wav").getFullPathName()},
        {"--out", png, "--audio", notAudio.getFullPathName()},
        {"--out", file("no-such-folder/x.png").getFullPathName()},
    };
    for (const auto& arguments : cases)
    {
        SCOPED_TRACE(arguments.joinIntoString(" "));
        EXPECT_NE(run(arguments), 0);
        // The cases share one output path, so a file left by any of them would also fail those
        // that follow.
        EXPECT_FALSE(juce::File(png).exists());
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
