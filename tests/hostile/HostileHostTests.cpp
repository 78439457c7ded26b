/*
 * Runs the whole processor through the calls a host can make and compares or inspects the audio
 * after them. One parameterised test crosses sample rates with block patterns, automates
 * parameters at random and counts allocations and waits around each processBlock. The remaining
 * tests cover repeated preparation, a second instance on another thread, changing sidechain
 * layouts, refused mono layouts and parameter text. Where exact output matters, a second instance
 * fed equivalent input serves as the reference and samples are compared for equality. Generators
 * seeded with fixed numbers keep the runs repeatable.
 */
#include "../common/AllocationCounter.h"
#include "../common/WaitCounter.h"
#include "../processor/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <thread>
#include <tuple>

// What strict validators and real hosts do to a plug-in: every rate and block pattern, random
// automation of every parameter, re-preparation, concurrent instances. Every case checks the
// output, not only that nothing crashed. VANTREL_HOSTILE_SECONDS sets the audio per
// configuration (default 2 s, what CI affords; 60 runs the minute); a failure prints the seed
// that replays it.

namespace brisoll::vantrel::testing
{
namespace
{

double secondsPerConfiguration()
{
    // atof gives 0 for text that is not a number, so such text, zero and negative values all fall
    // through to the default.
    if (const char* text = std::getenv("VANTREL_HOSTILE_SECONDS"))
        if (const double seconds = std::atof(text); seconds > 0.0)
            return seconds;
    return 2.0;
}

/** The host's block pattern: fixed sizes, sizes that vary, or more than announced. */
struct BlockPattern
{
    const char* name;
    // The size passed to prepare, while fixed is the size of the blocks really sent. The last
    // pattern announces 256 samples and sends 1500.
    int announced;
    int fixed; // 0: varying
};

// Tests refer to these entries by index, and the suite takes its range from the array's size, so a
// new entry is picked up by itself. Names must still differ once configurationName has filtered
// them.
const BlockPattern blockPatterns[] = {
    {"1", 1, 1},
    {"13", 13, 13},
    {"64", 64, 64},
    {"512", 512, 512},
    {"4096", 4096, 4096},
    {"varying", 512, 0},
    {"larger than announced", 256, 1500},
};

/** Random plain values over every parameter, range ends included. */
void randomise(ProcessorHarness& host, juce::Random& random, int changes)
{
    const auto& list = host->getParameters();
    for (int n = 0; n < changes; ++n)
    {
        // The same parameter can be drawn more than once in a call; the last value then stands.
        auto* parameter = list.getUnchecked(random.nextInt(list.size()));
        // Two picks in eight force an end of the range, so about a quarter of the changes land
        // there. The upper end needs its own case because nextFloat stays below 1.
        const auto pick = random.nextInt(8);
        const float value = pick == 0 ? 0.0f : pick == 1 ? 1.0f : random.nextFloat();
        parameter->setValueNotifyingHost(value);
    }
}

/** Noise, kicks, tones, silence and full-scale runs, changing every few hundred ms. */
void fill(juce::AudioBuffer<float>& block, juce::Random& random, juce::int64 start, double rate)
{
    // The kind of signal is chosen once per block, from the block's first sample. At 48000 Hz a
    // section lasts 14400 samples, so a block starting at 30000 gives 30000 / 14400 = 2, the
    // tones. All five take 1.5 s, which fits into the default duration.
    const auto section = static_cast<int>((start / static_cast<juce::int64>(rate * 0.3)) % 5);
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            // Time counts from the start of the run and not of the block, so decays and tones
            // carry on across block borders.
            const auto t = static_cast<double>(start + i) / rate;
            float x = 0.0f;
            switch (section)
            {
            case 0:
                x = 0.5f * (2.0f * random.nextFloat() - 1.0f);
                break;
            case 1:
                // The envelope restarts every 0.25 s but the sine does not: 70 Hz makes 17.5
                // cycles in that time, so successive kicks start with opposite polarity.
                x = static_cast<float>(0.9 * std::exp(-std::fmod(t, 0.25) / 0.05) *
                                       std::sin(2.0 * juce::MathConstants<double>::pi * 70.0 * t));
                break;
            case 2:
                // Each channel has its own pitch, 110, 130, 150 and 170 Hz for four channels, so
                // the sidechain pair differs from the track pair.
                x = static_cast<float>(
                    0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * (110.0 + 20.0 * c) * t));
                break;
            case 3:
                x = 0.0f;
                break;
            default:
                // The alternation restarts at each block, so blocks of odd size put two samples of
                // +1 next to each other at the border.
                x = (i % 2 == 0) ? 1.0f : -1.0f;
                break;
            }
            block.setSample(c, i, x);
        }
}

