/*
 * Runs the command line renderer on generated audio and holds its output against processors driven
 * directly in the test. The fixtures write the input as WAV files into a temporary folder and keep
 * the track in memory, so both sides start from the same samples. hostPlays is the reference: it
 * applies changes between blocks, and its output or the latency it leaves behind gives the
 * expected values. The tests cover where changes land, how latency compensation follows them, how
 * large a step they leave in the sound, and what the JSON report says.
 */
#include "processor/PluginProcessor.h"
#include "tools/AudioFiles.h"
#include "tools/OfflineRender.h"

#include "../common/Music.h"
#include "RunVantrel.h"

#include <gtest/gtest.h>

#include <map>

// `vantrel render --at`: parameter changes during playback, against a host loop written here.

namespace brisoll::vantrel::testing
{
namespace
{

constexpr double rate = 44100.0;
// One second, so a change at 1.0 s or later would not land in any block.
constexpr int length = 44100;

/** A bass tone under a little noise, and a kick every quarter second. */
std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>> material()
{
    // A fixed seed gives the same noise in each run, which keeps the thresholds in the tests
    // repeatable.
    juce::Random random(22);
    juce::AudioBuffer<float> track(2, length);
    juce::AudioBuffer<float> key(1, length);
    for (int i = 0; i < length; ++i)
    {
        const auto t = static_cast<double>(i) / rate;
        // Seconds since the last kick began. At 70 Hz a quarter second holds 17.5 cycles, so a
        // kick starts and ends at a zero crossing and adds no click of its own.
        const auto intoKick = std::fmod(t, 0.25);
        key.setSample(
            0, i,
            static_cast<float>(0.9 * std::exp(-intoKick / 0.08) *
                               std::sin(2.0 * juce::MathConstants<double>::pi * 70.0 * intoKick)));
        // The channels differ, 82 Hz and 92 Hz, so mixing them up would show in a comparison.
        for (int c = 0; c < 2; ++c)
            track.setSample(
                c, i,
                static_cast<float>(
                    0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * (82.0 + 10.0 * c) * t)) +
                    0.05f * (random.nextFloat() - 0.5f));
    }
    return {track, key};
}

/** A parameter change as a host's automation lane holds it. */
struct Change
{
    double seconds;
    const char* id;
    const char* text; // as the command line takes it
    // In the parameter's own units, or the index of a choice: "HD" is 1. It must mean the same as
    // the text, or the two sides are set differently.
    float plain;      // as the host sets it
};

void setPlain(VantrelProcessor& processor, const char* id, float plain)
{
    // The host interface takes values from 0 to 1, so the plain value goes through the parameter's
    // own range first.
    auto* parameter = processor.parameterState().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

/** A host playing the track: each change lands between blocks, before the block that holds
    its time. */
juce::AudioBuffer<float> hostPlays(VantrelProcessor& processor,
                                   const juce::AudioBuffer<float>& track,
                                   const juce::AudioBuffer<float>& key, int blockSize,
                                   const std::vector<Change>& changes)
{
    // The layout comes before prepareToPlay, so that the processor prepares for the track's two
    // channels and one key channel.
    tools::setKeyLayout(processor, 1);
    processor.setRateAndBufferSizeDetails(rate, blockSize);
    processor.prepareToPlay(rate, blockSize);
    juce::AudioBuffer<float> output(2, length);
    juce::AudioBuffer<float> block(3, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        // The last block may be shorter: with blocks of 256, 172 of them cover 44032 samples and
        // 68 remain.
        const auto count = std::min(blockSize, length - start);
        // Changes are applied in list order, so of two for the same parameter in one block the
        // later entry wins.
        for (const auto& change : changes)
        {
            // 0.5 s is sample 22050; with blocks of 300 it falls in the block starting at 21900,
            // and the change applies to that whole block.
            const auto at = static_cast<int>(std::floor(change.seconds * rate));
            if (at >= start && at < start + count)
                setPlain(processor, change.id, change.plain);
        }
        // Shrinks without reallocating; the old content need not be kept, since the three copies
        // below overwrite it.
        block.setSize(3, count, false, false, true);
        block.copyFrom(0, 0, track, 0, start, count);
        block.copyFrom(1, 0, track, 1, start, count);
        block.copyFrom(2, 0, key, 0, start, count);
        // Works in place: the track and key go in on channels 0 to 2, and the result is read from
        // channels 0 and 1.
        processor.processBlock(block, midi);
        for (int c = 0; c < 2; ++c)
            output.copyFrom(c, start, block, c, 0, count);
    }
    return output;
}

class Automation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name; the folder itself is made on the next line.
        folder = juce::File::createTempFile("vantrel-automation");
        ASSERT_TRUE(folder.createDirectory());
        const auto [track, key] = material();
        trackAudio = track;
        keyAudio = key;
        // Float samples survive the trip through the file unrounded, which the exact comparisons
        // below depend on.
        tools::writeFloatWav(folder.getChildFile("track.wav"), trackAudio, rate);
        tools::writeFloatWav(folder.getChildFile("key.wav"), keyAudio, rate);
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::String path(const juce::String& name) const
    {
        return folder.getChildFile(name).getFullPathName();
    }

    /** Renders through the executable; the output, or an empty buffer after a failure. */
    juce::AudioBuffer<float> render(const juce::StringArray& extra, const juce::String& name,
                                    const juce::String& track = "track.wav",
                                    const juce::String& key = "key.wav")
    {
        // File names are taken relative to the test's folder, and the arguments in extra follow
        // the fixed ones.
        juce::StringArray arguments{"render",  "--track", path(track), "--key",
                                    path(key), "--out",   path(name),  "--quiet"};
        arguments.addArray(extra);
        const auto run = runVantrel(arguments);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A caller notices the failure by the empty buffer's length.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        if (run.exitCode != 0)
            return {};
        return tools::readAudioFile(folder.getChildFile(name), "result").samples;
    }

    // Turns {0.5, "mode", "HD"} into --at 0.5 mode=HD and keeps the list's order, which decides
    // between changes at one time.
    static juce::StringArray atArguments(const std::vector<Change>& changes)
    {
        juce::StringArray arguments;
        for (const auto& change : changes)
            arguments.addArray({"--at", juce::String(change.seconds),
                                juce::String(change.id) + "=" + change.text});
        return arguments;
    }

    juce::File folder;
    juce::AudioBuffer<float> trackAudio;
    juce::AudioBuffer<float> keyAudio;
};

// Requires the executable's output to equal the host loop's sample for sample, then checks that
// the changes were audible and that the report shows the final values.
TEST_F(Automation, ChangesLandAtTheStartOfTheBlockHoldingTheirTime)
{
    struct Case
    {
        const char* what;
        int blockSize;
        std::vector<Change> changes;
    };
    // 300 divides the track into 147 whole blocks, while 256 leaves a short last one, so both
    // endings are covered.
    const Case cases[] = {
        {"a Quality switch", 300, {{0.5, "mode", "HD", 1.0f}}},
        {"Lookahead, Depth twice at one time (the last wins), Bypass",
         256,
         {{0.25, "lookahead", "10ms", 3.0f},
          {0.6, "range", "20", 20.0f},
          {0.6, "range", "3", 3.0f},
          {0.8, "bypass", "On", 1.0f}}},
    };
    for (const auto& c : cases)
    {
        const juce::StringArray common{"--set", "threshold=-36", "--block",
                                       juce::String(c.blockSize)};
        // The same render without changes, to show from where on the changes make a difference.
        const auto plain = render(common, "plain.wav");
        auto extra = atArguments(c.changes);
        extra.addArray(common);
        extra.addArray({"--report", path("report.json")});
        const auto rendered = render(extra, "changed.wav");
        ASSERT_EQ(rendered.getNumSamples(), length) << c.what;

        // A fresh processor for each case, so that no state of the previous one carries over.
        VantrelProcessor host;
        setPlain(host, "threshold", -36.0f);
        const auto expected = hostPlays(host, trackAudio, keyAudio, c.blockSize, c.changes);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ(rendered.getSample(ch, i), expected.getSample(ch, i))
                    << c.what << ": channel " << ch << " sample " << i;

        // Nothing changes before the first change's block, and the change is heard after it.
        const auto firstBlock =
            static_cast<int>(c.changes[0].seconds * rate) / c.blockSize * c.blockSize;
        // For 0.5 s and blocks of 300 the first changed block starts at 22050 / 300 * 300 = 21900,
        // by integer division. Up to there both renders have processed the same input with the
        // same settings, so the difference must be exactly zero.
        double before = 0.0;
        double after = 0.0;
        for (int i = 0; i < length; ++i)
            (i < firstBlock ? before : after) +=
                static_cast<double>(std::abs(rendered.getSample(0, i) - plain.getSample(0, i)));
        EXPECT_EQ(before, 0.0) << c.what;
        EXPECT_GT(after, 1.0) << c.what;

        const auto report = juce::JSON::parse(folder.getChildFile("report.json"));
        EXPECT_EQ(static_cast<int>(report["latencySamples"]), host.getLatencySamples()) << c.what;
        // Later entries overwrite earlier ones with the same id, so for "range" the report must
        // give 3 and not 20.
        std::map<juce::String, float> last;
        for (const auto& change : c.changes)
            last[change.id] = change.plain;
        for (const auto& [id, value] : last)
            EXPECT_EQ(static_cast<float>(report["parameters"][juce::Identifier(id)]), value)
                << c.what << ": " << id;
    }
    // The switch ran the other Quality's engine, not only its parameter.
    VantrelProcessor switched;
    // Both processors play the same audio in the same blocks, so the Quality change is the only
    // difference between them.
    hostPlays(switched, trackAudio, keyAudio, 300, cases[0].changes);
    VantrelProcessor normal;
    hostPlays(normal, trackAudio, keyAudio, 300, {});
    EXPECT_GT(switched.spectralEngine().bandFrequencies.size(),
              2 * normal.spectralEngine().bandFrequencies.size());
}

// Rebuilds the compensated output from the uncompensated one: the delayed samples are moved
// forward by the latency, with a crossfade where the latency changes.
TEST_F(Automation, CompensationFollowsALatencyChangeThroughACrossfade)
{
    struct Case
    {
        const char* what;
        std::vector<Change> set; // from the start (their times unused)
        Change change;
    };
    const Case cases[] = {
        {"longer: Normal to HD", {}, {0.5, "mode", "HD", 1.0f}},
        {"shorter: HD to Normal", {{0.0, "mode", "HD", 1.0f}}, {0.5, "mode", "Normal", 0.0f}},
        {"longer: Lookahead 10 ms", {}, {0.3, "lookahead", "10 ms", 3.0f}},
        {"shorter: Bass Lookahead off",
         {{0.0, "low_lookahead", "On", 1.0f}},
         {0.5, "low_lookahead", "Off", 0.0f}},
    };
    // render gets no --block here, so this must match the size the command uses by itself;
    // otherwise the expected splice would lie in another block.
    constexpr int blockSize = 512;
    // 10 ms, which is 441 samples.
    const int fade = static_cast<int>(std::lround(rate * 0.01));
    for (const auto& c : cases)
    {
        juce::StringArray extra;
        for (const auto& set : c.set)
            extra.addArray({"--set", juce::String(set.id) + "=" + set.text});
        extra.addArray(atArguments({c.change}));
        // Rendered before --compensate is added, so the two runs differ in that option alone.
        const auto raw = render(extra, "raw.wav");
        extra.add("--compensate");
        const auto compensated = render(extra, "compensated.wav");
        ASSERT_EQ(compensated.getNumSamples(), length) << c.what;

        // Plays the whole track, because the changes are only applied inside the playing loop; an
        // empty list gives the latency before the change.
        const auto latencyAfter = [&](const std::vector<Change>& changes)
        {
            VantrelProcessor host;
            for (const auto& set : c.set)
                setPlain(host, set.id, set.plain);
            hostPlays(host, trackAudio, keyAudio, blockSize, changes);
            return host.getLatencySamples();
        };
        const auto from = latencyAfter({});
        const auto to = latencyAfter({c.change});
        // With equal latencies there would be no splice, and the case would prove nothing.
        ASSERT_NE(from, to) << c.what;

        // Placed by the latency before the change up to where the changed block's output lands
        // under it, then faded linearly to the placement by the latency after it.
        const auto changeBlock = static_cast<int>(c.change.seconds * rate) / blockSize * blockSize;
        // Raw sample changeBlock is the first one the change can affect, and compensation by the
        // old latency moves it to this position. The change at 0.5 s has its block at 22050 / 512
        // * 512 = 22016, so a latency of 1000 would put the splice at 21016.
        const int splice = changeBlock - from;
        for (int i = 0; i < length; ++i)
        {
            if (i + std::max(from, to) >= length)
                break; // the tail, beyond what the raw render holds
            const auto before = static_cast<double>(raw.getSample(0, i + from));
            const auto after = static_cast<double>(raw.getSample(0, i + to));
            // Position within the fade: at 0 the old placement still holds alone, at 220 of 441
            // the two are about half and half, and from 441 on only the new one counts.
            const auto into = i - splice;
            const auto wanted = into < 0 ? before
                                : into >= fade
                                    ? after
                                    : before + static_cast<double>(into) / fade * (after - before);
            // The comparison is exact, so the mix is computed in double and rounded to float once,
            // at the end.
            ASSERT_EQ(compensated.getSample(0, i), static_cast<float>(wanted))
                << c.what << ": sample " << i;
        }
    }
}

/** The largest sample-to-sample step of either channel over [from, to). */
float largestStep(const juce::AudioBuffer<float>& audio, int from, int to)
{
    // Stays 0 for an empty range. The loop starts at 1 or later because sample 0 has no
    // predecessor, and it stops at the end of the buffer.
    float largest = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = std::max(from, 1); i < std::min(to, audio.getNumSamples()); ++i)
            largest =
                std::max(largest, std::abs(audio.getSample(c, i) - audio.getSample(c, i - 1)));
    return largest;
}

