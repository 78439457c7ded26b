/*
 * Runs the `vantrel` executable on files in a scratch folder and checks what it writes and prints
 * about saved states. The fixture makes a new folder for each test and turns generated audio and
 * XML into files whose paths go on the command line. The tests read the results back as state XML,
 * raw bytes or samples and compare them with what went in. One saves and reloads settings, one
 * carries a learned hit through renders at two sample rates, and one feeds in bad files and
 * arguments.
 */
#include "processor/PluginProcessor.h"
#include "tests/fuzz/StateCheck.h"
#include "tools/AudioFiles.h"

#include "RunVantrel.h"

#include <gtest/gtest.h>

// Saved states through the real `vantrel` executable, as a user would pass them around.

namespace brisoll::vantrel::testing
{
namespace
{

// Null both when the file can't be loaded and when its bytes are not a state JUCE can decode, so
// callers assert on the pointer before they use it.
std::unique_ptr<juce::XmlElement> xmlOfFile(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(bytes.getData(),
                                                  static_cast<int>(bytes.getSize()));
}

// Gives an empty string when no PARAM has the id. That reads as 0 through getFloatValue, so the
// checks below compare with values other than 0, which a missing parameter can't satisfy.
juce::String savedValue(const juce::XmlElement& state, const char* id)
{
    for (auto* child : state.getChildWithTagNameIterator("PARAM"))
        if (child->getStringAttribute("id") == id)
            return child->getStringAttribute("value");
    return {};
}

juce::AudioBuffer<float> material(int samples, double rate, bool withKicks)
{
    // Kicks every quarter second, or a low tone under a little noise.
    juce::Random random(9);
    // The seed is fixed, so a repeated call gives the same samples. The generator runs on from the
    // first channel into the second, which makes the noise differ between them while the tone is
    // the same in both.
    juce::AudioBuffer<float> buffer(2, samples);
    const auto kick = kickHit(6000, rate);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
        {
            // Position within the current quarter second: 11025 samples at 44.1 kHz, the rate
            // passed wherever kicks are asked for. Sample 12000 is 975 samples into the second
            // kick; positions past the kick's end are silent.
            const auto inKick = static_cast<size_t>(i % 11025);
            buffer.setSample(c, i,
                             withKicks ? (inKick < kick.size() ? kick[inKick] : 0.0f)
                                       : 0.3f * std::sin(0.01f * static_cast<float>(i)) +
                                             0.05f * (random.nextFloat() - 0.5f));
        }
    return buffer;
}

class StateRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name in the system's temporary folder;
        // createDirectory then makes a folder of that name.
        folder = juce::File::createTempFile("vantrel-state");
        ASSERT_TRUE(folder.createDirectory());
    }
    // GoogleTest calls this after a failed assertion too, so a failing test leaves no folder
    // behind.
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }
    juce::String path(const juce::String& name) const { return file(name).getFullPathName(); }

    juce::String writeAudio(const juce::String& name, const juce::AudioBuffer<float>& audio,
                            double rate)
    {
        tools::writeFloatWav(file(name), audio, rate);
        return path(name);
    }

    juce::String writeState(const juce::String& name, const juce::XmlElement& xml)
    {
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary(xml, bytes);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so can't stand in a
        // function that returns one.
        EXPECT_TRUE(file(name).replaceWithData(bytes.getData(), bytes.getSize()));
        return path(name);
    }

    juce::File folder;
};

