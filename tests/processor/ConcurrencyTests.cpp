// The processor between the message thread and the audio thread, as a host drives it. Run
// under ThreadSanitizer by scripts/tsan.sh.

#include "AudioThread.h"
#include "ProcessorHarness.h"
#include "tests/common/MessagePump.h"
#include "tests/fuzz/StateCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brisoll::vantrel::testing
{
namespace
{

constexpr double rate = 44100.0;
constexpr int blockSize = 256;

/** What a host hears from the processor, on whatever thread it is told. */
class HostListener : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override
    {
        valueChanges.fetch_add(1);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
        {
            if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
                latencyOffMessageThread.store(true);
            latencyChanges.fetch_add(1);
        }
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override
    {
        gestureBegins.fetch_add(1);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override
    {
        gestureEnds.fetch_add(1);
    }

    std::atomic<int> valueChanges{0};
    std::atomic<int> latencyChanges{0};
    std::atomic<bool> latencyOffMessageThread{false};
    std::atomic<int> gestureBegins{0};
    std::atomic<int> gestureEnds{0};
};

TEST(Concurrency, HostAutomationOnTheMessageThreadWhileTheAudioThreadRuns)
{
    HostListener host;
    ProcessorHarness harness;
    harness.prepare(rate, blockSize);
    harness->addListener(&host);

    const auto& parameters = harness->getParameters();
    juce::Random random(17);
    const int gestures = 300;
    int values = 0;
    {
        AudioThread audio(*harness, blockSize, true);
        for (int gesture = 0; gesture < gestures; ++gesture)
        {
            // Every parameter, the look-ahead, HD and mask among them: their changes move
            // the latency on the audio thread.
            auto* parameter = parameters.getUnchecked(gesture % parameters.size());
            parameter->beginChangeGesture();
            for (int step = random.nextInt(4); step >= 0; --step)
            {
                const auto pick = random.nextInt(6);
                parameter->setValueNotifyingHost(pick == 0   ? 0.0f
                                                 : pick == 1 ? 1.0f
                                                             : random.nextFloat());
                ++values;
                if (random.nextBool())
                    audio.waitForBlocks(1);
            }
            parameter->endChangeGesture();
            pumpFor(1.0);
        }
        // The block running at the last change may have read the parameters before it.
        audio.waitForBlocks(2);
        audio.stop();
        EXPECT_TRUE(audio.outputFinite());
        EXPECT_GE(audio.blocks(), gestures / 2);
    }
    EXPECT_TRUE(pumpUntil(2000.0, [&]
                          { return harness->getLatencySamples() == harness->reportedLatency(); }))
        << "the last latency change never reached the host";
    harness->removeListener(&host);
    EXPECT_FALSE(host.latencyOffMessageThread.load());

    EXPECT_EQ(host.gestureBegins.load(), gestures);
    EXPECT_EQ(host.gestureEnds.load(), gestures);
    EXPECT_EQ(host.valueChanges.load(), values) << "the host hears every change";
    EXPECT_GT(host.latencyChanges.load(), 0) << "the audio thread followed the look-ahead";

    // The automation left one consistent state behind, and the audio thread ran with it: its
    // latency is the one a fresh instance reports for that state.
    const auto saved = savedState(*harness);
    ProcessorHarness fresh;
    fresh->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(savedState(*fresh), saved);
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_EQ(fresh->getParameters()[i]->getValue(), parameters[i]->getValue())
            << parameters[i]->getName(64);
    fresh.prepare(rate, blockSize);
    EXPECT_EQ(harness->getLatencySamples(), fresh->getLatencySamples());
}

TEST(Concurrency, HostReadsTheLatencyOnTheMessageThreadAfterBeingToldItChanged)
{
    // As a VST3 host does: the host asks for the new latency on its message thread once told
    // of the change, which comes on that thread too, never from the audio thread.
    HostListener host;
    ProcessorHarness harness;
    harness.prepare(rate, blockSize);
    harness->addListener(&host);
    auto& lookahead = harness.parameter("lookahead");
    const int changes = 40;
    int seen = 0;
    int lastRead = -1;
    {
        AudioThread audio(*harness, blockSize, true);
        for (int change = 0; change < changes; ++change)
        {
            lookahead.setValueNotifyingHost(
                lookahead.convertTo0to1(static_cast<float>(1 + change % 3)));
            pumpUntil(5000.0, [&] { return host.latencyChanges.load() != seen; });
            ASSERT_NE(host.latencyChanges.load(), seen) << "change " << change << " not announced";
            seen = host.latencyChanges.load();
            lastRead = harness->getLatencySamples();
        }
        audio.stop();
        EXPECT_TRUE(audio.outputFinite());
    }
    harness->removeListener(&host);
    EXPECT_FALSE(host.latencyOffMessageThread.load());
    EXPECT_EQ(lastRead, harness->alignedNow() + harness->lookaheadSamples(1 + (changes - 1) % 3));
}

} // namespace
} // namespace brisoll::vantrel::testing
