/*
 * Puts one VST3 and one LV2 instance through a shared series of checks: description, parameters,
 * buses, audio against the command-line renderer, latency and presets. A fixture keeps the
 * framework alive for the suite, and each test hands its single instance from helper to helper.
 * Parameter values changed by one helper stay for the next, so the comparison with the renderer,
 * which is given no parameter settings, has to run before Lookahead is moved or a preset is
 * loaded. Helpers that play audio prepare and release the instance themselves, except the one that
 * waits for a latency, whose caller must have prepared it.
 */
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "tests/common/MessagePump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

// Loads the built plug-in files through the framework's own hosting, as a host would.

namespace
{

// The order matters for the VST3, which is compared position by position; the LV2 is checked for
// membership only. Names are matched in full, so "Balance" and "Balance L / R" are separate
// entries.
const juce::StringArray expectedNames{"Threshold",
                                      "Depth",
                                      "Attack",
                                      "Release",
                                      "Window Lo",
                                      "Window Hi",
                                      "Depth Scale",
                                      "Mix",
                                      "SC Gain",
                                      "SC High-pass",
                                      "SC Low-pass",
                                      "Knee",
                                      "Transient Hold Time",
                                      "Balance L / R",
                                      "Gain",
                                      "Detector Release",
                                      "Detect",
                                      "Quality",
                                      "Stereo Link",
                                      "SC Listen",
                                      "Diff",
                                      "Lookahead",
                                      "Transient Hold",
                                      "Auto Thresh",
                                      "Curve",
                                      "Bio",
                                      "Route",
                                      "Bypass",
                                      "Mask",
                                      "Margin",
                                      "Margin Amount",
                                      "Time Tilt",
                                      "Auto Offset",
                                      "Auto Return",
                                      "Lo Slope",
                                      "Hi Slope",
                                      "Bass Lookahead",
                                      "Key Model",
                                      "Balance",
                                      "Processing",
                                      "Timing Curve"};

using Set = juce::AudioChannelSet;

/** A file of the built plug-in, or the one the environment names instead (the install check
    runs these tests on the installed files). */
juce::String pluginFile(const char* variable, const char* built)
{
    // A variable that is set but empty counts as unset and gives the built path.
    const auto* named = std::getenv(variable);
    return named != nullptr && *named != '\0' ? juce::String(named) : juce::String(built);
}

/** Loads a .vstpreset file's contents into a hosted VST3, as a host's preset browser does. */
bool loadVst3Preset(juce::AudioPluginInstance& instance, const juce::MemoryBlock& preset)
{
    // The instance calls back the visit method for its own format. For a format other than VST3
    // the override below is not called, so loaded stays false and the caller sees a failed load.
    struct Loader : juce::ExtensionsVisitor
    {
        explicit Loader(const juce::MemoryBlock& data)
            : contents(data)
        {
        }
        void visitVST3Client(const VST3Client& client) override
        {
            loaded = client.setPreset(contents);
        }
        // A reference is enough because the visit happens inside getExtensions, while the caller's
        // block is still alive.
        const juce::MemoryBlock& contents;
        bool loaded = false;
    };
    Loader loader(preset);
    instance.getExtensions(loader);
    return loader.loaded;
}

// The sidechain is the last argument but the second input bus: input bus 0 is the track and bus 1
// the key, the indices the checks below use.
juce::AudioProcessor::BusesLayout layoutOf(Set input, Set output, Set sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(input);
    layout.inputBuses.add(sidechain);
    layout.outputBuses.add(output);
    return layout;
}

// The helpers are static and share nothing but the instance they are given. An ASSERT that fails
// in a void helper leaves that helper only; the test then goes on with its next line.
class LoadedPlugin : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The thread that creates this becomes the framework's message thread, so the tests
        // themselves must pump messages for a plug-in's asynchronous notices to arrive.
        framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    // Shut down here, after the tests' local instances are gone, and not during static
    // destruction.
    static void TearDownTestSuite() { framework.reset(); }

    std::unique_ptr<juce::AudioPluginInstance> load(juce::AudioPluginFormat& format,
                                                    const juce::String& fileOrIdentifier)
    {
        // The string is a bundle path for the VST3 and a URI for the LV2. Either must describe
        // exactly one plug-in; when nothing is found the result is null, which both tests assert
        // on before using it.
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, fileOrIdentifier);
        EXPECT_EQ(found.size(), 1) << "scanning " << fileOrIdentifier;
        if (found.isEmpty())
            return nullptr;

