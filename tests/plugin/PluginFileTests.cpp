#include "ElfSymbols.h"
#include "ProcessMaps.h"
#include "RawLv2Host.h"
#include "RawVst3Host.h"

#include <lv2/atom/atom.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

// The built plug-in files as a host's loader sees them, loaded by hosts of our own that are not
// built on the framework: what they export, that they leave the process when the host closes
// them, and what the LV2 file reads of the host's options.

namespace brisoll::vantrel::testing
{
namespace
{

TEST(PluginFiles, ExportTheirFormatsEntryPointsAndNothingElse)
{
    // Anything more would bind to another build's copy in a host that loads both.
    const std::pair<const char*, std::set<std::string>> files[] = {
        {VANTREL_VST3_BINARY, {"GetPluginFactory", "ModuleEntry", "ModuleExit"}},
        {VANTREL_LV2_BINARY, {"lv2_descriptor", "lv2ui_descriptor"}},
    };
    for (const auto& [file, entryPoints] : files)
    {
        SCOPED_TRACE(file);
        EXPECT_EQ(exportedSymbols(file), entryPoints);
    }
}

// A host that rescans or removes a plug-in must not keep it in memory.
TEST(PluginFiles, TheVst3LeavesTheProcessWhenTheHostClosesIt)
{
    ASSERT_FALSE(mapped(VANTREL_VST3_BINARY));
    EXPECT_TRUE(cycleVst3(VANTREL_VST3_BINARY));
    EXPECT_FALSE(mapped(VANTREL_VST3_BINARY));
}

TEST(Vst3File, TellsTheHostOfAPresetsValuesWhereTheHostCanTakeIt)
{
    // Ardour 7.3 loads a preset holding a lock that its restartComponent takes: a restart asked
    // for inside the load waits for that lock on the thread holding it, and the load never
    // returns; there the restart comes once the load has returned. Any other host is told from
    // inside, on the thread that loads, as the framework tells it: a host built on the
    // framework answers a restart from another thread later on its own, and may have ended the
    // plug-in by then (pluginval's state test, which crashed so).
    const auto state = componentStateOfPreset(std::string(VANTREL_VST3_PRESETS_DIR) +
                                              "/Pad making room for a lead.vstpreset");
    ASSERT_FALSE(state.empty());
    struct Case
    {
        const char* host;
        bool heldUntilAfter;
    };
    for (const Case c : {Case{"Ardour", true}, Case{"Mixbus", true}, Case{"Bitwig Studio", false},
                         Case{"", false}})
    {
        SCOPED_TRACE(*c.host != 0 ? c.host : "a host that gives no context");
        const auto load = loadVst3State(VANTREL_VST3_BINARY, state, c.host);
        ASSERT_TRUE(load.loaded);
        const std::vector<int> values{Steinberg::Vst::kParamValuesChanged};
        if (c.heldUntilAfter)
        {
            EXPECT_TRUE(load.restartsInside.empty());
            EXPECT_EQ(load.restartsAfter, values);
            // This host has no run loop to lend: the plug-in's message thread is its own.
            EXPECT_TRUE(load.afterOnAnotherThread);
        }
        else
        {
            EXPECT_EQ(load.restartsInside, values);
            EXPECT_TRUE(load.restartsAfter.empty());
        }

        // The values the host then reads are the preset's (Threshold -32 dB of -60 to 0, Depth
        // 4.5 dB of 0 to 48, Quality Normal).
        EXPECT_NEAR(load.values.at("Threshold"), 28.0 / 60.0, 1.0e-6);
        EXPECT_NEAR(load.values.at("Depth"), 4.5 / 48.0, 1.0e-6);
        EXPECT_EQ(load.values.at("Quality"), 0.0);
    }
}

TEST(Vst3File, KeepsNoReferenceToTheHostOnceItsInstanceIsGone)
{
    // A host built on the framework answers restarts it queued for an instance as long as its
    // context for that instance lives; a context the plug-in kept would outlive the instance,
    // and the answer would go to an instance that is gone.
    EXPECT_EQ(vst3HostReferencesLeft(VANTREL_VST3_BINARY), 0);
}

TEST(Vst3File, ListsEveryChoiceOfMoreThanTwoAndLeavesAChoiceOfTwoASwitch)
{
    // Hosts show a list parameter's choices and step its automation; Ardour steps a parameter
    // of one step (two values) as a switch.
    const auto parameters = listVst3Parameters(VANTREL_VST3_BINARY);
    ASSERT_FALSE(parameters.empty());
    std::set<std::string> lists;
    int switches = 0;
    for (const auto& parameter : parameters)
    {
        SCOPED_TRACE(parameter.title);
        const bool list = (parameter.flags & Steinberg::Vst::ParameterInfo::kIsList) != 0;
        EXPECT_EQ(list, parameter.stepCount > 1);
        if (list)
            lists.insert(parameter.title);
        switches += parameter.stepCount == 1 ? 1 : 0;
    }
    EXPECT_EQ(lists, (std::set<std::string>{"Detect", "Lookahead", "Curve", "Route", "Processing",
                                            "Timing Curve"}));
    EXPECT_GT(switches, 0);
}

TEST(PluginFiles, TheLv2LeavesTheProcessWhenTheHostClosesIt)
{
    ASSERT_FALSE(mapped(VANTREL_LV2_BINARY));
    {
        RawLv2Host host(VANTREL_LV2_BINARY);
        ASSERT_TRUE(host.loaded());
        ASSERT_TRUE(host.instantiate(48000.0, LV2_ATOM__Int, 512));
        host.run(std::vector<float>(4096, 0.25f), 512);
        EXPECT_TRUE(mapped(VANTREL_LV2_BINARY));
    }
    EXPECT_FALSE(mapped(VANTREL_LV2_BINARY));
}

TEST(Lv2File, ReadsTheBlockLengthInEveryTypeTheFrameworkReads)
{
    // The framework prepares for the block length in any of these; the sidechain left
    // unconnected must then read as long a silence, or the track comes out silent.
    struct Case
    {
        const char* type;
        double length;
    };
    const Case cases[] = {{LV2_ATOM__Int, 512},
                          {LV2_ATOM__Long, 512},
                          {LV2_ATOM__Float, 512},
                          {LV2_ATOM__Double, 512},
                          {LV2_ATOM__Bool, 1}};
    constexpr double rate = 48000.0;
    std::vector<float> track(static_cast<std::size_t>(rate / 2));
    for (std::size_t i = 0; i < track.size(); ++i)
        track[i] = static_cast<float>(
            0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        RawLv2Host host(VANTREL_LV2_BINARY);
        ASSERT_TRUE(host.loaded());
        ASSERT_TRUE(host.instantiate(rate, c.type, c.length));
        const auto output = host.run(track, static_cast<std::uint32_t>(c.length));
        double sum = 0.0;
        for (std::size_t i = output.size() / 2; i < output.size(); ++i)
            sum += static_cast<double>(output[i]) * static_cast<double>(output[i]);
        EXPECT_GT(std::sqrt(sum / static_cast<double>(output.size() - output.size() / 2)), 0.1);
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
