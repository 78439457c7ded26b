/*
 * Runs the `vantrel` executable through runVantrel and checks its exit code, its text and the
 * files it leaves. The fixture gives each test a temporary folder of its own, with seeded noise as
 * input, so samples repeat from run to run and a test can count the files at its end. Passing
 * wantStdOut narrows the capture to standard output, which tells an answer that was asked for from
 * a complaint. The bounds test feeds what params prints back into render and reads the JSON
 * report, while the font test compares two decoded snapshots.
 */
#include "tools/AudioFiles.h"

#include "RunVantrel.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

// How the real `vantrel` executable answers: help, version, the values it takes and refuses.

namespace brisoll::vantrel::testing
{
namespace
{

// White noise between -0.2 and 0.2: nextFloat gives 0 up to 1, less 0.5, times 0.4. The same seed
// gives the same samples on every run, and one generator runs on through the channels, so they
// differ from each other.
juce::AudioBuffer<float> noise(int channels, int samples, juce::int64 seed)
{
    juce::Random random(seed);
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, 0.4f * (random.nextFloat() - 0.5f));
    return buffer;
}

// GoogleTest builds a new fixture for every test, so no file from one test can be seen by another.
class CommandLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name and creates nothing, so the folder has to be
        // made before a test writes into it. If that fails, the fatal assertion keeps the test
        // body from running.
        folder = juce::File::createTempFile("vantrel-command-line");
        ASSERT_TRUE(folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::String path(const juce::String& name) const
    {
        return folder.getChildFile(name).getFullPathName();
    }

    // Writes float noise at 44.1 kHz and returns the full path, ready to be used as an argument.
    // The default of 4410 samples lasts 0.1 s, a length the --at cases depend on. The channel
    // count doubles as the seed.
    juce::String writeNoise(const juce::String& name, int channels, int samples = 4410)
    {
        tools::writeFloatWav(folder.getChildFile(name), noise(channels, samples, channels),
                             44100.0);
        return path(name);
    }

    juce::File folder;
};

// Captures standard output alone, so help sent to standard error would leave the output empty and
// fail the usage check.
TEST_F(CommandLine, EveryCommandExplainsItselfOnStandardOutput)
{
    struct Case
    {
        juce::StringArray arguments;
        // The output must begin with this text, so nothing may be printed ahead of the usage line.
        const char* usage;
        /** Every option, and the ranges and defaults the help must give. */
        juce::StringArray mentions;
    };
    const juce::StringArray renderMentions{
        "--track",       "--key",      "--out",       "--set",        "--at SECONDS ID=VALUE",
        "--block",       "1 to 65536", "default 512", "--compensate", "--state",
        "--save-state",  "--report",   "--plot",      "--quiet",      "start of the block",
        "vantrel params"};
    const juce::StringArray snapshotMentions{"--out",   "--width", "900 to 1560", "default 1120",
                                             "--state", "--set",   "--audio"};
    // An empty list of mentions still leaves the exit code, the usage line and the example to be
    // checked. `render --help` comes twice, the second time for the two phrases about presets that
    // renderMentions does not hold.
    const Case cases[] = {
        {{"render", "--help"}, "usage: vantrel render", renderMentions},
        {{"render", "-h"}, "usage: vantrel render", renderMentions},
        // Help wins over a half-written command line, bad values included.
        {{"render", "--track", "missing.wav", "--block", "0", "--help"},
         "usage: vantrel render",
         renderMentions},
        {{"help", "render"}, "usage: vantrel render", renderMentions},
        {{"snapshot", "--help"}, "usage: vantrel snapshot", snapshotMentions},
        {{"snapshot", "-h"}, "usage: vantrel snapshot", snapshotMentions},
        {{"demo", "--help"}, "usage: vantrel demo", {"DIR", "default out/demo"}},
        {{"demo", "-h"}, "usage: vantrel demo", {"DIR", "default out/demo"}},
        {{"params", "--help"}, "usage: vantrel params", {}},
        {{"presets", "--help"}, "usage: vantrel presets", {"--vst3 DIR", "render --preset"}},
        {{"render", "--help"}, "usage: vantrel render", {"--preset NAME", "not with --state"}},
        {{"state", "--help"}, "usage: vantrel state show FILE", {}},
        {{"state", "show", "-h"}, "usage: vantrel state show FILE", {}},
        {{"--help"}, "usage: vantrel <command>", {"--help", "--version", "--at"}},
    };
    for (const auto& c : cases)
    {
        const auto what = c.arguments.joinIntoString(" ");
        const auto run = runVantrel(c.arguments, juce::ChildProcess::wantStdOut);
        EXPECT_EQ(run.exitCode, 0) << what;
        EXPECT_TRUE(run.output.startsWith(c.usage)) << what << ":\n" << run.output;
        // The example is asked of a single command's help only. `help render` counts as such,
        // since its first argument is "help" and not "--help".
        if (c.arguments[0] != "--help")
        {
            EXPECT_TRUE(run.output.contains("\nexample:\n  vantrel ")) << what;
        }
        for (const auto& mention : c.mentions)
            EXPECT_TRUE(run.output.contains(mention)) << what << " lacks " << mention;
    }
    // Asked for help, demo writes nothing: no folder named after the flag.
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("-h").exists());
}