int quality(ProcessorHarness& host)
{
    // getValue is normalised; it is converted to the plain value and rounded, so that two readings
    // can be compared as integers.
    return juce::roundToInt(
        host.parameter("mode").convertFrom0to1(host.parameter("mode").getValue()));
}

void expectClean(const juce::AudioBuffer<float>& block, int count, const juce::String& where)
{
    // Just the first two channels are inspected, as they carry the output; the others hold
    // sidechain input. An assertion that fails here leaves this function alone, so a caller that
    // must stop has to check HasFatalFailure.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < count; ++i)
        {
            const float x = block.getSample(c, i);
            ASSERT_TRUE(std::isfinite(x)) << where << ", channel " << c << ", sample " << i;
            // Zero has a class of its own and passes, so silence is accepted. Subnormal values are
            // refused because arithmetic on them can be very slow on many processors.
            ASSERT_NE(std::fpclassify(x), FP_SUBNORMAL)
                << where << ", channel " << c << ", sample " << i;
        }
}

/** A rate and an index into blockPatterns: one test each, so that ctest spreads them over
    the cores and a long run stays within each test's time limit. */
class EveryConfiguration : public ::testing::TestWithParam<std::tuple<double, std::size_t>>
{
};

TEST_P(EveryConfiguration, UnderRandomAutomationStaysFiniteAllocatesAndWaitsForNothing)
{
    const double rate = std::get<0>(GetParam());
    const auto& pattern = blockPatterns[std::get<1>(GetParam())];
    const auto seconds = secondsPerConfiguration();
    // Derived from the configuration, so a rerun repeats the same automation and noise. For 44100
    // Hz and blocks of 64 it is 44100 * 31 + 64 * 7 + 64 = 1367612.
    const auto seed = static_cast<juce::int64>(rate) * 31 + pattern.announced * 7 + pattern.fixed;
    const auto where = juce::String("rate ") + juce::String(rate) + ", blocks " + pattern.name +
                       ", seed " + juce::String(seed);
    juce::Random random(seed);
    ProcessorHarness host;
    const ListeningHost listening(*host);
    host.prepare(rate, pattern.announced);
    int lastQuality = -1; // the first block may settle what prepareToPlay left

    juce::AudioBuffer<float> block(4, 4096);
    juce::MidiBuffer midi;
    const auto total = static_cast<juce::int64>(seconds * rate);
    onAudioThread(
        [&]
        {
            // A trace belongs to its thread: a failure here must still print the seed.
            SCOPED_TRACE(where);
            // The position advances at the end of the body by the size just processed. The last
            // block is not shortened, so the run may end a little past total.
            for (juce::int64 start = 0; start < total;)
            {
                // Varying blocks hold 1 to 2048 samples although 512 were announced, so this
                // pattern exceeds the announced size as well.
                const int size = pattern.fixed > 0 ? pattern.fixed : 1 + random.nextInt(2048);
                // The buffer was created with 4096 samples, the largest size in use, and the last
                // argument lets it keep that memory when it shrinks and grows.
                block.setSize(4, size, false, false, true);
                fill(block, random, start, rate);
                // Up to ten changes per 32 samples, as dense automation would deliver them.
                randomise(host, random, random.nextInt(1 + 10 * std::max(1, size / 32)));
                // The audio thread allocates and waits for nothing, except for preparing
                // the engine again when the Quality changes.
                const bool qualityChanged = quality(host) != lastQuality;
                // Taken after the automation and before processBlock, so it is the value this
                // block meets. Reading it later would exempt the wrong block from the counts.
                lastQuality = quality(host);
                long allocations = 0;
                // The two counters are nested around a single processBlock call; calling it once
                // for each would advance the audio twice.
                const long waits = waitsDuring(
                    [&]
                    { allocations = allocationsDuring([&] { host->processBlock(block, midi); }); });
                if (!qualityChanged)
                {
                    // The counts mean something only in builds where the counter is active, so
                    // each check depends on its own flag.
                    if (allocationsCounted)
                    {
                        ASSERT_EQ(allocations, 0) << "block at " << start << " of " << size;
                    }
                    if (waitsCounted)
                    {
                        ASSERT_EQ(waits, 0) << "block at " << start << " of " << size;
                    }
                }
                // Blocks that prepare the engine again are exempt from the counts but not from
                // this check.
                expectClean(block, size, "block at " + juce::String(start));
                // The assertion inside expectClean ends just that helper. Without this return the
                // loop would go on and report every later block too.
                if (HasFatalFailure())
                    return;
                start += size;
            }
        });
}