// Renders three times from the same inputs: with settings given by --set, with the state saved
// from that run, and with that state plus one more --set. Equal state bytes and equal samples show
// that the state alone brings back the settings of the first run.
TEST_F(StateRender, ASavedStateReopensAsItWasSaved)
{
    const auto track = writeAudio("track.wav", material(22050, 44100.0, false), 44100.0);
    const auto key = writeAudio("key.wav", material(22050, 44100.0, true), 44100.0);
    const juce::StringArray inputs{"render", "--track", track, "--key", key, "--quiet"};

    auto first = inputs;
    first.addArray({"--out", path("first.wav"), "--set", "threshold=-33", "--set", "range=15",
                    "--set", "detect=Stereo", "--save-state", path("first.state")});
    auto run = runVantrel(first);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto saved = xmlOfFile(file("first.state"));
    ASSERT_NE(saved, nullptr) << "the file holds what getStateInformation gave";
    EXPECT_EQ(saved->getTagName(), "BrisollVantrel");
    EXPECT_EQ(savedValue(*saved, "threshold").getFloatValue(), -33.0f);
    // The choice was given by name on the command line but is stored as its index, so Stereo comes
    // back as 1.
    EXPECT_EQ(savedValue(*saved, "detect").getFloatValue(), 1.0f);

    auto again = inputs;
    again.addArray({"--out", path("again.wav"), "--state", path("first.state"), "--save-state",
                    path("again.state")});
    run = runVantrel(again);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    juce::MemoryBlock before, after;
    ASSERT_TRUE(file("first.state").loadFileAsData(before));
    ASSERT_TRUE(file("again.state").loadFileAsData(after));
    // Loading a state and saving it again has to be byte for byte neutral, so a reordered or
    // reformatted entry fails here even when its value is unchanged.
    EXPECT_EQ(after, before);
    const auto a = tools::readAudioFile(file("first.wav"), "first").samples;
    const auto b = tools::readAudioFile(file("again.wav"), "again").samples;
    // The loop below indexes both buffers by the length of the first, so a difference in length
    // has to stop the test here.
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
    // Exact equality, with no tolerance. ASSERT ends the test at the first sample that differs,
    // where EXPECT would print a message for each one.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << c << " " << i;

    // --set applies after the state.
    auto changed = inputs;
    changed.addArray({"--out", path("changed.wav"), "--state", path("first.state"), "--set",
                      "threshold=-40", "--save-state", path("changed.state")});
    run = runVantrel(changed);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto resaved = xmlOfFile(file("changed.state"));
    ASSERT_NE(resaved, nullptr);
    EXPECT_EQ(savedValue(*resaved, "threshold").getFloatValue(), -40.0f);
    // The range still comes from the loaded state, so --set replaced the threshold and left this
    // setting alone.
    EXPECT_EQ(savedValue(*resaved, "range").getFloatValue(), 15.0f);
}