TEST_F(CommandLine, PrintsItsVersionAndABareCommandItsUsage)
{
    const auto version = runVantrel({"--version"}, juce::ChildProcess::wantStdOut);
    EXPECT_EQ(version.exitCode, 0);
    // The comparison is exact apart from the surrounding white space, which trim removes along
    // with the final newline.
    EXPECT_EQ(version.output.trim(),
              juce::String("vantrel (Brisoll Vantrel) ") + JucePlugin_VersionString);

    // A command without its arguments fails but still shows its usage. The first run captures with
    // runVantrel's default streams and must find the text; the second listens to standard output
    // alone and must find none.
    for (const auto* command : {"render", "snapshot"})
    {
        const auto run = runVantrel({command});
        EXPECT_NE(run.exitCode, 0) << command;
        EXPECT_TRUE(run.output.startsWith(juce::String("usage: vantrel ") + command)) << run.output;
        EXPECT_TRUE(run.output.contains("--out")) << run.output;
        EXPECT_TRUE(runVantrel({command}, juce::ChildProcess::wantStdOut).output.isEmpty())
            << "a usage that answers a mistake goes to standard error";
    }
}

// Bounds are kept as the printed text and not as numbers, so a bound that was rounded outside its
// own range when printed would be refused here.
TEST_F(CommandLine, TakesEveryPrintedBoundAndChoicesWrittenWithoutTheirSpaces)
{
    const auto params = runVantrel({"params"}, juce::ChildProcess::wantStdOut);
    ASSERT_EQ(params.exitCode, 0) << params.output;
    // "attack            "Attack"                0.1 .. 200 ms; default 5"
    std::map<juce::String, std::pair<juce::String, juce::String>> bounds;
    for (const auto& line : juce::StringArray::fromLines(params.output))
        if (line.contains(" .. "))
        {
            // For the line above, what follows the last quote and precedes the semicolon is "0.1
            // .. 200 ms", which splits into "0.1", "..", "200" and "ms". The padding spaces yield
            // empty tokens, and these must go first or the indices below would be wrong. The unit
            // is not needed, hence at least three tokens.
            auto range =
                juce::StringArray::fromTokens(line.fromLastOccurrenceOf("\"", false, false)
                                                  .upToFirstOccurrenceOf(";", false, false),
                                              " ", "");
            range.removeEmptyStrings();
            ASSERT_GE(range.size(), 3) << line;
            ASSERT_EQ(range[1], "..") << line;
            bounds[line.upToFirstOccurrenceOf(" ", false, false)] = {range[0], range[2]};
        }
    // Without this count, a change in the print format could leave the map empty and the loops
    // below would pass with nothing checked. Ids that occur twice would fall together in the map
    // and also show up here.
    ASSERT_EQ(bounds.size(), 23u) << params.output;

    const auto track = writeNoise("track.wav", 2);
    struct Choice
    {
        // The index is the number the report must give for the choice, whatever spelling selected
        // it: "SavedRouting" has to come back as 2.
        const char* id;
        const char* text;
        int index;
    };
    // At the lower bounds, then at the upper ones, with choices spelt as users type them.
    const std::vector<Choice> spellings[] = {
        {{"lookahead", "10ms", 3}, {"mode", "hd", 1}, {"stereo_mode", "SavedRouting", 2}},
        {{"lookahead", " 5 MS ", 2}, {"detect", "mid-side", 2}, {"timing_curve", "savedtiming", 4}},
    };
    for (int upper = 0; upper < 2; ++upper)
    {
        // Both passes write to the same names, so the second one also needs the first one's report
        // to be replaced; a stale file would still hold the lower bounds.
        juce::StringArray arguments{"render",      "--track",  track,          "--out",
                                    path("o.wav"), "--report", path("r.json"), "--quiet"};
        for (const auto& [id, range] : bounds)
            arguments.addArray({"--set", id + "=" + (upper ? range.second : range.first)});
        for (const auto& choice : spellings[upper])
            arguments.addArray({"--set", juce::String(choice.id) + "=" + choice.text});
        const auto run = runVantrel(arguments);
        ASSERT_EQ(run.exitCode, 0) << (upper ? "upper" : "lower") << ": " << run.output;

        const auto values = juce::JSON::parse(folder.getChildFile("r.json"))["parameters"];
        for (const auto& [id, range] : bounds)
        {
            // The tolerance grows with the value because a float keeps a relative precision: 0.1
            // may be off by 0.000001, and 20000 by 0.02.
            const auto expected = (upper ? range.second : range.first).getDoubleValue();
            EXPECT_NEAR(static_cast<double>(values[juce::Identifier(id)]), expected,
                        1e-6 * std::max(1.0, std::abs(expected)))
                << id;
        }
        for (const auto& choice : spellings[upper])
            EXPECT_EQ(static_cast<int>(values[choice.id]), choice.index)
                << choice.id << "=" << choice.text;
    }
}

