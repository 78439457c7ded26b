#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Every heap allocation of this executable is counted, through operator new and through the
// C allocator the framework's own containers use, so that a run of the audio path can prove
// that it allocates nothing.

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace
{
std::atomic<long> allocations{0};
std::atomic<bool> counting{false};

void count()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" void* malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t size)
{
    count();
    return __libc_realloc(p, size);
}

extern "C" void free(void* p)
{
    __libc_free(p);
}

void* operator new(std::size_t size)
{
    count();
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    __libc_free(p);
}

void operator delete[](void* p) noexcept
{
    __libc_free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    __libc_free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    __libc_free(p);
}

namespace brisoll::vantrel::testing
{
namespace
{

/** Counts the allocations of what runs inside. */
template <typename Work>
long allocationsDuring(Work&& work)
{
    allocations.store(0);
    counting.store(true);
    work();
    counting.store(false);
    return allocations.load();
}

TEST(RealTime, BlocksAllocateNothingWhateverTheParametersDo)
{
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
    // Guards the test above against a counter that counts nothing.
    const auto counted = allocationsDuring(
        []
        {
            std::vector<double> grown(1000);
            juce::HeapBlock<float> block(100);
            juce::ignoreUnused(grown, block);
        });
    EXPECT_GE(counted, 2);
}

} // namespace
} // namespace brisoll::vantrel::testing