        const auto& description = *found.getUnchecked(0);
        EXPECT_EQ(description.name, "Brisoll Vantrel");
        EXPECT_EQ(description.manufacturerName, "Brisoll");
        EXPECT_FALSE(description.isInstrument);
        // Two channels of track plus two of sidechain, counted even where the sidechain starts
        // disabled.
        EXPECT_EQ(description.numInputChannels, 4);
        EXPECT_EQ(description.numOutputChannels, 2);

        juce::String error;
        auto instance = format.createInstanceFromDescription(description, 44100.0, 512, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }

    /** LV2 hosting lists parameters by symbol, VST3 in the plug-in's own order. */
    static void checkInstance(juce::AudioPluginInstance& instance, bool inHostOrder)
    {
        EXPECT_EQ(instance.getName(), "Brisoll Vantrel");

        juce::StringArray names;
        // The 100 is the longest name accepted, well above the longest expected one, so no name is
        // cut before it is compared.
        for (auto* parameter : instance.getParameters())
            names.add(parameter->getName(100));

        if (inHostOrder)
        {
            // Indexing a StringArray past its end gives an empty string, so a plug-in with too few
            // parameters fails the comparison here instead of reading out of bounds.
            for (int i = 0; i < expectedNames.size(); ++i)
                EXPECT_EQ(names[i], expectedNames[i]) << "parameter " << i;
        }

        // Every one of ours once; a format may add its own host bypass beside them.
        auto rest = names;
        // Names are taken out one occurrence at a time, so a name listed twice leaves a copy in
        // rest. With the 41 expected names and a host bypass, 42 go in and 1 is left, which is the
        // most allowed.
        for (const auto& name : expectedNames)
        {
            const auto at = rest.indexOf(name);
            EXPECT_GE(at, 0) << "missing " << name;
            rest.remove(at);
        }
        EXPECT_LE(rest.size(), 1) << "unexpected: " << rest.joinIntoString(", ");

        // Asserted, not expected, because the lines below index these buses.
        ASSERT_EQ(instance.getBusCount(true), 2);
        ASSERT_EQ(instance.getBusCount(false), 1);
        EXPECT_EQ(instance.getChannelCountOfBus(true, 0), 2);
        const auto* sidechain = instance.getBus(true, 1);
        ASSERT_NE(sidechain, nullptr);
        // The default layout is asked for, not the current one, because the LV2's sidechain is
        // disabled until a host enables it.
        EXPECT_EQ(sidechain->getDefaultLayout(), Set::stereo());
        EXPECT_EQ(instance.getChannelCountOfBus(false, 0), 2);

        EXPECT_TRUE(instance.checkBusesLayoutSupported(
            layoutOf(Set::stereo(), Set::stereo(), Set::stereo())));
        EXPECT_FALSE(instance.checkBusesLayoutSupported(
            layoutOf(Set::mono(), Set::stereo(), Set::stereo())));
        EXPECT_FALSE(instance.checkBusesLayoutSupported(
            layoutOf(Set::stereo(), Set::mono(), Set::stereo())));

        // It runs: one block through the loaded binary.
        instance.prepareToPlay(44100.0, 512);
        // Processing is in place: channels 0 and 1 carry the track in and the output back, 2 and 3
        // carry the key. That is why the check afterwards reads two channels only.
        juce::AudioBuffer<float> buffer(4, 512);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample(c, i, 0.25f * std::sin(0.05f * static_cast<float>(i + c)));
        juce::MidiBuffer midi;
        instance.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
        instance.releaseResources();
    }

