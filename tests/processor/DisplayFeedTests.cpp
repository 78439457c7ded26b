/*
 * Runs a whole processor through the harness and checks what its display queue and output meter
 * hand to an editor. Audio passed to run() is cut into frames of frameLength samples that
 * popDisplayFrame() returns oldest first, while peaks gather per channel until takeMeterReading()
 * collects them. Both stay empty until their view or meter is opened, so a test prepares, opens,
 * runs and only then reads.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brisoll::vantrel::testing
{
namespace
{

constexpr int frameLength = DisplayFrame::samplesPerFrame;

// Drains the ring and returns how many frames were left. The last frame popped stays in the
// caller's variable, so its sequence number can be read afterwards.
int popAll(VantrelProcessor& processor, DisplayFrame& last)
{
    int count = 0;
    while (processor.popDisplayFrame(last))
        ++count;
    return count;
}

TEST(DisplayFeed, NothingIsPublishedWhileNoViewIsOpen)
{
    ProcessorHarness host;
    host.prepare(44100.0);
    host.run(noise(2, 8 * frameLength));
    DisplayFrame frame;
    EXPECT_FALSE(host->popDisplayFrame(frame));
}

TEST(DisplayFeed, FramesCarryTheRateAndGenerationOfTheLatestPrepare)
{
    ProcessorHarness host;
    host.prepare(44100.0);
    host->openSpectrumView();
    host.run(noise(2, 4 * frameLength));
    host.prepare(48000.0);
    // Read after the second prepare, because frames queued at 44100 Hz may still come out first;
    // the loop passes over them by their generation.
    const auto generation = host->currentDisplayGeneration();
    host.run(noise(2, 4 * frameLength));

    DisplayFrame frame;
    bool sawCurrent = false;
    while (host->popDisplayFrame(frame))
        if (frame.generation == generation)
        {
            sawCurrent = true;
            EXPECT_EQ(frame.sampleRate, 48000.0);
            EXPECT_EQ(frame.bandCount, static_cast<int>(host->spectralEngine().bandCount));
        }
    EXPECT_TRUE(sawCurrent);
}

TEST(DisplayFeed, AFullRingDropsFramesButKeepsCounting)
{
    ProcessorHarness host;
    host.prepare(44100.0);
    host->openSpectrumView();
    host.run(noise(2, 100 * frameLength), nullptr, frameLength);

    DisplayFrame frame;
    DisplayFrame first;
    ASSERT_TRUE(host->popDisplayFrame(first));
    // The 1 is the frame already popped as first. If that has sequence s, the newest one kept is s
    // + 62, so a full ring keeps what is queued and drops the new arrivals.
    EXPECT_EQ(popAll(*host, frame) + 1, 63) << "the ring keeps one slot free";
    EXPECT_EQ(frame.sequence - first.sequence, 62);

    // Sequences s + 63 to s + 99 were dropped above, so the frame published now, with room again,
    // is s + 100.
    host.run(noise(2, frameLength), nullptr, frameLength);
    ASSERT_TRUE(host->popDisplayFrame(frame));
    EXPECT_EQ(frame.sequence, first.sequence + 100) << "dropped frames still count";
}

TEST(DisplayFeed, BypassedFramesCarrySamplesButNoBands)
{
    ProcessorHarness host;
    host.setSidechainChannels(0);
    host.set("bypass", 1.0f);
    host.prepare(44100.0);
    host->openSpectrumView();
    const auto track = noise(2, 2 * frameLength, 0.5f, 4);
    host.run(track, nullptr, frameLength);
    DisplayFrame frame;
    ASSERT_TRUE(host->popDisplayFrame(frame));
    EXPECT_EQ(frame.bandCount, 0);
    EXPECT_EQ(frame.trackLeft[10], track.getSample(0, 10));
    EXPECT_EQ(frame.trackRight[200], track.getSample(1, 200));
    EXPECT_FALSE(frame.hasSidechain);
}

TEST(DisplayFeed, MeterHoldsPeaksAndFlagsClipsPerSession)
{
    struct Case
    {
        const char* what;
        float value;
        float peak;
        bool clipped;
        float gainDb = 0.0f;
    };
    // Non-finite input enters as silence, so a non-finite output takes an overflow: the largest
    // float at +18 dB becomes infinite on its way back into the host's buffer.
    const Case cases[] = {
        {"half scale", 0.5f, 0.5f, false},
        {"exactly full scale", 1.0f, 1.0f, true},
        {"NaN in, silence out", std::numeric_limits<float>::quiet_NaN(), 0.0f, false},
        {"infinite out", std::numeric_limits<float>::max(), 0.0f, true, 18.0f},
        {"silence", 0.0f, 0.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcessorHarness host;
        // With no reduction the output is the delayed track times the Gain.
        host.set("range", 0.0f);
        host.set("output", c.gainDb);
        host.prepare(44100.0);
        host->openOutputMeter();
        const int latency = host->getLatencySamples();
        // The output lags by the latency, so the extra 512 samples let the constant reach the
        // meter.
        juce::AudioBuffer<float> constant(2, latency + 512);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(constant.getWritePointer(ch), c.value,
                                              constant.getNumSamples());
        host.run(constant);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto reading = host->takeMeterReading(ch);
            // An infinite output raises the clip flag but is not kept as a peak, hence peak 0 with
            // clipped true in that row.
            EXPECT_EQ(reading.peak, c.peak);
            EXPECT_EQ(reading.clipped, c.clipped);
            const auto again = host->takeMeterReading(ch);
            EXPECT_EQ(again.peak, 0.0f) << "a reading clears the word";
            EXPECT_FALSE(again.clipped);
        }
    }
}

TEST(DisplayFeed, MeterSessionsDoNotShareOldPeaks)
{
    ProcessorHarness host;
    host.set("bypass", 1.0f);
    host.prepare(44100.0);
    host->openOutputMeter();
    host.run(noise(2, 4096, 0.9f));
    // No reading is taken before closing, so the 0.9 noise would still show up below if the next
    // session kept old peaks.
    host->closeOutputMeter();
    host->openOutputMeter();
    EXPECT_EQ(host->takeMeterReading(0).peak, 0.0f);

    host.run(noise(2, 4096, 0.3f));
    host.prepare(44100.0); // a re-prepared processor clears the meter too
    EXPECT_EQ(host->takeMeterReading(1).peak, 0.0f);

    host->closeOutputMeter();
    host.run(noise(2, 4096, 0.3f));
    EXPECT_EQ(host->takeMeterReading(0).peak, 0.0f) << "no work while no meter is open";
}

} // namespace
} // namespace brisoll::vantrel::testing
