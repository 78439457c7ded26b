/*
 * Checks that processBlock allocates no memory and waits for nothing while parameters, key and
 * signal change under it. The blocks run on a thread of their own through onAudioThread, inside
 * allocationsDuring and waitsDuring, and the counts are summed and compared with zero after the
 * thread has been joined. One test covers a processor that has not been prepared, which must hand
 * the audio through untouched. The last two tests turn the counters on code known to allocate or
 * wait, since a zero means nothing from a counter that sees nothing.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include "../common/AllocationCounter.h"
#include "../common/WaitCounter.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brisoll::vantrel::testing
{
namespace
{

TEST(RealTime, BlocksAllocateAndWaitForNothingWhateverTheParametersDo)
{
    if (!testing::allocationsCounted || !testing::waitsCounted)
        GTEST_SKIP() << "a sanitizer owns the allocator and the thread library";
    ProcessorHarness host;
    // With a listener registered, a notification sent from inside a block would take the
    // framework's listener lock and be counted as a wait. Declared after the host, it is removed
    // before the processor is destroyed.
    const ListeningHost listening(*host);
    host.prepare(48000.0, 512);
    host->openSpectrumView();
    host->openOutputMeter();

    // Every switch, Quality among them, changed between blocks as automation would.
    const std::vector<std::pair<const char*, float>> changes{
        {"mode", 1},         {"lookahead", 2},     {"mode", 0},        {"lookahead", 3},
        {"margin_on", 1},    {"low_lookahead", 1}, {"mask", 1},        {"mask", 0},
        {"detect", 1},       {"detect", 2},        {"stereo_mode", 1}, {"stereo_mode", 2},
        {"route", 1},        {"trans_hold", 1},    {"auto_thresh", 1}, {"timing_curve", 3},
        {"timing_curve", 4}, {"bio", 1},           {"key_model", 0},   {"key_model", 1},
        {"sc_listen", 1},    {"sc_listen", 0},     {"diff", 1},        {"diff", 0},
        {"bypass", 1},       {"bypass", 0},        {"mix", 0.5f},      {"output", -6},
        {"sc_hpf", 300},     {"sc_lpf", 3000},     {"range", 24},      {"lookahead", 0},
        {"knee", 6},
    };

    const auto track = noise(2, 512, 0.5f, 1);
    const auto key = noise(2, 512, 0.8f, 2);
    juce::AudioBuffer<float> block(4, 512);
    juce::AudioBuffer<float> silence(4, 512);
    silence.clear();
    juce::MidiBuffer midi;
    DisplayFrame frame;

    long total = 0;
    long waits = 0;
    // The counters enclose processBlock alone. Setting parameters, refilling the buffers and
    // draining display frames happen outside it, so what they cost does not enter the totals.
    const auto process = [&]
    {
        waits += waitsDuring(
            [&] { total += allocationsDuring([&] { host->processBlock(block, midi); }); });
    };
    // Look-ahead, Margin and Bass Lookahead change the latency: the host hears of it later,
    // from the message thread.
    const int latencyBefore = host->getLatencySamples();
    onAudioThread(
        [&]
        {
            // Each change is followed by four blocks, so that work spread over several blocks is
            // counted as well. `step / 4` picks the entry and `step % 4 == 0` applies it once:
            // step 8 sets `mode` back to 0, and steps 9 to 11 only run on with it.
            for (size_t step = 0; step < changes.size() * 4; ++step)
            {
                if (step % 4 == 0)
                    host.set(changes[step / 4].first, changes[step / 4].second);
                for (int c = 0; c < 2; ++c)
                {
                    block.copyFrom(c, 0, track, c, 0, 512);
                    block.copyFrom(2 + c, 0, key, c, 0, 512);
                }
                process();
                while (host->popDisplayFrame(frame))
                {
                }
            }
            // Silence long enough to rest, then waking again.
            for (int i = 0; i < 200; ++i)
            {
                // Processing works in place, so the silence is copied in again for each block. 200
                // blocks of 512 samples are about 2.1 seconds at 48 kHz.
                block.makeCopyOf(silence, true);
                process();
            }
            EXPECT_TRUE(host->isResting());
            block.copyFrom(0, 0, track, 0, 0, 512);
            process();
            EXPECT_FALSE(host->isResting());
        });

    EXPECT_EQ(total, 0) << "allocations on the audio thread";
    EXPECT_EQ(waits, 0) << "locks, waits, sleeps or yields on the audio thread";
    // The test's own thread was held in the join while the blocks ran, so no message could be
    // delivered and the old latency must still stand.
    EXPECT_EQ(host->getLatencySamples(), latencyBefore) << "told before the message thread ran";
}

TEST(RealTime, ADualMonoKeyAllocatesAndWaitsForNothingWhenItsChannelsPart)
{
    if (!testing::allocationsCounted || !testing::waitsCounted)
        GTEST_SKIP() << "a sanitizer owns the allocator and the thread library";
    // Detect Stereo from the start with the same key on both channels: one key analysis serves
    // both until a Quality switch separates each engine's two models (catching the second up),
    // Detect leaves Stereo, or the key's channels part.
    ProcessorHarness host;
    host.set("detect", 1.0f);
    host.set("key_model", 1.0f);
    host.prepare(48000.0, 512);
    struct Step
    {
        const char* id;
        float value;
        bool keyParted;
    };
    // The first seven steps feed both key channels the same samples, while Quality and Detect move
    // away and back. The eighth returns to `detect` 1 and parts the channels in the same block, so
    // both changes meet; the last switches Quality with the channels already apart.
    const std::vector<Step> steps{
        {"threshold", -30, false}, {"mode", 1, false},   {"mode", 0, false},
        {"detect", 2, false},      {"detect", 1, false}, {"mode", 1, false},
        {"detect", 0, false},      {"detect", 1, true},  {"mode", 0, true},
    };
    const auto track = noise(2, 512, 0.5f, 1);
    const auto key = noise(2, 512, 0.8f, 2);
    juce::AudioBuffer<float> block(4, 512);
    juce::MidiBuffer midi;
    long total = 0;
    long waits = 0;
    onAudioThread(
        [&]
        {
            for (const Step& step : steps)
            {
                host.set(step.id, step.value);
                for (int b = 0; b < 4; ++b)
                {
                    for (int c = 0; c < 2; ++c)
                    {
                        block.copyFrom(c, 0, track, c, 0, 512);
                        block.copyFrom(2 + c, 0, key, step.keyParted ? c : 0, 0, 512);
                    }
                    waits += waitsDuring(
                        [&]
                        { total += allocationsDuring([&] { host->processBlock(block, midi); }); });
                }
            }
        });
    EXPECT_EQ(total, 0) << "allocations on the audio thread";
    EXPECT_EQ(waits, 0) << "locks, waits, sleeps or yields on the audio thread";
}

TEST(RealTime, BeforeTheFirstPrepareBlocksPassTheAudioUnchanged)
{
    const auto track = noise(4, 512, 0.5f, 3);
    for (const bool released : {false, true})
    {
        SCOPED_TRACE(released ? "released before any prepare" : "never prepared");
        ProcessorHarness host;
        if (released)
            host->releaseResources();
        // A copy, because both calls below work in place, one after the other. All four channels
        // are compared afterwards, so the key must come through as unchanged as the track.
        auto block = track;
        juce::MidiBuffer midi;
        long allocations = 0;
        onAudioThread(
            [&]
            {
                allocations = allocationsDuring(
                    [&]
                    {
                        host->processBlock(block, midi);
                        host->processBlockBypassed(block, midi);
                    });
            });
        if (testing::allocationsCounted)
        {
            EXPECT_EQ(allocations, 0);
        }
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ(block.getSample(c, i), track.getSample(c, i));
    }
}

TEST(RealTime, TheCounterSeesAllocations)
{
    if (!testing::allocationsCounted)
        GTEST_SKIP() << testing::allocationsUncounted;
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

TEST(RealTime, TheCounterSeesEveryWayOfWaiting)
{
    if (!testing::waitsCounted)
        GTEST_SKIP() << testing::waitsUncounted;
    // Guards the test above against a counter blind to what the framework and the standard
    // library wait with.
    std::mutex mutex;
    std::condition_variable condition;
    juce::CriticalSection section;
    juce::WaitableEvent event;
    juce::SpinLock spin;
    // Nothing here is contended: no other thread holds a lock or signals an event. Each entry must
    // count all the same, because the counter has to report a call that could wait even when it
    // returns at once, as a free mutex does.
    const std::vector<std::pair<const char*, std::function<void()>>> waiting{
        {"std::mutex", [&] { const std::lock_guard<std::mutex> lock(mutex); }},
        {"condition",
         [&]
         {
             std::unique_lock<std::mutex> lock(mutex);
             condition.wait_for(lock, std::chrono::microseconds(10));
         }},
        {"CriticalSection", [&] { const juce::ScopedLock lock(section); }},
        {"WaitableEvent", [&] { event.wait(1); }},
        {"sleep", [] { std::this_thread::sleep_for(std::chrono::microseconds(10)); }},
        {"juce::Thread::sleep", [] { juce::Thread::sleep(0); }},
        {"yield", [] { std::this_thread::yield(); }},
    };
    for (const auto& [name, work] : waiting)
        EXPECT_GE(waitsDuring(work), 1) << name;

    EXPECT_EQ(waitsDuring(
                  [&]
                  {
                      if (spin.tryEnter())
                          spin.exit();
                      if (section.tryEnter())
                          section.exit();
                  }),
              0)
        << "a try-lock never waits";
}

} // namespace
} // namespace brisoll::vantrel::testing