// Adds a longer, music-like track and its kick to the base fixture's files, for tests that judge
// how a change sounds rather than its exact samples.
class MusicAutomation : public Automation
{
protected:
    void SetUp() override
    {
        // Must come first, since it creates the folder the files below are written to.
        Automation::SetUp();
        const auto [track, key] = music(musicLength, rate);
        musicTrack = track;
        tools::writeFloatWav(folder.getChildFile("music.wav"), musicTrack, rate);
        tools::writeFloatWav(folder.getChildFile("kick.wav"), key, rate);
    }

    juce::AudioBuffer<float> renderMusic(const juce::StringArray& extra, const juce::String& name)
    {
        return render(extra, name, "music.wav", "kick.wav");
    }

    // Leaves room after the latest change, at 1.6 s, for the stretch that is examined.
    static constexpr int musicLength = static_cast<int>(2.4 * rate);
    juce::AudioBuffer<float> musicTrack;
};

TEST_F(MusicAutomation, QualitySwitchesFadeWithoutAStep)
{
    // Watched from each switch's block for 40 ms, against the largest step either Quality
    // gives there without a switch.
    const auto normal = renderMusic({}, "normal.wav");
    const auto hd = renderMusic({"--set", "mode=HD"}, "hd.wav");
    // Both directions in one render, far enough apart that the first switch has faded before the
    // second is measured.
    const auto switched =
        renderMusic({"--at", "0.8", "mode=HD", "--at", "1.6", "mode=Normal"}, "switched.wav");
    ASSERT_EQ(switched.getNumSamples(), musicLength);
    for (const double seconds : {0.8, 1.6})
    {
        // The start of the switch's block: for 0.8 s, 35280 / 512 * 512 = 34816.
        const int at = static_cast<int>(seconds * rate) / 512 * 512;
        const int to = at + static_cast<int>(0.04 * rate);
        // Both steady renders are measured over the same stretch as the switch, so a kick or note
        // falling there raises the limit as well. Starting at at - 1 includes the step across the
        // block boundary.
        const float steady = std::max(largestStep(normal, at - 1, to), largestStep(hd, at - 1, to));
        const float switching = largestStep(switched, at - 1, to);
        EXPECT_LE(switching, 1.25f * steady)
            << "switch at " << seconds << " s: " << switching / steady << " times";
    }
}