    /**
     * Runs the same track and key through the loaded plug-in and through the renderer (the
     * processor hosted directly): the outputs and latencies must agree. Without a key the
     * host disables the sidechain bus, and both key the track from itself.
     */
    static void expectSameSoundAsRenderer(juce::AudioPluginInstance& instance, bool withKey)
    {
        constexpr double rate = 44100.0;
        constexpr int length = 3 * 44100;
        constexpr int blockSize = 512;
        juce::AudioBuffer<float> track(2, length);
        juce::AudioBuffer<float> key(2, length);
        // The fixed seed gives the same noise in each run, so a difference can be reproduced.
        juce::Random random(7);
        for (int i = 0; i < length; ++i)
        {
            const auto t = static_cast<float>(i / rate);
            // The time since the last kick, starting again every half second: at 0.65 s it is 0.15
            // s, where the envelope has fallen to 0.9 / e, about 0.33. Three seconds hold six
            // kicks.
            const auto beat = std::fmod(t, 0.5f);
            const auto kick = 0.9f * std::exp(-beat / 0.15f) *
                              std::sin(juce::MathConstants<float>::twoPi * 60.0f * beat);
            key.setSample(0, i, kick);
            key.setSample(1, i, kick * 0.8f);
            const auto bass = 0.3f * std::sin(juce::MathConstants<float>::twoPi * 55.0f * t);
            track.setSample(0, i, bass + 0.05f * (random.nextFloat() - 0.5f));
            track.setSample(1, i, bass + 0.05f * (random.nextFloat() - 0.5f));
        }

        // createTempFile only picks an unused name; the folder itself is made on the next line.
        const auto folder = juce::File::createTempFile("vantrel-sound");
        ASSERT_TRUE(folder.createDirectory());
        // At 32 bits the WAV writer stores floats, so the renderer reads the very samples the
        // plug-in gets. Rounding to 16 bits would move them by up to about 1.5e-5, more than the
        // 1e-6 allowed below. The writer is destroyed when the lambda ends, which completes the
        // file before the renderer opens it.
        const auto write = [&](const juce::String& name, const juce::AudioBuffer<float>& audio)
        {
            const auto file = folder.getChildFile(name);
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer(
                wav.createWriterFor(new juce::FileOutputStream(file), rate, 2, 32, {}, 0));
            ASSERT_NE(writer, nullptr);
            writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
        };
        write("track.wav", track);
        write("key.wav", key);

        // No parameter is passed, so the renderer plays its defaults, and the instance must still
        // hold its own defaults when this helper runs.
        juce::StringArray command{VANTREL_EXECUTABLE,
                                  "render",
                                  "--track",
                                  folder.getChildFile("track.wav").getFullPathName(),
                                  "--out",
                                  folder.getChildFile("out.wav").getFullPathName(),
                                  "--report",
                                  folder.getChildFile("report.json").getFullPathName(),
                                  "--quiet"};
        if (withKey)
            command.addArray({"--key", folder.getChildFile("key.wav").getFullPathName()});
        juce::ChildProcess renderer;
        ASSERT_TRUE(renderer.start(command));
        // Reading first drains the pipe until the renderer closes it; waiting first could stall a
        // renderer that had filled the pipe. The text is kept to explain a bad exit code.
        const auto said = renderer.readAllProcessOutput();
        renderer.waitForProcessToFinish(60000);
        ASSERT_EQ(renderer.getExitCode(), 0u) << said;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(
            formats.createReaderFor(folder.getChildFile("out.wav")));
        ASSERT_NE(reader, nullptr);
        juce::AudioBuffer<float> rendered(2, length);
        reader->read(&rendered, 0, length, 0, true, true);
        const auto report = juce::JSON::parse(folder.getChildFile("report.json"));
        // The audio and the report are both in memory by now.
        folder.deleteRecursively();

        const auto layout =
            layoutOf(Set::stereo(), Set::stereo(), withKey ? Set::stereo() : Set::disabled());
        // The layout has to be settled before prepareToPlay, which sets the plug-in up for the
        // channels it will get. Without a key, the disabled bus brings the block down from four
        // channels to two.
        if (instance.getBusesLayout() != layout)
        {
            ASSERT_TRUE(instance.setBusesLayout(layout));
        }
        // The renderer is a fresh process, while this instance has already played blocks.
        // Preparing must clear what those left behind, or the first samples would differ.
        instance.prepareToPlay(rate, blockSize);

        const int channels = withKey ? 4 : 2;
        juce::AudioBuffer<float> block(channels, blockSize);
        juce::MidiBuffer midi;
        float worst = 0.0f;
        for (int start = 0; start < length; start += blockSize)
        {
            // 132300 samples make 258 full blocks and a last one of 204, so a block shorter than
            // the prepared size is covered too.
            const int count = std::min(blockSize, length - start);
            block.setSize(channels, count, false, false, true);
            for (int c = 0; c < 2; ++c)
            {
                // Filled anew each round because the output has overwritten the track's channels.
                block.copyFrom(c, 0, track, c, start, count);
                if (withKey)
                    block.copyFrom(2 + c, 0, key, c, start, count);
            }
            instance.processBlock(block, midi);
            // Compared at the same index with no shift for latency, so the rendered file must
            // carry the same delay as the plug-in's output.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < count; ++i)
                    worst = std::max(
                        worst, std::abs(block.getSample(c, i) - rendered.getSample(c, start + i)));
        }
        EXPECT_LE(worst, 1e-6f) << "the plug-in file sounds different from the processor";
        EXPECT_EQ(instance.getLatencySamples(), static_cast<int>(report["latencySamples"]));
        // Two silent outputs would agree as well; this makes sure there was sound to compare.
        EXPECT_GT(rendered.getMagnitude(0, 0, length), 0.1f);
        instance.releaseResources();
    }