std::string
configurationName(const ::testing::TestParamInfo<std::tuple<double, std::size_t>>& configuration)
{
    const auto& pattern = blockPatterns[std::get<1>(configuration.param)];
    // Test names may hold only letters, digits and underscores, so spaces are dropped: 44100 with
    // the last pattern becomes 44100_largerthanannounced.
    return std::to_string(static_cast<int>(std::get<0>(configuration.param))) + "_" +
           juce::String(pattern.name)
               .retainCharacters("0123456789abcdefghijklmnopqrstuvwxyz")
               .toStdString();
}

// Eight rates times seven patterns give 56 separate tests.
INSTANTIATE_TEST_SUITE_P(Rates, EveryConfiguration,
                         ::testing::Combine(::testing::Values(22050.0, 32000.0, 44100.0, 48000.0,
                                                              88200.0, 96000.0, 176400.0, 192000.0),
                                            ::testing::Range(std::size_t{0},
                                                             std::size(blockPatterns))),
                         configurationName);

TEST(HostileHost, PreparesAgainWithoutReleaseAndAfterIt)
{
    ProcessorHarness host;
    const auto sound = noise(2, 4096, 0.5f, 3);
    // Goes up and back down again, so the last round must cope with whatever the higher rate left
    // behind.
    for (const double rate : {44100.0, 96000.0, 44100.0})
    {
        host.prepare(rate);
        const auto out = host.run(sound);
        expectClean(out, out.getNumSamples(), "after prepare at " + juce::String(rate));
    }
    for (int i = 0; i < 3; ++i)
    {
        host->releaseResources();
        host.prepare(48000.0);
        // Checked in each round, so a latency that added up or got lost over repeated preparation
        // would show.
        EXPECT_EQ(host->getLatencySamples(), MainEngine::alignmentAt(48000.0, false, false));
    }
    const auto out = host.run(sound);
    expectClean(out, out.getNumSamples(), "after release and prepare");
}

TEST(HostileHost, InstancesOnOtherThreadsShareNothingMutable)
{
    // The same material through two instances gives the same output, whatever the other
    // instance does meanwhile on another thread.
    const auto track = noise(2, 40000, 0.5f, 5);
    // Both threads read this buffer at the same time, which is sound because neither writes to it.
    const auto key = noise(2, 40000, 0.7f, 6);
    ProcessorHarness reference;
    reference.prepare(44100.0);
    // Finished before the second thread starts, so the expected output comes from an instance that
    // ran without a concurrent one.
    const auto expected = reference.run(track, &key);

    ProcessorHarness first;
    first.prepare(44100.0);
    std::thread other(
        [&]
        {
            for (int round = 0; round < 3; ++round)
            {
                ProcessorHarness second;
                second.set("mode", 1.0f);
                second.set("detect", static_cast<float>(round % 3));
                // The other instance goes through three detect values and, in the middle round, a
                // different rate, so anything shared that depends on either would disturb the
                // first one's output.
                second.prepare(round == 1 ? 96000.0 : 44100.0);
                second.run(noise(2, 20000, 0.8f, 10 + round), &key);
            }
        });
    const auto out = first.run(track, &key);
    // The join must come before the assertions: a failing one returns from the test, and
    // destroying a thread that is still joinable terminates the program.
    other.join();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < track.getNumSamples(); ++i)
            ASSERT_EQ(out.getSample(c, i), expected.getSample(c, i)) << i;
}