// Compares the sound around a compensated splice with the unprocessed track, for latencies that
// grow and latencies that shrink.
TEST_F(MusicAutomation, CompensatedLatencyChangesStepNoMoreThanTheTrack)
{
    // From 10 ms before each splice to 100 ms after it, against the track's own largest step
    // over the same stretch and over what a shorter latency repeats before it.
    struct Case
    {
        const char* what;
        Change from; // set from the start (its time unused)
        Change to;
    };
    const Case cases[] = {
        {"Lookahead on", {0.0, "lookahead", "Off", 0.0f}, {1.2, "lookahead", "5ms", 2.0f}},
        {"Lookahead off", {0.0, "lookahead", "5ms", 2.0f}, {1.2, "lookahead", "Off", 0.0f}},
        {"Margin on", {0.0, "margin_on", "Off", 0.0f}, {1.2, "margin_on", "On", 1.0f}},
        {"Margin off", {0.0, "margin_on", "On", 1.0f}, {1.2, "margin_on", "Off", 0.0f}},
        {"Bass Lookahead on",
         {0.0, "low_lookahead", "Off", 0.0f},
         {1.2, "low_lookahead", "On", 1.0f}},
        {"Bass Lookahead off",
         {0.0, "low_lookahead", "On", 1.0f},
         {1.2, "low_lookahead", "Off", 0.0f}},
        {"Quality HD", {0.0, "mode", "Normal", 0.0f}, {1.2, "mode", "HD", 1.0f}},
        {"Quality Normal", {0.0, "mode", "HD", 1.0f}, {1.2, "mode", "Normal", 0.0f}},
    };
    // For 1.2 s this is 52920 / 512 * 512 = 52736.
    const int at = static_cast<int>(1.2 * rate) / 512 * 512;
    for (const auto& c : cases)
    {
        auto extra = atArguments({c.to});
        extra.addArray({"--set", juce::String(c.from.id) + "=" + c.from.text, "--compensate"});
        const auto out = renderMusic(extra, "compensated.wav");
        // Preparing is enough here: the parameter is set beforehand, so the latency can be read
        // without playing anything.
        const auto latencyWith = [](const Change& change)
        {
            VantrelProcessor host;
            setPlain(host, change.id, change.plain);
            host.prepareToPlay(rate, 512);
            return host.getLatencySamples();
        };
        const int before = latencyWith(c.from);
        const int after = latencyWith(c.to);
        // As in the compensation test, the old latency decides where the changed block's output
        // lands.
        const int splice = at - before;
        const int from = splice - static_cast<int>(0.01 * rate);
        const int to = splice + static_cast<int>(0.1 * rate);
        // If the latency falls from 400 to 160, the samples just after the splice are still
        // delayed by 400 but placed by 160, so the track from 240 samples earlier is heard again
        // and its steps must count too. A growing latency adds nothing.
        const float own = largestStep(musicTrack, from - std::max(0, before - after), to);
        const float spliced = largestStep(out, from, to);
        EXPECT_LE(spliced, 1.1f * own) << c.what << ": " << spliced / own << " times the track's";
    }
}