// Builds a state by hand with one learned hit, then follows it through `state show`, a render at
// the hit's own rate and a render at another rate. The hit is compared as text each time, so it
// must survive without the loss of a digit.
TEST_F(StateRender, LearnedHitsTravelWithTheStateAndShowInReadableForm)
{
    VantrelProcessor processor;
    const auto fresh = savedState(processor);
    auto xml =
        juce::AudioProcessor::getXmlFromBinary(fresh.getData(), static_cast<int>(fresh.getSize()));
    ASSERT_NE(xml, nullptr);
    // Editing the XML of a fresh processor's state keeps its other parameters at their defaults,
    // which is why detect shows as Mono below.
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute("id") == "threshold")
            child->setAttribute("value", -27.5);
    // 12000 samples at 44100 Hz last 12000 / 44100 = 0.2721 s, the 272.1 ms expected in the
    // listing.
    const auto hit = kickHit(12000, 44100.0);
    auto* model = xml->createNewChildElement("KeyModel");
    model->setAttribute("rate", 44100.0);
    auto* element = model->createNewChildElement("Hit");
    element->setAttribute("key", 0);
    element->addTextElement(hitText(hit));
    const auto state = writeState("hit.state", *xml);

    const auto shown = runVantrel({"state", "show", state});
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_TRUE(shown.output.contains("threshold         -27.5 dB")) << shown.output;
    EXPECT_TRUE(shown.output.contains("detect            0 \"Mono\"")) << shown.output;
    EXPECT_TRUE(shown.output.contains("learned hits, taken at 44100 Hz:")) << shown.output;
    EXPECT_TRUE(shown.output.contains("key channel 0: 12000 samples (272.1 ms)")) << shown.output;
    // 45 lines in all, the learned-hits heading and the line for key channel 0 among them. A line
    // added to or dropped from the listing has to be matched here.
    EXPECT_EQ(juce::StringArray::fromLines(shown.output.trim()).size(), 1 + 1 + 41 + 2);

    // Installed into the key model at the state's rate, and saved again from it.
    const auto track44 = writeAudio("track44.wav", material(4410, 44100.0, false), 44100.0);
    auto run = runVantrel({"render", "--track", track44, "--out", path("o44.wav"), "--state", state,
                           "--save-state", path("after44.state"), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto after44 = xmlOfFile(file("after44.state"));
    ASSERT_NE(after44, nullptr);
    const auto* kept = after44->getChildByName("KeyModel");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getDoubleAttribute("rate"), 44100.0);
    // One key channel went in, so one Hit must come out: neither lost nor doubled by the load and
    // save.
    ASSERT_EQ(kept->getNumChildElements(), 1);
    EXPECT_EQ(kept->getChildElement(0)->getAllSubText(), hitText(hit));

    // At another rate the hit is not installed, but it is saved again as it came, for the
    // project's own rate.
    const auto track48 = writeAudio("track48.wav", material(4800, 48000.0, false), 48000.0);
    // Same state, but the track now runs at 48 kHz, so the render's rate no longer matches the
    // model's.
    run = runVantrel({"render", "--track", track48, "--out", path("o48.wav"), "--state", state,
                      "--save-state", path("after48.state"), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto after48 = xmlOfFile(file("after48.state"));
    ASSERT_NE(after48, nullptr);
    const auto* waiting = after48->getChildByName("KeyModel");
    ASSERT_NE(waiting, nullptr);
    // The rate must stay that of the hit. Written as 48000, it would give the same samples a wrong
    // duration and pitch when loaded next.
    EXPECT_EQ(waiting->getDoubleAttribute("rate"), 44100.0);
    ASSERT_EQ(waiting->getNumChildElements(), 1);
    EXPECT_EQ(waiting->getChildElement(0)->getAllSubText(), hitText(hit));
    // The parameters apply at either rate; the mismatch holds back the hit alone.
    EXPECT_EQ(savedValue(*after48, "threshold").getFloatValue(), -27.5f);

    const auto shownAgain = runVantrel({"state", "show", path("after48.state")});
    ASSERT_EQ(shownAgain.exitCode, 0) << shownAgain.output;
    EXPECT_TRUE(shownAgain.output.contains("learned hits, taken at 44100 Hz:"))
        << shownAgain.output;
}

// Goes through a table of bad command lines. Each must fail with a non-zero exit status and a
// single line holding the expected words, and must leave no output file. The folder is checked
// once more at the end for changed inputs and leftovers.
TEST_F(StateRender, BadStateFilesAreRefusedWithOneLine)
{
    const auto track = writeAudio("track.wav", material(2205, 44100.0, false), 44100.0);
    const auto key = writeAudio("key.wav", material(2205, 44100.0, true), 44100.0);
    VantrelProcessor processor;
    const auto good = savedState(processor);
    ASSERT_TRUE(file("good.state").replaceWithData(good.getData(), good.getSize()));

    const auto writeBytes = [this](const char* name, const void* data, size_t size)
    {
        // JUCE's replaceWithData deletes the file when given 0 bytes, so the empty file has to be
        // made with create.
        EXPECT_TRUE(size == 0 ? file(name).create().wasOk()
                              : file(name).replaceWithData(data, size));
        return path(name);
    };
    const auto empty = writeBytes("empty.state", nullptr, 0);
    const auto text = writeBytes("text.state", "threshold = -30\n", 16);
    // JUCE puts 8 bytes, a magic number and a length, before the XML, so 6 bytes end inside that
    // header.
    const auto shortOne = writeBytes("short.state", good.getData(), 6);
    // Half the file keeps the header whole, but the text after it is shorter than the length the
    // header gives.
    const auto truncated = writeBytes("truncated.state", good.getData(), good.getSize() / 2);
    // A well-formed JUCE state with another root tag, so it decodes and must be refused for its
    // contents.
    const auto foreign = writeState("foreign.state", juce::XmlElement("OtherPlugin"));
    ASSERT_TRUE(file("folder.state").createDirectory());

    // The render cases share one output path, so a single check in the loop shows whether a
    // refused command wrote audio.
    const auto render = [&](const juce::StringArray& extra)
    {
        juce::StringArray arguments{"render", "--track", track, "--out", path("o.wav")};
        arguments.addArray(extra);
        return arguments;
    };
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        // A part of the expected line, not the whole of it.
        const char* message;
    };
    const Case cases[] = {
        {"missing state", render({"--state", path("none.state")}), "--state file not found"},
        {"empty state", render({"--state", empty}), "is empty"},
        {"not a state", render({"--state", text}), "state header is missing"},
        {"too short", render({"--state", shortOne}), "too short"},
        {"cut in half", render({"--state", truncated}), "is truncated"},
        {"another plug-in's", render({"--state", foreign}), "holds no Brisoll Vantrel state"},
        {"a folder", render({"--state", path("folder.state")}), "is a folder"},
        {"no value", render({"--state"}), "--state needs a value"},
        {"saving over the track", render({"--save-state", track}), "would overwrite the track"},
        {"saving over the key", render({"--key", key, "--save-state", key}),
         "would overwrite the key"},
        {"saving over the state",
         render({"--state", path("good.state"), "--save-state", path("good.state")}),
         "would overwrite the state"},
        {"saving over the output", render({"--save-state", path("o.wav")}), "name the same file"},
        {"saving into a missing folder", render({"--save-state", path("no/such/s.state")}),
         "does not exist"},
        {"show a missing file", {"state", "show", path("none.state")}, "not found"},
        {"show a truncated file", {"state", "show", truncated}, "is truncated"},
        {"show without a file", {"state", "show"}, "state show takes one FILE"},
        {"show two files", {"state", "show", empty, text}, "state show takes one FILE"},
        {"no subcommand", {"state"}, "state needs a subcommand"},
        {"unknown subcommand", {"state", "print", text}, "unknown state subcommand"},
    };
    // The checks in the loop are EXPECTs, so one failing case doesn't hide the rest; `what` tells
    // which case a message belongs to.
    for (const auto& c : cases)
    {
        const auto run = runVantrel(c.arguments);
        EXPECT_NE(run.exitCode, 0) << c.what;
        EXPECT_TRUE(run.output.contains(c.message)) << c.what << ": " << run.output;
        // The output is trimmed first, so the newline that ends the message is not counted as a
        // second line.
        EXPECT_EQ(juce::StringArray::fromLines(run.output.trim()).size(), 1)
            << c.what << ": " << run.output;
        EXPECT_FALSE(file("o.wav").exists()) << c.what;
    }
    // The case that names good.state both to load and to save must have left its bytes as they
    // were.
    juce::MemoryBlock still;
    ASSERT_TRUE(file("good.state").loadFileAsData(still));
    EXPECT_EQ(still, good);
    EXPECT_EQ(tools::readAudioFile(file("track.wav"), "track").samples.getNumSamples(), 2205);
    // The eight are track.wav, key.wav and the good, empty, text, short, truncated and foreign
    // states; folder.state is a folder and isn't counted. Hidden files do count with these flags,
    // so a leftover hidden temporary would show up.
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*").size(), 8)
        << "nothing written, no temporary files left";
}

} // namespace
} // namespace brisoll::vantrel::testing