TEST(HostileHost, SidechainSwitchedBetweenBlocks)
{
    ProcessorHarness host;
    host.prepare(48000.0);
    const auto track = noise(2, 2048, 0.5f, 7);
    const auto key = noise(2, 2048, 0.9f, 8);
    // The instance is prepared once, above, so each change of channel count has to take effect
    // without a new preparation.
    for (const int channels : {2, 0, 1, 2, 0})
    {
        host.setSidechainChannels(channels);
        const auto out = host.run(track, &key);
        expectClean(out, out.getNumSamples(), "sidechain of " + juce::String(channels));
    }
}

/** Where the key of a block comes from when the sidechain is what the host made it. */
enum class KeySource
{
    sidechain,
    sidechainLeftOnly,
    track,
};

/** Kicks on the left key channel, a low tone on the right, so that mono and stereo differ. */
juce::AudioBuffer<float> kickAndTone(int samples, double rate)
{
    juce::AudioBuffer<float> key(2, samples);
    for (int i = 0; i < samples; ++i)
    {
        const auto t = static_cast<double>(i) / rate;
        // At 60 Hz the sine makes exactly 12 cycles in each 0.2 s period, so every kick starts at
        // a zero crossing with the same polarity.
        const auto kick = 0.9 * std::exp(-std::fmod(t, 0.2) / 0.04) *
                          std::sin(2.0 * juce::MathConstants<double>::pi * 60.0 * t);
        key.setSample(0, i, static_cast<float>(kick));
        key.setSample(
            1, i,
            static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 90.0 * t)));
    }
    return key;
}

