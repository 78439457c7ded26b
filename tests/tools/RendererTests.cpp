/*
 * Renders audio with the `vantrel` executable and checks the written files, the JSON report and
 * the printed summary. Inputs are seeded tones put in a temporary folder, and results are read
 * back with the tools' own reader. One test repeats the render in this process with
 * VantrelProcessor and renderOffline and expects identical samples, which ties the command line to
 * the processor. The others cover latency compensation, foreign file formats, refusals that must
 * leave existing files alone, the demo and the parameter list.
 */
#include "processor/PluginProcessor.h"
#include "tools/AudioFiles.h"
#include "tools/OfflineRender.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "RunVantrel.h"

#include <gtest/gtest.h>

// These run the real `vantrel` executable, as a user would.

namespace brisoll::vantrel::testing
{
namespace
{

// A sine with a little seeded noise of up to 0.025 either way. The sine is the same in every
// channel while the noise differs, because one generator runs through them in turn. The peak can
// reach the amplitude plus 0.025, which the report test relies on.
juce::AudioBuffer<float> tone(int channels, int samples, float frequency, float amplitude,
                              double rate, juce::int64 seed)
{
    juce::Random random(seed);
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i,
                             amplitude * std::sin(juce::MathConstants<float>::twoPi * frequency *
                                                  static_cast<float>(i / rate)) +
                                 0.05f * (random.nextFloat() - 0.5f));
    return buffer;
}

// The rate is handed back only when the caller passes a pointer; null means it is not wanted.
juce::AudioBuffer<float> readBack(const juce::File& file, double* rate = nullptr)
{
    auto loaded = tools::readAudioFile(file, "result");
    if (rate != nullptr)
        *rate = loaded.sampleRate;
    return loaded.samples;
}

// Each test gets a new instance and so an empty folder, which makes counting the files at the end
// meaningful.
class Renderer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The call only finds a free name; the folder itself is created on the next line.
        folder = juce::File::createTempFile("vantrel-renderer");
        ASSERT_TRUE(folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The rate only labels the samples and converts nothing, so it must be the one the tone was
    // made with.
    juce::File write(const juce::String& name, const juce::AudioBuffer<float>& audio,
                     double rate = 44100.0)
    {
        const auto file = folder.getChildFile(name);
        tools::writeFloatWav(file, audio, rate);
        return file;
    }

    juce::String path(const juce::String& name) const
    {
        return folder.getChildFile(name).getFullPathName();
    }

    juce::File folder;
};

// Needs float files: the track, the key and the result must come through WAV unchanged for the
// samples to match exactly.
TEST_F(Renderer, WritesWhatTheProcessorProduces)
{
    const auto trackAudio = tone(2, 30000, 110.0f, 0.4f, 44100.0, 1);
    const auto keyAudio = tone(1, 30000, 80.0f, 0.8f, 44100.0, 2);
    const auto track = write("track.wav", trackAudio);
    const auto key = write("key.wav", keyAudio);

    const auto run = runVantrel({"render", "--track", track.getFullPathName(), "--key",
                                 key.getFullPathName(), "--out", path("out.wav"), "--set",
                                 "range=12", "--set", "threshold=-30", "--block", "300"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    double rate = 0.0;
    const auto written = readBack(folder.getChildFile("out.wav"), &rate);
    EXPECT_EQ(rate, 44100.0);
    ASSERT_EQ(written.getNumChannels(), 2);
    ASSERT_EQ(written.getNumSamples(), 30000);

    // The second render has to use the same settings as the command line above: range 12,
    // threshold -30 and blocks of 300.
    VantrelProcessor processor;
    auto& state = processor.parameterState();
    // setValueNotifyingHost takes a position from 0 to 1, so the plain values are converted
    // through each parameter's own range first.
    for (const auto& [id, value] : {std::pair{"range", 12.0f}, std::pair{"threshold", -30.0f}})
        state.getParameter(id)->setValueNotifyingHost(state.getParameter(id)->convertTo0to1(value));
    tools::RenderOptions options;
    options.blockSize = 300;
    const auto expected = tools::renderOffline(processor, trackAudio, &keyAudio, 44100.0, options);

    // Equality alone would also hold if both renders ignored the key. So this counts samples below
    // 90 % of the track's level 848 samples earlier: output 1000 is held against track sample 152.
    // The max keeps the index at 0 during the first 848 samples.
    int ducked = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 30000; ++i)
        {
            ASSERT_EQ(written.getSample(c, i), expected.output.getSample(c, i)) << i;
            ducked += std::abs(written.getSample(c, i)) <
                              0.9f * std::abs(trackAudio.getSample(c, std::max(0, i - 848)))
                          ? 1
                          : 0;
        }
    EXPECT_GT(ducked, 1000) << "the key should duck the track";
}

// With range=0 nothing is to be cut, so the output must equal the track sample for sample. The 5
// ms of lookahead are 240 samples at 48 kHz, a shift that would break the comparison if
// --compensate did not take it out.
TEST_F(Renderer, CompensationLinesTheOutputUpWithTheTrack)
{
    const auto trackAudio = tone(1, 20000, 220.0f, 0.5f, 48000.0, 3);
    const auto track = write("mono.wav", trackAudio, 48000.0);
    const auto run =
        runVantrel({"render", "--track", track.getFullPathName(), "--out", path("aligned.wav"),
                    "--set", "range=0", "--set", "lookahead=5 ms", "--compensate", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // A successful run with --quiet prints nothing at all, not even a summary.
    EXPECT_TRUE(run.output.isEmpty()) << run.output;
    const auto written = readBack(folder.getChildFile("aligned.wav"));
    ASSERT_EQ(written.getNumSamples(), 20000);
    for (int c = 0; c < 2; ++c) // a mono track plays on both sides
        for (int i = 0; i < 20000; ++i)
            ASSERT_EQ(written.getSample(c, i), trackAudio.getSample(0, i)) << i;
}

// The `sox` program must be installed for this test to pass.
TEST_F(Renderer, ReadsFlacAndAiff)
{
    // Written by sox, so that the files come from another program than ours.
    const auto source = write("source.wav", tone(2, 22050, 150.0f, 0.5f, 44100.0, 9));
    for (const auto* extension : {"flac", "aiff"})
    {
        const auto converted = folder.getChildFile(juce::String("source.") + extension);
        juce::ChildProcess sox;
        ASSERT_TRUE(sox.start(juce::StringArray{"sox", source.getFullPathName(), "-b", "24",
                                                converted.getFullPathName()}));
        // Waits at most 30 seconds and ignores the result; whether the conversion worked is judged
        // by the file existing afterwards.
        sox.waitForProcessToFinish(30000);
        ASSERT_TRUE(converted.existsAsFile()) << extension;

        const auto out = path(juce::String("from-") + extension + ".wav");
        // The converted file serves as track and key at once, so both inputs go through the
        // format's reader.
        const auto run = runVantrel({"render", "--track", converted.getFullPathName(), "--key",
                                     converted.getFullPathName(), "--out", out, "--quiet"});
        ASSERT_EQ(run.exitCode, 0) << extension << ": " << run.output;
        EXPECT_EQ(readBack(juce::File(out)).getNumSamples(), 22050) << extension;
    }
}

// Track and key share a 100 Hz tone, so the cut should appear around that frequency and
// practically nowhere high up.
TEST_F(Renderer, ReportsFiguresAndParameters)
{
    const auto track = write("track.wav", tone(2, 44100, 100.0f, 0.4f, 44100.0, 4));
    const auto key = write("key.wav", tone(2, 44100, 100.0f, 0.9f, 44100.0, 5));
    const auto run =
        runVantrel({"render", "--track", track.getFullPathName(), "--key", key.getFullPathName(),
                    "--out", path("out.wav"), "--set", "mode=HD", "--set", "lookahead=2",
                    "--report", path("r.json"), "--plot", path("p.png"), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const auto report = juce::JSON::parse(folder.getChildFile("r.json"));
    ASSERT_TRUE(report.isObject());
    for (const auto* name :
         {"sampleRate", "blockSize", "latencySamples", "latencyAtStart", "latencyChanges",
          "seconds", "realTimeFactor", "parameters", "input", "output", "bands"})
        EXPECT_TRUE(report.hasProperty(name)) << name;
    EXPECT_EQ(static_cast<double>(report["sampleRate"]), 44100.0);
    // No --block is given, so this is the default of 512 that the help promises.
    EXPECT_EQ(static_cast<int>(report["blockSize"]), 512);
    EXPECT_EQ(static_cast<int>(report["parameters"]["mode"]), 1);
    EXPECT_EQ(static_cast<int>(report["parameters"]["lookahead"]), 2);
    // `lookahead=2` is taken as an index and not as 2 ms. Index 2 is the 5 ms choice, and 5 ms at
    // 44.1 kHz are 220.5 samples, hence the 221 on top of the engine's own alignment.
    EXPECT_EQ(static_cast<int>(report["latencySamples"]),
              MainEngine::alignmentAt(44100.0, false, true) + 221);
    // Nothing changes during this render, so the latency at the start is also the final one and
    // the list of changes exists but is empty.
    EXPECT_EQ(static_cast<int>(report["latencyAtStart"]),
              static_cast<int>(report["latencySamples"]));
    ASSERT_NE(report["latencyChanges"].getArray(), nullptr);
    EXPECT_TRUE(report["latencyChanges"].getArray()->isEmpty());
    EXPECT_NEAR(static_cast<double>(report["seconds"]), 1.0, 1e-9);
    EXPECT_GT(static_cast<double>(report["realTimeFactor"]), 0.0);
    // The tone's 0.4 plus at most 0.025 of noise gives 0.425; the margin is there because the two
    // peaks seldom coincide.
    EXPECT_NEAR(static_cast<double>(report["input"]["peak"]), 0.425, 0.03);

    const auto* bands = report["bands"].getArray();
    ASSERT_NE(bands, nullptr);
    EXPECT_EQ(bands->size(), 369) << "HD bands at 44.1 kHz";
    // Takes the largest cut within a stretch of frequencies, so the test does not depend on which
    // band lies nearest to 100 Hz.
    double cutNear100 = 0.0;
    double cutAbove5k = 0.0;
    for (const auto& band : *bands)
    {
        const auto f = static_cast<double>(band["frequency"]);
        EXPECT_GE(static_cast<double>(band["maxCutDb"]), static_cast<double>(band["meanCutDb"]));
        if (f > 95 && f < 105)
            cutNear100 = std::max(cutNear100, static_cast<double>(band["maxCutDb"]));
        if (f > 5000)
            cutAbove5k = std::max(cutAbove5k, static_cast<double>(band["maxCutDb"]));
    }
    EXPECT_GT(cutNear100, 1.0);
    EXPECT_LT(cutAbove5k, 0.01);

    const auto plot = juce::ImageFileFormat::loadFrom(folder.getChildFile("p.png"));
    EXPECT_TRUE(plot.isValid());
}

TEST_F(Renderer, RefusesBadInputWithOneLineAndLeavesFilesAlone)
{
    const auto track = write("track.wav", tone(2, 4410, 100.0f, 0.4f, 44100.0, 6));
    // 4800 samples at 48 kHz last 0.1 s, just like the track's 4410 at 44.1 kHz, so the rate is
    // all that sets this key's timing apart.
    const auto key48 = write("key48.wav", tone(1, 4800, 100.0f, 0.4f, 48000.0, 7), 48000.0);
    // The name promises a WAV file but the content is plain text, so the refusal has to come from
    // reading it.
    const auto text = folder.getChildFile("notes.wav");
    ASSERT_TRUE(text.replaceWithText("not audio at all"));
    // Stands in for a user's earlier output. The last case names it as --out with a forbidden
    // --report, so the refusal must come before anything is written.
    const auto existing = folder.getChildFile("existing.wav");
    ASSERT_TRUE(existing.replaceWithText("keep me"));

    const auto t = track.getFullPathName();
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        const char* message;
    };
    // The block sizes 0 and 65537 lie just outside the permitted 1 to 65536. The messages are
    // fragments that the output must contain, not the full text.
    const Case cases[] = {
        {"missing track",
         {"render", "--track", path("none.wav"), "--out", path("o.wav")},
         "not found"},
        {"unreadable track",
         {"render", "--track", text.getFullPathName(), "--out", path("o.wav")},
         "cannot read"},
        {"rates differ",
         {"render", "--track", t, "--key", key48.getFullPathName(), "--out", path("o.wav")},
         "different sample rates"},
        {"unknown id",
         {"render", "--track", t, "--out", path("o.wav"), "--set", "volume=3"},
         "unknown parameter"},
        {"unknown choice",
         {"render", "--track", t, "--out", path("o.wav"), "--set", "mode=Max"},
         "not a choice"},
        {"choice index",
         {"render", "--track", t, "--out", path("o.wav"), "--set", "mode=2"},
         "not a choice"},
        {"out of range",
         {"render", "--track", t, "--out", path("o.wav"), "--set", "range=49"},
         "outside its range"},
        {"not a number",
         {"render", "--track", t, "--out", path("o.wav"), "--set", "range=lots"},
         "not a number"},
        {"block zero", {"render", "--track", t, "--out", path("o.wav"), "--block", "0"}, "--block"},
        {"block too large",
         {"render", "--track", t, "--out", path("o.wav"), "--block", "65537"},
         "--block"},
        {"output is the track", {"render", "--track", t, "--out", t}, "overwrite the track"},
        {"output folder missing",
         {"render", "--track", t, "--out", path("no/such/folder/o.wav")},
         "does not exist"},
        {"no output", {"render", "--track", t}, "--out"},
        {"unknown option", {"render", "--track", t, "--out", path("o.wav"), "--loud"}, "unknown"},
        {"unknown command", {"transmogrify"}, "unknown command"},
        {"report over the track",
         {"render", "--track", t, "--out", existing.getFullPathName(), "--report", t},
         "overwrite the track"},
    };
    for (const auto& c : cases)
    {
        const auto run = runVantrel(c.arguments);
        EXPECT_NE(run.exitCode, 0) << c.what;
        EXPECT_TRUE(run.output.contains(c.message)) << c.what << ": " << run.output;
        // One line; an unknown command is followed by the usage.
        const auto lines = juce::StringArray::fromLines(run.output.trim());
        // The juce::String is needed to compare the text; two plain char pointers would be
        // compared by address.
        if (juce::String(c.what) == "unknown command")
        {
            ASSERT_GE(lines.size(), 2) << run.output;
            EXPECT_TRUE(lines[1].startsWith("usage: vantrel")) << run.output;
        }
        else
        {
            EXPECT_EQ(lines.size(), 1) << c.what << ": " << run.output;
        }
        EXPECT_FALSE(folder.getChildFile("o.wav").exists()) << c.what;
    }
    EXPECT_EQ(existing.loadFileAsString(), "keep me");
    EXPECT_EQ(readBack(track).getNumSamples(), 4410) << "the track is untouched";
    // The four are track.wav, key48.wav, notes.wav and existing.wav, all made by the test itself.
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*").size(), 4)
        << "no temporary files are left behind";
}

// Only a folder name is passed, so the demo has to make its own track and key. The report and the
// printed summary are then checked against each other.
TEST_F(Renderer, DemoNeedsNoFilesAndDucksTheKicksBands)
{
    const auto run = runVantrel({"demo", path("demo")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const auto* name : {"track.wav", "key.wav", "ducked.wav", "report.json", "ducking.png"})
        EXPECT_TRUE(folder.getChildFile("demo").getChildFile(name).existsAsFile()) << name;
    EXPECT_TRUE(run.output.contains("latency")) << run.output;

    const auto report = juce::JSON::parse(folder.getChildFile("demo/report.json"));
    // The kick is looked for from 80 to 160 Hz. Above 8 kHz the cut must be exactly 0, not merely
    // small.
    double kick = 0.0;
    double high = 0.0;
    for (const auto& band : *report["bands"].getArray())
    {
        const auto f = static_cast<double>(band["frequency"]);
        if (f >= 80 && f <= 160)
            kick = std::max(kick, static_cast<double>(band["maxCutDb"]));
        if (f > 8000)
            high = std::max(high, static_cast<double>(band["maxCutDb"]));
    }
    EXPECT_GT(kick, 2.0);
    EXPECT_EQ(high, 0.0);

    // The summary leads with the cut a listener hears on each kick, the file's mean beside it.
    const auto lines = juce::StringArray::fromLines(run.output);
    // Finds the first line that starts with the label, indented or not, and reads the number
    // behind it; a unit after the number is ignored. ASSERT cannot be used in a lambda that
    // returns a value, so a missing label records a failure and the test goes on with 0.
    const auto figure = [&](const juce::String& label)
    {
        for (const auto& line : lines)
            if (line.trim().startsWith(label))
                return line.fromFirstOccurrenceOf(label, false, false).getDoubleValue();
        ADD_FAILURE() << "no line of " << label << ":\n" << run.output;
        return 0.0;
    };
    const auto eachKick = figure("on each kick");
    const auto deepest = figure("deepest");
    const auto mean = figure("mean over the file");
    EXPECT_GT(eachKick, 2.0) << run.output;
    // The file's mean also takes in the time between kicks, so it must stay far lower: with a mean
    // of 1 dB, each kick needs more than 3.
    EXPECT_GT(eachKick, 3.0 * mean) << run.output;
    EXPECT_GE(deepest, eachKick) << run.output;
    // The margin of 0.06 leaves room for a figure rounded to one decimal, which can be off by
    // 0.05. As the report's value comes from 80 to 160 Hz only, the deepest cut overall has to lie
    // there too.
    EXPECT_NEAR(deepest, kick, 0.06) << "the report's deepest cut in the kick's bands";
    // indexOf gives -1 for a missing label, which could pass here, but figure has already failed
    // the test in that case.
    EXPECT_TRUE(run.output.indexOf("on each kick") < run.output.indexOf("mean over the file"));
}

TEST_F(Renderer, ParamsListsEveryParameter)
{
    const auto run = runVantrel({"params"});
    ASSERT_EQ(run.exitCode, 0);
    const auto lines = juce::StringArray::fromLines(run.output.trim());
    // The count is of printed lines after trimming, so adding or removing a parameter means
    // changing this number.
    EXPECT_EQ(lines.size(), 41);
    EXPECT_TRUE(lines[0].startsWith("threshold")) << lines[0];
    EXPECT_TRUE(run.output.contains("\"Balance L / R\"")) << run.output;
    // The number before the name is the choice's index, the same 2 that the report gives for
    // "SavedRouting" in the command-line tests.
    EXPECT_TRUE(run.output.contains("2 \"Saved routing\"")) << run.output;
}

} // namespace
} // namespace brisoll::vantrel::testing