    /**
     * Turns Lookahead to 10 ms as a host's automation would and runs blocks: the host must
     * learn the longer latency (the plug-in tells it from its message thread, a VST3 host
     * takes it up on its own, an LV2 host reads the latency port after a block).
     */
    static void expectLatencyChangeReachesTheHost(juce::AudioPluginInstance& instance)
    {
        constexpr double rate = 44100.0;
        constexpr int blockSize = 512;
        instance.prepareToPlay(rate, blockSize);
        juce::AudioBuffer<float> buffer(4, blockSize);
        juce::MidiBuffer midi;
        const auto run = [&]
        {
            for (int c = 0; c < 4; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(c, i, 0.1f * std::sin(0.03f * static_cast<float>(i + c)));
            instance.processBlock(buffer, midi);
        };
        run();
        // Gives notices still pending from preparation time to arrive, so that the latency read
        // next is a settled starting point.
        brisoll::vantrel::testing::pumpFor(100.0);
        const int before = instance.getLatencySamples();
        EXPECT_GT(before, 0);

        juce::AudioProcessorParameter* lookahead = nullptr;
        for (auto* parameter : instance.getParameters())
            if (parameter->getName(100) == "Lookahead")
                lookahead = parameter;
        ASSERT_NE(lookahead, nullptr);
        // Values are normalised, so 1 picks the last choice, "10 ms".
        lookahead->setValueNotifyingHost(1.0f);

        // 10 ms at 44100 Hz is 441 samples. The full amount is added, which holds only if
        // Lookahead was off before; from 2 ms the rise would be about 353.
        const int expected = before + 441;
        // Each poll plays a block as well as pumping messages, since the LV2 host learns the
        // latency from a port that is read after a block.
        EXPECT_TRUE(brisoll::vantrel::testing::pumpUntil(5000.0,
                                                         [&]
                                                         {
                                                             run();
                                                             return instance.getLatencySamples() ==
                                                                    expected;
                                                         }))
            << "the host still reports " << instance.getLatencySamples() << ", not " << expected;
        instance.releaseResources();
    }

    /** A loaded plug-in's parameter by the name it shows. */
    static juce::AudioProcessorParameter& named(juce::AudioPluginInstance& instance,
                                                const juce::String& name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName(100) == name)
                return *parameter;
        ADD_FAILURE() << "no parameter " << name;
        // A reference has to refer to something: the first parameter stands in, and the test has
        // already been marked as failed.
        return *instance.getParameters()[0];
    }

    /** VST3 hosts ask the plug-in for its texts: the editor's, both ways. */
    static void expectVst3Texts(juce::AudioPluginInstance& instance)
    {
        auto& threshold = named(instance, "Threshold");
        // The default is a normalised value: over a range of -60 to 0 dB, -18 dB is 42 / 60 = 0.7.
        EXPECT_EQ(threshold.getText(threshold.getDefaultValue(), 100), "-18.0 dB");
        auto& highPass = named(instance, "SC High-pass");
        EXPECT_EQ(highPass.getText(0.0f, 100), "Off");
        // A round trip from text to value and back: the typed "300 Hz" must be understood and
        // return in the display form with one decimal.
        EXPECT_EQ(highPass.getText(highPass.getValueForText("300 Hz"), 100), "300.0 Hz");
        auto& balance = named(instance, "Balance");
        EXPECT_EQ(balance.getText(balance.getValueForText("L 20%"), 100), "L 20.0%");
        auto& lookahead = named(instance, "Lookahead");
        EXPECT_EQ(lookahead.getText(1.0f, 100), "10 ms");
    }

    /** LV2 hosts show a choice by the label of its scale point at the value they hold. */
    static void expectLv2ChoiceTexts(juce::AudioPluginInstance& instance)
    {
        auto& lookahead = named(instance, "Lookahead");
        const juce::StringArray names{"Off", "2 ms", "5 ms", "10 ms"};
        // Four choices lie evenly from 0 to 1, at 0, 1/3, 2/3 and 1, hence the division by 3.
        for (int i = 0; i < names.size(); ++i)
            EXPECT_EQ(lookahead.getText(static_cast<float>(i) / 3.0f, 100), names[i]);
        EXPECT_EQ(lookahead.getValueForText("2 ms"), 1.0f / 3.0f);
    }