TEST(HostileHost, SidechainComingAndGoingBetweenBlocksKeysFromWhatIsThere)
{
    // A host may switch the sidechain bus in any of the framework's ways without preparing
    // again, and hand over buffers with more or fewer channels than the bus has. Each block
    // must then be keyed exactly as by an instance with a steady stereo sidechain fed the key
    // that really arrived: both sidechain channels, the first one alone, or none (the track
    // keys itself).
    using Set = juce::AudioChannelSet;
    struct Step
    {
        const char* what;
        std::function<bool(VantrelProcessor&)> change;
        // Counts the two track channels as well: 2 passes no sidechain channel, 3 passes the left
        // one and 4 passes both.
        int bufferChannels;
        KeySource key;
    };
    const auto layout = [](Set sidechain)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add(Set::stereo());
        l.inputBuses.add(sidechain);
        l.outputBuses.add(Set::stereo());
        return l;
    };
    const auto unchanged = [](VantrelProcessor&) { return true; };
    // The steps build on each other, since each starts from the layout the previous one left.
    // Enabling the bus again yields mono just because an earlier step made it mono, so reordering
    // them changes what they test.
    const Step steps[] = {
        {"stereo sidechain", unchanged, 4, KeySource::sidechain},
        {"bus disabled, its channels still passed",
         [](VantrelProcessor& p) { return p.getBus(true, 1)->enable(false); }, 4, KeySource::track},
        {"enableAllBuses", [](VantrelProcessor& p) { return p.enableAllBuses(); }, 4,
         KeySource::sidechain},
        {"mono through setChannelLayoutOfBus",
         [](VantrelProcessor& p) { return p.setChannelLayoutOfBus(true, 1, Set::mono()); }, 3,
         KeySource::sidechainLeftOnly},
        {"disableNonMainBuses, no sidechain channels",
         [](VantrelProcessor& p) { return p.disableNonMainBuses(); }, 2, KeySource::track},
        {"enabled again as the mono it was, more channels than the bus",
         [](VantrelProcessor& p) { return p.getBus(true, 1)->enable(true); }, 4,
         KeySource::sidechainLeftOnly},
        {"stereo through setBusesLayout, no sidechain channels passed",
         [&](VantrelProcessor& p) { return p.setBusesLayout(layout(Set::stereo())); }, 2,
         KeySource::track},
        {"stereo bus, one sidechain channel passed", unchanged, 3, KeySource::sidechainLeftOnly},
        {"stereo bus, both passed", unchanged, 4, KeySource::sidechain},
        {"disabled through setBusesLayout",
         [&](VantrelProcessor& p) { return p.setBusesLayout(layout(Set::disabled())); }, 4,
         KeySource::track},
        {"stereo through setNumberOfChannels",
         [](VantrelProcessor& p) { return p.getBus(true, 1)->setNumberOfChannels(2); }, 4,
         KeySource::sidechain},
    };

    const double rate = 48000.0;
    const int blockSizes[] = {512, 77, 1024, 300};
    // The four block sizes add up to 1913, so each step runs the pattern four times, 7652 samples,
    // and ends on a whole block.
    const int perStep = 4 * 1913;
    const int total = perStep * static_cast<int>(std::size(steps));
    const auto track = noise(2, total, 0.5f, 21);
    const auto key = kickAndTone(total, rate);

    ProcessorHarness host;
    // All three instances need the same threshold, or their outputs would differ for a reason
    // other than the key.
    host.set("threshold", -40.0f);
    host.prepare(rate);
    ProcessorHarness steady;
    steady.set("threshold", -40.0f);
    steady.prepare(rate);
    ProcessorHarness selfKeyed;
    selfKeyed.set("threshold", -40.0f);
    selfKeyed.setSidechainChannels(0);
    selfKeyed.prepare(rate);

    juce::AudioBuffer<float> block(4, 1024);
    juce::AudioBuffer<float> expected(4, 1024);
    juce::AudioBuffer<float> ownKey(2, 1024);
    juce::MidiBuffer midi;
    int start = 0;
    int keyedDifferently = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        // A change that was refused would leave the old layout in place and make the comparison
        // below meaningless, so the test stops here.
        ASSERT_TRUE(step.change(*host));
        for (int done = 0, n = 0; done < perStep; ++n)
        {
            const int size = std::min(blockSizes[n % 4], perStep - done);
            block.setSize(step.bufferChannels, size, false, false, true);
            expected.setSize(4, size, false, false, true);
            ownKey.setSize(2, size, false, false, true);
            for (int c = 0; c < 2; ++c)
            {
                block.copyFrom(c, 0, track, c, start, size);
                expected.copyFrom(c, 0, track, c, start, size);
                ownKey.copyFrom(c, 0, track, c, start, size);
                // The reference has a stereo sidechain throughout, so the key expected of this
                // step is written into its channels 2 and 3: the track itself, the left key
                // channel twice, or both key channels.
                const auto& source = step.key == KeySource::track ? track : key;
                const int channel = step.key == KeySource::sidechainLeftOnly ? 0 : c;
                expected.copyFrom(2 + c, 0, source, channel, start, size);
            }
            // The real key is passed even in steps where the bus is disabled, so those steps also
            // show that the extra channels are ignored. With two buffer channels the loop does
            // nothing.
            for (int c = 2; c < step.bufferChannels; ++c)
                block.copyFrom(c, 0, key, c - 2, start, size);

            host->processBlock(block, midi);
            // All three instances process every block, including those where one of them is not
            // compared, because their output depends on earlier audio and they must stay in step.
            steady->processBlock(expected, midi);
            selfKeyed->processBlock(ownKey, midi);
            expectClean(block, size, "block at " + juce::String(start));
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < size; ++i)
                {
                    ASSERT_EQ(block.getSample(c, i), expected.getSample(c, i))
                        << "channel " << c << ", sample " << start + i;
                    // Counts samples on both channels where the outcome is not what self-keying
                    // would give. Steps keyed from the track are left out, as equality is expected
                    // there.
                    if (step.key != KeySource::track &&
                        block.getSample(c, i) != ownKey.getSample(c, i))
                        ++keyedDifferently;
                }
            done += size;
            start += size;
        }
    }
    // Without this the test could pass with a key that has no effect. Of 84172 samples per
    // channel, more than 8417 channel samples must differ.
    EXPECT_GT(keyedDifferently, total / 10) << "the sidechain's key must make a difference";
}