TEST_F(Automation, TheReportGivesTheLatencyAtTheStartAndAtEachChange)
{
    constexpr int blockSize = 300;
    // In time order and in separate blocks, because latencyAfter plays the first few of them to
    // find the latency at each stage.
    const std::vector<Change> changes{{0.25, "lookahead", "10ms", 3.0f},
                                      {0.5, "mode", "HD", 1.0f},
                                      {0.75, "low_lookahead", "On", 1.0f}};
    auto extra = atArguments(changes);
    extra.addArray({"--block", juce::String(blockSize), "--report", path("report.json")});
    // Only the report matters here; a failed run is already recorded inside render.
    render(extra, "changed.wav");
    const auto report = juce::JSON::parse(folder.getChildFile("report.json"));

    // Plays with just the first count changes, so 0 gives the latency at the start and the full
    // size the final one.
    const auto latencyAfter = [&](size_t count)
    {
        VantrelProcessor host;
        hostPlays(host, trackAudio, keyAudio, blockSize,
                  {changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(count)});
        return host.getLatencySamples();
    };
    EXPECT_EQ(static_cast<int>(report["latencyAtStart"]), latencyAfter(0));
    EXPECT_EQ(static_cast<int>(report["latencySamples"]), latencyAfter(changes.size()));
    const auto* listed = report["latencyChanges"].getArray();
    // getArray gives null when the entry is absent or not an array, so this must stop the test
    // before the pointer is used; the size check does the same for the indexing.
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(listed->size(), static_cast<int>(changes.size()));
    for (size_t k = 0; k < changes.size(); ++k)
    {
        const auto& entry = (*listed)[static_cast<int>(k)];
        // The report gives the block's start, not the requested time: 0.25 s is sample 11025,
        // whose block of 300 starts at 10800, or about 0.245 s.
        const auto sample =
            static_cast<int>(std::floor(changes[k].seconds * rate)) / blockSize * blockSize;
        EXPECT_EQ(static_cast<int>(entry["sample"]), sample) << k;
        EXPECT_DOUBLE_EQ(static_cast<double>(entry["seconds"]), sample / rate) << k;
        EXPECT_EQ(static_cast<int>(entry["latencySamples"]), latencyAfter(k + 1)) << k;
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
