#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include "../common/AllocationCounter.h"

namespace brisoll::vantrel::testing
{
namespace
{

TEST(RealTime, BlocksAllocateNothingWhateverTheParametersDo)
{
    if (!testing::allocationsCounted)
        GTEST_SKIP() << "a sanitizer owns the allocator";
    ProcessorHarness host;
    host.prepare(48000.0, 512);
    host->openSpectrumView();
    host->openOutputMeter();

    // Every switch that stays within one Quality, changed between blocks as automation would.
    const std::vector<std::pair<const char*, float>> changes{
        {"lookahead", 3},    {"margin_on", 1},    {"low_lookahead", 1}, {"mask", 1},
        {"mask", 0},         {"detect", 1},       {"detect", 2},        {"stereo_mode", 1},
        {"stereo_mode", 2},  {"route", 1},        {"trans_hold", 1},    {"auto_thresh", 1},
        {"timing_curve", 3}, {"timing_curve", 4}, {"bio", 1},           {"key_model", 0},
        {"key_model", 1},    {"sc_listen", 1},    {"sc_listen", 0},     {"diff", 1},
        {"diff", 0},         {"bypass", 1},       {"bypass", 0},        {"mix", 0.5f},
        {"output", -6},      {"sc_hpf", 300},     {"sc_lpf", 3000},     {"range", 24},
        {"lookahead", 0},    {"knee", 6},
    };

    const auto track = noise(2, 512, 0.5f, 1);
    const auto key = noise(2, 512, 0.8f, 2);
    juce::AudioBuffer<float> block(4, 512);
    juce::AudioBuffer<float> silence(4, 512);
    silence.clear();
    juce::MidiBuffer midi;
    DisplayFrame frame;

    long total = 0;
    for (size_t step = 0; step < changes.size() * 4; ++step)
    {
        if (step % 4 == 0)
            host.set(changes[step / 4].first, changes[step / 4].second);
        for (int c = 0; c < 2; ++c)
        {
            block.copyFrom(c, 0, track, c, 0, 512);
            block.copyFrom(2 + c, 0, key, c, 0, 512);
        }
        total += allocationsDuring([&] { host->processBlock(block, midi); });
        while (host->popDisplayFrame(frame))
        {
        }
    }
    // Silence long enough to rest, then waking again.
    for (int i = 0; i < 200; ++i)
    {
        block.makeCopyOf(silence, true);
        total += allocationsDuring([&] { host->processBlock(block, midi); });
    }
    EXPECT_TRUE(host->isResting());
    block.copyFrom(0, 0, track, 0, 0, 512);
    total += allocationsDuring([&] { host->processBlock(block, midi); });
    EXPECT_FALSE(host->isResting());

    EXPECT_EQ(total, 0) << "allocations on the audio thread";
}

TEST(RealTime, TheCounterSeesAllocations)
{
    if (!testing::allocationsCounted)
        GTEST_SKIP() << "a sanitizer owns the allocator";
    // Guards the test above against a counter that counts nothing.
    const auto counted = allocationsDuring(
        []
        {
            std::vector<double> grown(1000);
            juce::HeapBlock<float> block(100);
            // Keeps the compiler from eliding the allocations as unused.
            asm volatile("" : : "g"(grown.data()), "g"(block.get()) : "memory");
        });
    EXPECT_GE(counted, 2);
}

} // namespace
} // namespace brisoll::vantrel::testing