TEST_F(CommandLine, RefusesMoreChannelsAndBadChangesWithOneLine)
{
    const auto track = writeNoise("track.wav", 2); // 0.1 s
    const auto track3 = writeNoise("track3.wav", 3);
    const auto key4 = writeNoise("key4.wav", 4);
    // Starts from a command line that is valid by itself and appends the arguments under test, so
    // a refusal can only come from those.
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
        const char* message;
    };
    // The track has samples 0 to 4409, so a change at 0.1 s would fall on sample 4410, one past
    // the last; that is why the end itself is refused. The last two cases step just outside a
    // bound: 20000.01 exceeds 20000 by one part in two million and must still be noticed.
    const Case cases[] = {
        {"three-channel track",
         {"render", "--track", track3, "--out", path("o.wav")},
         "has 3 channels; vantrel takes mono or stereo"},
        {"four-channel key", render({"--key", key4}),
         "has 4 channels; vantrel takes mono or stereo"},
        {"three-channel snapshot audio",
         {"snapshot", "--out", path("o.png"), "--audio", track3},
         "has 3 channels"},
        {"a time before the start", render({"--at", "-0.5", "mode=HD"}), "before the start"},
        {"a time past the end", render({"--at", "0.2", "mode=HD"}), "past the end"},
        {"the end itself", render({"--at", "0.1", "mode=HD"}), "past the end"},
        {"a time that is no number", render({"--at", "soon", "mode=HD"}), "time in seconds"},
        {"a time that is not finite", render({"--at", "nan", "mode=HD"}), "time in seconds"},
        {"a time with no change", render({"--at", "0.05"}), "needs ID=VALUE"},
        {"a change that is no assignment", render({"--at", "0.05", "mode"}),
         "--at expects ID=VALUE"},
        {"a change of an unknown id", render({"--at", "0.05", "volume=3"}), "unknown parameter"},
        {"a change out of range", render({"--at", "0.05", "range=49"}), "outside its range"},
        {"a change to no choice", render({"--at", "0.05", "mode=Max"}), "not a choice"},
        {"just below a bound", render({"--set", "attack=0.0999"}), "outside its range 0.1 to"},
        {"just above a bound", render({"--set", "window_hi=20000.01"}), "outside its range"},
    };
    for (const auto& c : cases)
    {
        const auto run = runVantrel(c.arguments);
        EXPECT_NE(run.exitCode, 0) << c.what;
        EXPECT_TRUE(run.output.contains(c.message)) << c.what << ": " << run.output;
        // The trim matters, as a final newline would count as a second, empty line. An exact 1
        // also rejects a silent failure, because empty text has no lines.
        EXPECT_EQ(juce::StringArray::fromLines(run.output.trim()).size(), 1)
            << c.what << ": " << run.output;
    }
    // The three files are the inputs written at the top, so an o.wav or o.png from any of the
    // cases would raise the count.
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*").size(), 3)
        << "nothing written, no temporary files left";
}

TEST_F(CommandLine, SnapshotsLookTheSameWhateverFontsTheSystemHas)
{
    // The framework looks for fonts only in the folders JUCE_FONT_PATH names, when it is set:
    // an empty folder leaves it no system font at all.
    const auto noFonts = folder.getChildFile("no fonts");
    ASSERT_TRUE(noFonts.createDirectory());
    const auto* set = std::getenv("JUCE_FONT_PATH");
    // The value is copied because the pointer from getenv may no longer be good after setenv. The
    // optional keeps a variable that was unset apart from one set to an empty string, so that each
    // can be restored as it was.
    const std::optional<std::string> before =
        set != nullptr ? std::optional<std::string>(set) : std::nullopt;
    const auto snapshot = [this](const char* name) {
        return runVantrel({"snapshot", "--out", path(name), "--width", "900"}).exitCode;
    };

    // This run must come before the variable changes, since the child process inherits the
    // environment of the test.
    const auto withSystemFonts = snapshot("system.png");
    ::setenv("JUCE_FONT_PATH", noFonts.getFullPathName().toRawUTF8(), 1);
    const auto withNone = snapshot("none.png");
    // The restoring comes before the assertions on purpose: a failed ASSERT leaves the test at
    // once and would pass the changed font path on to later tests in this process.
    if (before)
        ::setenv("JUCE_FONT_PATH", before->c_str(), 1);
    else
        ::unsetenv("JUCE_FONT_PATH");
    ASSERT_EQ(withSystemFonts, 0);
    ASSERT_EQ(withNone, 0);

    const auto a = juce::ImageFileFormat::loadFrom(folder.getChildFile("system.png"));
    const auto b = juce::ImageFileFormat::loadFrom(folder.getChildFile("none.png"));
    ASSERT_TRUE(a.isValid() && b.isValid());
    // Equal bounds are required first, because the loop takes its limits from one image and reads
    // both.
    ASSERT_EQ(a.getBounds(), b.getBounds());
    // PNG is lossless, so pixels can be compared exactly. Counting them gives one failure with a
    // total, where a check inside the loop could give one for each pixel.
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0) << "pixels differ";
}

} // namespace
} // namespace brisoll::vantrel::testing
