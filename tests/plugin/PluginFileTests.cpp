#include "ElfSymbols.h"
#include "ProcessMaps.h"
#include "RawLv2Host.h"
#include "RawVst3Host.h"

#include <lv2/atom/atom.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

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