    /** Every choice as hosts that count steps see it: discrete, with one step per choice, and
        in the LV2 a choice of two a switch (the VST3 tells switches by their one step). */
    static void expectChoicesStep(juce::AudioPluginInstance& instance, bool lv2)
    {
        // The number of choices by parameter name. Parameters not listed here are skipped, so a
        // new choice has to be added to be checked.
        const std::map<juce::String, int> choices{
            {"Detect", 3},     {"Quality", 2},     {"Stereo Link", 2},    {"SC Listen", 2},
            {"Diff", 2},       {"Lookahead", 4},   {"Transient Hold", 2}, {"Auto Thresh", 2},
            {"Curve", 3},      {"Bio", 2},         {"Route", 3},          {"Bypass", 2},
            {"Mask", 2},       {"Margin", 2},      {"Bass Lookahead", 2}, {"Key Model", 2},
            {"Processing", 3}, {"Timing Curve", 5}};
        int seen = 0;
        for (auto* parameter : instance.getParameters())
        {
            const auto found = choices.find(parameter->getName(100));
            if (found == choices.end())
                continue;
            ++seen;
            SCOPED_TRACE(found->first);
            EXPECT_TRUE(parameter->isDiscrete());
            EXPECT_EQ(parameter->getNumSteps(), found->second);
            if (lv2)
            {
                EXPECT_EQ(parameter->isBoolean(), found->second == 2);
            }
        }
        // At least, not exactly, because a format's own host bypass may bear a listed name and be
        // counted too.
        EXPECT_GE(seen, static_cast<int>(choices.size()));
    }

    /** The factory presets' names, sorted. */
    static juce::StringArray presetNames()
    {
        juce::StringArray names{"Kick under bass", "Voice over a music bed",
                                "Pad making room for a lead", "Gentle HD",
                                "Mask keeps the key clear"};
        // Sorted without regard to case, as the lists compared with it are, so the order in which
        // a host or folder lists presets does not matter.
        names.sort(true);
        return names;
    }