TEST(HostileHost, MonoMainBusesAreRefusedAndLeaveNoTrace)
{
    // Every way a host can ask for a mono track is refused, the layout stays as it was, and
    // the audio goes on exactly as without the request. A host that hands over a mono buffer
    // regardless gets it back untouched.
    using Set = juce::AudioChannelSet;
    const auto layout = [](Set input, Set output)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add(input);
        l.inputBuses.add(Set::stereo());
        l.outputBuses.add(output);
        return l;
    };
    struct Request
    {
        const char* what;
        std::function<bool(VantrelProcessor&)> ask;
    };
    const Request requests[] = {
        {"mono input through setBusesLayout",
         [&](VantrelProcessor& p) { return p.setBusesLayout(layout(Set::mono(), Set::stereo())); }},
        {"mono output through setBusesLayout",
         [&](VantrelProcessor& p) { return p.setBusesLayout(layout(Set::stereo(), Set::mono())); }},
        {"mono in and out through setBusesLayout",
         [&](VantrelProcessor& p) { return p.setBusesLayout(layout(Set::mono(), Set::mono())); }},
        {"mono input through setChannelLayoutOfBus",
         [](VantrelProcessor& p) { return p.setChannelLayoutOfBus(true, 0, Set::mono()); }},
        {"mono output through setChannelLayoutOfBus",
         [](VantrelProcessor& p) { return p.setChannelLayoutOfBus(false, 0, Set::mono()); }},
        {"one input channel through setNumberOfChannels",
         [](VantrelProcessor& p) { return p.getBus(true, 0)->setNumberOfChannels(1); }},
        {"one output channel through setNumberOfChannels",
         [](VantrelProcessor& p) { return p.getBus(false, 0)->setNumberOfChannels(1); }},
        {"main input disabled",
         [](VantrelProcessor& p) { return p.getBus(true, 0)->enable(false); }},
    };

    const double rate = 44100.0;
    const int size = 512;
    // Each of the eight requests uses two blocks, one before and one after it, which makes 8192
    // samples.
    const auto track = noise(2, size * static_cast<int>(std::size(requests)) * 2, 0.5f, 31);
    const auto key = kickAndTone(track.getNumSamples(), rate);
    ProcessorHarness host;
    host.prepare(rate, size);
    ProcessorHarness untouched;
    untouched.prepare(rate, size);
    // Taken after prepare, so these are the values in force when the first request arrives.
    const auto layoutBefore = host->getBusesLayout();
    const auto latencyBefore = host->getLatencySamples();

    juce::AudioBuffer<float> block(4, size);
    juce::AudioBuffer<float> expected(4, size);
    juce::AudioBuffer<float> mono(1, size);
    juce::MidiBuffer midi;
    int start = 0;
    // Feeds the next block to both instances and moves start on. The track fills channels 0 and 1
    // and the key channels 2 and 3, through c % 2.
    const auto runBlock = [&]
    {
        for (int c = 0; c < 4; ++c)
        {
            const auto& source = c < 2 ? track : key;
            block.copyFrom(c, 0, source, c % 2, start, size);
            expected.copyFrom(c, 0, source, c % 2, start, size);
        }
        host->processBlock(block, midi);
        untouched->processBlock(expected, midi);
        expectClean(block, size, "block at " + juce::String(start));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(block.getSample(c, i), expected.getSample(c, i))
                    << "channel " << c << ", sample " << start + i;
        start += size;
    };

    for (const auto& request : requests)
    {
        SCOPED_TRACE(request.what);
        runBlock();
        EXPECT_FALSE(request.ask(*host));
        EXPECT_TRUE(host->getBusesLayout() == layoutBefore) << "the layout is left as it was";
        EXPECT_EQ(host->getLatencySamples(), latencyBefore);

        // The mono block copies the track at start without moving it, and goes to one instance
        // only. The following runBlock therefore matches the untouched instance just if the mono
        // call left the audio state alone.
        mono.copyFrom(0, 0, track, 0, start, size);
        host->processBlock(mono, midi);
        for (int i = 0; i < size; ++i)
            ASSERT_EQ(mono.getSample(0, i), track.getSample(0, start + i)) << "sample " << i;
        runBlock();
    }
}

TEST(HostileHost, ParameterTextRoundTripsAsTheHostSeesIt)
{
    ProcessorHarness host;
    for (auto* parameter : host->getParameters())
    {
        SCOPED_TRACE(parameter->getName(64));
        for (const float value : {0.0f, 0.1f, 0.25f, 0.5f, 0.77f, 1.0f})
        {
            // Text is compared with text, because display rounding may lose part of the value.
            // What must hold is that the value read back from a text shows as that same text
            // again.
            const auto text = parameter->getText(value, 1024);
            const auto back = parameter->getValueForText(text);
            EXPECT_EQ(parameter->getText(back, 1024), text) << value;
        }
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
