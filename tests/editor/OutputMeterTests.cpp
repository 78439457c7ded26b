/*
 * Feeds single samples through a real processor and checks what the output meter makes of them:
 * level, peak hold, clip mark and drawn pixels. The processor gathers peaks while it runs, and the
 * meter takes them when tick() is called. The tests call tick() by hand, so every fall and hold
 * time is counted in ticks and does not depend on a clock. The order is play first, then tick.
 */
#include "EditorHarness.h"

#include "editor/EditorColours.h"
#include "editor/OutputMeter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brisoll::vantrel::testing
{
namespace
{

constexpr int blockSize = 512;

/** A prepared processor whose output is its delayed dry input, so a sample fed in comes out
    unchanged once the latency has passed. */
class MeterFeed : public ::testing::Test
{
protected:
    // The parameter takes a normalised value, hence the conversion. A mix of 0 leaves only the dry
    // path.
    MeterFeed()
    {
        auto* mix = processor.parameterState().getParameter("mix");
        mix->setValueNotifyingHost(mix->convertTo0to1(0.0f));
        processor.setRateAndBufferSizeDetails(44100.0, blockSize);
        processor.prepareToPlay(44100.0, blockSize);
    }
    ~MeterFeed() override { processor.releaseResources(); }

    /** One sample of this value in both channels, then silence until it has come out. */
    void play(float sample)
    {
        juce::AudioBuffer<float> block(processor.getTotalNumInputChannels(), blockSize);
        juce::MidiBuffer midi;
        // The sample comes out in block latency / 512, counted from 0, so three more than that
        // quotient leaves two whole blocks of silence after it. With a latency of 1000 that is 1 +
        // 3 = 4 blocks, and the sample appears in the second. The peak therefore has to outlast
        // later silent blocks until a tick takes it.
        const auto blocks = processor.reportedLatency() / blockSize + 3;
        for (int b = 0; b < blocks; ++b)
        {
            // Processing is in place, so without this the last output would be fed back in as
            // input.
            block.clear();
            if (b == 0)
                for (int c = 0; c < 2; ++c)
                    block.setSample(c, 0, sample);
            processor.processBlock(block, midi);
        }
    }

    // Draws the meter at its design size and a scale of 1, so the coordinates are the component's
    // own. Colours are compared with a small tolerance because translucent pixels are stored
    // premultiplied and lose precision.
    static juce::Colour pixel(OutputMeter& meter, int x, int y)
    {
        meter.setBounds(0, 0, 12, 48);
        return meter.createComponentSnapshot(meter.getLocalBounds(), true, 1.0f).getPixelAt(x, y);
    }

    VantrelProcessor processor;
};

TEST_F(MeterFeed, SilenceShowsEmptyBarsAndNoHold)
{
    OutputMeter meter(processor);
    play(0.0f);
    meter.tick();
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(meter.level(c), -60.0f);
        EXPECT_EQ(meter.hold(c), -60.0f);
    }
    EXPECT_EQ(meter.clipMarkTicks(), 0);
    const auto bottom = pixel(meter, 2, 43);
    EXPECT_NEAR(bottom.getAlpha(), 0xA8, 1) << "only the track shows";
    EXPECT_NEAR(bottom.getRed(), editorColours::border.getRed(), 2);
    EXPECT_NEAR(bottom.getBlue(), editorColours::border.getBlue(), 2);
    EXPECT_EQ(pixel(meter, 3, 1).getAlpha(), 0) << "no clip mark";
}

TEST_F(MeterFeed, FullScaleSampleClipsHoldsAndFalls)
{
    OutputMeter meter(processor);
    play(1.0f);
    meter.tick();
    EXPECT_FLOAT_EQ(meter.level(0), 0.0f);
    EXPECT_FLOAT_EQ(meter.hold(1), 0.0f);
    EXPECT_EQ(meter.clipMarkTicks(), 60) << "exactly 1.0 counts as a clip";
    // 0 dB lies 48/51 of the way up a 40 pixel bar that ends at y 44, which is about 6.35.
    EXPECT_NEAR(OutputMeter::barY(0.0f), 44.0f - 40.0f * 48.0f / 51.0f, 1.0e-5);
    EXPECT_GT(pixel(meter, 3, 1).getAlpha(), 0) << "clip mark lit";

    // The level falls by 0.6 dB a tick. The hold rests for 30 ticks and then falls by 0.4, so at
    // tick 40 the level is at -24 and the hold at -4.
    for (int t = 1; t <= 40; ++t)
    {
        meter.tick();
        EXPECT_NEAR(meter.level(0), -0.6f * static_cast<float>(t), 1.0e-4) << "tick " << t;
        const auto expectedHold = t <= 30 ? 0.0f : std::max(-0.4f * (t - 30), meter.level(0));
        EXPECT_NEAR(meter.hold(0), expectedHold, 1.0e-4) << "tick " << t;
        EXPECT_GE(meter.hold(0), meter.level(0));
    }
    for (int t = 41; t < 60; ++t)
        meter.tick();
    EXPECT_EQ(meter.clipMarkTicks(), 1);
    meter.tick();
    EXPECT_EQ(meter.clipMarkTicks(), 0) << "the mark goes out after 60 ticks";

    // The hold never sinks below a level that falls faster than it.
    for (int t = 0; t < 100; ++t)
        meter.tick();
    // After 160 ticks the fall alone would have reached -96, so this shows the floor at -60.
    EXPECT_EQ(meter.level(0), -60.0f);
    EXPECT_GE(meter.hold(0), meter.level(0));
}

TEST_F(MeterFeed, LevelColourFollowsThePeak)
{
    const struct
    {
        float db;
        juce::Colour colour;
    } table[] = {
        {1.0f, editorColours::accent.brighter(0.4f)},
        {-3.0f, editorColours::accent},
        {-20.0f, editorColours::muted.withAlpha(static_cast<juce::uint8>(0xB8))},
    };
    for (const auto& row : table)
    {
        // A new meter for each row: one kept from the louder row before would still be falling
        // from that peak.
        OutputMeter meter(processor);
        play(std::pow(10.0f, row.db / 20.0f));
        meter.tick();
        EXPECT_NEAR(meter.level(0), row.db, 1.0e-3);
        const auto shown = pixel(meter, 2, 43);
        // The bar is painted over the translucent track, so the expected colour is the blend of
        // the two.
        const auto expected = editorColours::border.withAlpha(static_cast<juce::uint8>(0xA8))
                                  .overlaidWith(row.colour);
        EXPECT_NEAR(shown.getRed(), expected.getRed(), 2) << row.db;
        EXPECT_NEAR(shown.getGreen(), expected.getGreen(), 2) << row.db;
        EXPECT_NEAR(shown.getBlue(), expected.getBlue(), 2) << row.db;
        EXPECT_EQ(meter.clipMarkTicks() > 0, row.db > 0.0f) << row.db;
    }
}

TEST_F(MeterFeed, PreparingAgainClearsTheMeter)
{
    OutputMeter meter(processor);
    play(1.0f);
    meter.tick();
    ASSERT_EQ(meter.level(0), 0.0f);

    // Leaves a peak that no tick has taken. Preparing must drop it and also the level, hold and
    // clip mark the meter already shows.
    play(0.5f);
    processor.prepareToPlay(48000.0, blockSize);
    meter.tick();
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(meter.level(c), -60.0f) << "nothing of the earlier run is shown";
        EXPECT_EQ(meter.hold(c), -60.0f);
    }
    EXPECT_EQ(meter.clipMarkTicks(), 0);
}

TEST_F(MeterFeed, ReopeningStartsANewSession)
{
    {
        OutputMeter first(processor);
        play(1.0f);
    }
    OutputMeter second(processor);
    second.tick();
    EXPECT_EQ(second.level(0), -60.0f) << "the first meter's peaks are not shown";
    EXPECT_EQ(second.clipMarkTicks(), 0);

    play(0.5f);
    second.tick();
    EXPECT_NEAR(second.level(0), 20.0f * std::log10(0.5f), 1.0e-3);
    // No audio has run since the last tick, so the level falls from -6.02 to -6.62. It would stay
    // put if a peak could be read twice.
    second.tick();
    EXPECT_NEAR(second.level(0), 20.0f * std::log10(0.5f) - 0.6f, 1.0e-3)
        << "each peak is taken once";
}

} // namespace
} // namespace brisoll::vantrel::testing