    /** Runs blocks until the host reports a latency, for at most 5 s. */
    static bool reachesLatency(juce::AudioPluginInstance& instance, int latency)
    {
        // The caller must have called prepareToPlay with blocks of at least this size.
        constexpr int blockSize = 512;
        juce::AudioBuffer<float> buffer(4, blockSize);
        juce::MidiBuffer midi;
        return brisoll::vantrel::testing::pumpUntil(
            5000.0,
            [&]
            {
                // Refilled on each poll, since processing writes its output over the input.
                for (int c = 0; c < 4; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample(c, i, 0.1f * std::sin(0.03f * static_cast<float>(i + c)));
                instance.processBlock(buffer, midi);
                return instance.getLatencySamples() == latency;
            });
    }

    /**
     * The factory presets as an LV2 host lists them (the framework's host offers them as
     * programs); loading "Gentle HD" must reach the plug-in: its latency becomes HD's.
     */
    static void expectFactoryPresets(juce::AudioPluginInstance& instance)
    {
        juce::StringArray listed;
        for (int i = 0; i < instance.getNumPrograms(); ++i)
            listed.add(instance.getProgramName(i));
        // A copy is sorted because the original order is still needed: a program's number is its
        // position in listed.
        auto sorted = listed;
        sorted.sort(true);
        EXPECT_EQ(sorted, presetNames());

        instance.prepareToPlay(44100.0, 512);
        // Waits for the latency already reported, so it can end after one block. It is here to
        // play audio before the program changes, and its result is not needed.
        reachesLatency(instance, instance.getLatencySamples());
        instance.setCurrentProgram(listed.indexOf("Gentle HD"));
        // The same figure the VST3 test waits for: both formats must take this preset to the same
        // latency.
        EXPECT_TRUE(reachesLatency(instance, 1370))
            << "latency " << instance.getLatencySamples() << " after loading Gentle HD";
        instance.releaseResources();
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
};

TEST_F(LoadedPlugin, Vst3LoadsFromTheBuiltBundle)
{
    // Declared before the instance, so it is destroyed after it.
    juce::VST3PluginFormat format;
    auto instance = load(format, pluginFile("VANTREL_VST3_BUNDLE", VANTREL_VST3_BUNDLE));
    ASSERT_NE(instance, nullptr);
    checkInstance(*instance, true);
    EXPECT_EQ(instance->getPluginDescription().category, "Fx|Dynamics|EQ");
    expectVst3Texts(*instance);
    expectChoicesStep(*instance, false);

    // The VST3 wrapper negotiates layouts with the host through speaker arrangements.
    EXPECT_TRUE(
        instance->checkBusesLayoutSupported(layoutOf(Set::stereo(), Set::stereo(), Set::mono())));
    // The sidechain may be mono or stereo, but not wider.
    EXPECT_FALSE(instance->checkBusesLayoutSupported(
        layoutOf(Set::stereo(), Set::stereo(), Set::create5point1())));

    // With the key first, then without: the second call disables the sidechain bus on the same
    // instance, so changing the layout between runs is covered as well.
    expectSameSoundAsRenderer(*instance, true);
    expectSameSoundAsRenderer(*instance, false);
    expectLatencyChangeReachesTheHost(*instance);

    // The preset files cmake --install puts where VST3 hosts look, loaded as a host loads them.
    juce::StringArray found;
    // Stays prepared through the loop, so the presets load into an instance that is ready to play,
    // and the latency wait at the end relies on it.
    instance->prepareToPlay(44100.0, 512);
    for (const auto& file :
         juce::File(pluginFile("VANTREL_VST3_PRESETS_DIR", VANTREL_VST3_PRESETS_DIR))
             .findChildFiles(juce::File::findFiles, false, "*.vstpreset"))
    {
        found.add(file.getFileNameWithoutExtension());
        juce::MemoryBlock data;
        ASSERT_TRUE(file.loadFileAsData(data));
        EXPECT_TRUE(loadVst3Preset(*instance, data)) << file.getFileName();
    }
    // The order in which a folder lists its files is not fixed.
    found.sort(true);
    EXPECT_EQ(found, presetNames());
    juce::MemoryBlock gentle;
    ASSERT_TRUE(juce::File(pluginFile("VANTREL_VST3_PRESETS_DIR", VANTREL_VST3_PRESETS_DIR))
                    .getChildFile("Gentle HD.vstpreset")
                    .loadFileAsData(gentle));
    // Loaded once more because the loop ends on whichever preset came last, and the latency to
    // wait for is this one's.
    ASSERT_TRUE(loadVst3Preset(*instance, gentle));
    EXPECT_TRUE(reachesLatency(*instance, 1370)) << "latency " << instance->getLatencySamples();
    instance->releaseResources();
}

TEST_F(LoadedPlugin, Lv2LoadsByItsUri)
{
    // The framework finds LV2 plug-ins by URI only under ~/.lv2 and the system folders.
    const auto home = juce::File::createTempFile("vantrel-lv2-home");
    ASSERT_TRUE(home.createDirectory());
    const auto lv2Folder = home.getChildFile(".lv2");
    ASSERT_TRUE(lv2Folder.createDirectory());
    // A link puts the bundle where the search looks without copying it.
    ASSERT_TRUE(juce::File(pluginFile("VANTREL_LV2_BUNDLE", VANTREL_LV2_BUNDLE))
                    .createSymbolicLink(lv2Folder.getChildFile("vantrel.lv2"), true));
    ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);

    {
        // Created once HOME points to the temporary folder, since that is where the search for the
        // URI has to look. The enclosing block destroys the instance and the format before the
        // folder is deleted.
        juce::LV2PluginFormat format;
        auto instance = load(format, VANTREL_LV2_URI);
        ASSERT_NE(instance, nullptr);
        checkInstance(*instance, false);
        expectLv2ChoiceTexts(*instance);
        expectChoicesStep(*instance, true);
        // An optional sidechain: the framework's host leaves its ports unconnected (null) until
        // the bus is enabled.
        const auto* sidechain = instance->getBus(true, 1);
        ASSERT_NE(sidechain, nullptr);
        EXPECT_FALSE(sidechain->isEnabledByDefault());
        // The reverse of the VST3's order, since the sidechain starts disabled here and the second
        // call has to enable it.
        expectSameSoundAsRenderer(*instance, false);
        expectSameSoundAsRenderer(*instance, true);
        expectLatencyChangeReachesTheHost(*instance);
        // Last, because it leaves the preset's settings in the instance.
        expectFactoryPresets(*instance);
    }
    // Symbolic links are not followed, so this removes the link and leaves the built bundle alone.
    home.deleteRecursively();
}

} // namespace
