/*
 * Checks the spectrum display from the bare transform up to the live view. The first tests call
 * the transform and the view's static geometry directly, without a processor. The SpectrumFeed
 * tests push sine blocks through a real processor, whose frames wait until a test calls tick() or
 * refreshNow(). tick() eases the levels towards the newest frames, while refreshNow() takes them
 * over at once. A manual clock decides when the feed counts as stale, so the tests move time by
 * hand.
 */
#include "EditorHarness.h"

#include "editor/Fft.h"
#include "editor/SpectrumView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace brisoll::vantrel::testing
{
namespace
{

constexpr int blockSize = 512;

TEST(SpectrumFft, MatchesADirectTransformOnRandomData)
{
    // The fixed seed repeats the same input on every run, so a failing bin can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<std::complex<double>> input(Fft::size);
    for (auto& x : input)
        x = {uniform(random), uniform(random)};

    // transform() works in place, so the untouched input is kept for the direct sum.
    auto output = input;
    Fft fft;
    fft.transform(output.data());

    // A direct sum over a spread of bins, among them both ends and the middle.
    constexpr size_t size = Fft::size;
    for (size_t k = 0; k < size; k += 83)
        for (const auto bin : {k, size - 1 - k, size / 2})
        {
            std::complex<double> sum;
            // Whole turns drop out of the angle, so only bin * n modulo the size matters. Reducing
            // the integer first keeps the argument within one turn, where it loses no precision to
            // its own magnitude.
            for (size_t n = 0; n < Fft::size; ++n)
                sum += input[n] *
                       std::polar(1.0, -2.0 * std::numbers::pi *
                                           static_cast<double>((bin * n) % Fft::size) / Fft::size);
            EXPECT_NEAR(std::abs(output[bin] - sum), 0.0, 1.0e-8) << "bin " << bin;
        }
}

TEST(SpectrumSmoothPath, StaysMonotoneBetweenMonotonePoints)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> step(0.0f, 20.0f);
    std::vector<juce::Point<float>> points;
    float x = 0.0f;
    float y = 300.0f;
    // Where i % 7 is 3, y stays level; where i % 11 is 5, it may fall by up to 160 instead of 20.
    // When both hold, as at 38, the flat run wins. x grows by at least 1, so no two points share
    // an x.
    for (int i = 0; i < 60; ++i)
    {
        points.emplace_back(x, y);
        x += 1.0f + step(random);
        // Falling in y, with flat runs and sudden drops.
        y -= (i % 7 == 3) ? 0.0f : step(random) * (i % 11 == 5 ? 8.0f : 1.0f);
    }

    const auto path = SpectrumView::smoothPath(points.data(), static_cast<int>(points.size()));
    // Flattening turns the curves into short straight pieces within 0.05 of the path. A bulge
    // between two points would show up as a piece whose end goes back up, even if the path still
    // met every point.
    juce::PathFlatteningIterator it(path, {}, 0.05f);
    float lastX = -1.0e9f;
    float lastY = 1.0e9f;
    while (it.next())
    {
        EXPECT_GE(it.x2, lastX - 1.0e-3f);
        EXPECT_LE(it.y2, lastY + 1.0e-3f) << "no overshoot at x " << it.x2;
        lastX = it.x2;
        lastY = it.y2;
    }
    EXPECT_NEAR(lastX, points.back().x, 1.0e-3);
    EXPECT_NEAR(lastY, points.back().y, 1.0e-3);

    // A count of zero gives an empty path, and a count of one gives a path that merely stands at
    // that point.
    EXPECT_TRUE(SpectrumView::smoothPath(points.data(), 0).isEmpty());
    const auto single = SpectrumView::smoothPath(points.data(), 1);
    EXPECT_EQ(single.getCurrentPosition(), points.front());
}

TEST(SpectrumAxes, FrequencyAxisEndsAtHalfTheRateOr20k)
{
    // The margins take 82 px of width and 45 px of height: 1064 - 82 = 982 and 360 - 45 = 315.
    // Half of 44100 is 22050, so here the 20 kHz cap decides the top.
    const auto at44 = SpectrumView::Plot::of(1064, 360, 44100.0);
    EXPECT_EQ(at44.width, 982.0f);
    EXPECT_EQ(at44.height, 315.0f);
    EXPECT_EQ(at44.topFrequency, 20000.0);
    const auto lines44 = SpectrumView::gridLineCount(at44.topFrequency);
    ASSERT_EQ(lines44, 10);
    EXPECT_STREQ(SpectrumView::gridLines[9].label, "20k");
    EXPECT_STREQ(SpectrumView::gridLines[5].label, "1k");
    EXPECT_FLOAT_EQ(at44.x(20000.0), at44.right());

    // Half of 32000 is 16000, below the cap, so the axis ends there and the last grid line drops
    // out.
    const auto at32 = SpectrumView::Plot::of(1064, 360, 32000.0);
    EXPECT_EQ(at32.topFrequency, 16000.0);
    ASSERT_EQ(SpectrumView::gridLineCount(at32.topFrequency), 9) << "no 20k at 32 kHz";
    EXPECT_STREQ(SpectrumView::gridLines[8].label, "10k");
    EXPECT_FLOAT_EQ(at32.x(16000.0), at32.right());
    // Frequencies beyond the axis are held at its edge, so 20 kHz does not land outside the plot.
    EXPECT_FLOAT_EQ(at32.x(20000.0), at32.right());
    EXPECT_FLOAT_EQ(at32.x(10.0), at32.left);

    // A scale includes its own figure: a depth of 24.0 still fits 24, while 24.5 needs 48.
    for (const auto& [depth, scale] : {std::pair{0.0f, 24}, {24.0f, 24}, {24.5f, 48}, {48.0f, 48}})
        EXPECT_EQ(SpectrumView::gainScale(depth), scale) << depth;
}

TEST(SpectrumWindow, ShapeFollowsTheEdgesAndSlopes)
{
    const auto plot = SpectrumView::Plot::of(1064, 360, 44100.0);
    // y grows downwards, so top is the smaller number and a lower point has the larger y.
    const auto top = plot.top;
    const auto bottom = plot.bottom();

    // A low edge at or above the high edge leaves no window, which is reported by false.
    SpectrumView::WindowShape shape;
    EXPECT_FALSE(SpectrumView::windowShape(plot, 400.0f, 400.0f, 50.0f, 50.0f, shape));
    EXPECT_FALSE(SpectrumView::windowShape(plot, 800.0f, 400.0f, 50.0f, 50.0f, shape));

    SpectrumView::WindowShape hard;
    ASSERT_TRUE(SpectrumView::windowShape(plot, 60.0f, 400.0f, 100.0f, 100.0f, hard));
    for (const auto& p : hard)
        EXPECT_FLOAT_EQ(p.y, top) << "flat top, the edges drop straight down";
    EXPECT_FLOAT_EQ(hard.front().x, plot.x(60.0));
    EXPECT_FLOAT_EQ(hard.back().x, plot.x(400.0));

    SpectrumView::WindowShape bell;
    ASSERT_TRUE(SpectrumView::windowShape(plot, 60.0f, 400.0f, 0.0f, 0.0f, bell));
    EXPECT_FLOAT_EQ(bell.front().y, bottom);
    EXPECT_FLOAT_EQ(bell[48].y, top) << "one hump peaking in the middle";
    EXPECT_FLOAT_EQ(bell.back().y, bottom);

    SpectrumView::WindowShape rising;
    // With only the upper slope at 100 the shape climbs from the low edge to the high one. Halfway
    // it is still under the top, so its y is larger.
    ASSERT_TRUE(SpectrumView::windowShape(plot, 60.0f, 400.0f, 0.0f, 100.0f, rising));
    EXPECT_FLOAT_EQ(rising.front().y, bottom);
    EXPECT_GT(rising[48].y, top);
    EXPECT_FLOAT_EQ(rising.back().y, top) << "full depth only at Window Hi";
}

/** A prepared processor with a spectrum view open, fed through its real display feed. */
class SpectrumFeed : public ::testing::Test
{
protected:
    SpectrumFeed()
    {
        // prepareToPlay() does not itself set the rate that getSampleRate() reports, so that comes
        // first, as with a real host. The view is then opened on a processor that is already
        // prepared.
        processor.setRateAndBufferSizeDetails(44100.0, blockSize);
        processor.prepareToPlay(44100.0, blockSize);
        view = std::make_unique<SpectrumView>(processor);
        view->setBounds(0, 0, 1064, 360);
    }
    ~SpectrumFeed() override
    {
        // The view works on the processor, so it has to go before the resources are released; the
        // member's own destruction would come only after this body.
        view.reset();
        processor.releaseResources();
    }

    /** Blocks of a sine at this frequency and amplitude in both track channels. */
    void play(int blocks, double frequency = 1000.0, float amplitude = 1.0f)
    {
        juce::AudioBuffer<float> block(processor.getTotalNumInputChannels(), blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            // processBlock() works in place, so the buffer still holds the last output. Clearing
            // it also keeps the channels after the first two silent.
            block.clear();
            for (int n = 0; n < blockSize; ++n)
            {
                // played runs on across blocks and calls, so a sine of unchanged frequency keeps
                // its phase and has no jumps that would smear the spectrum.
                const auto sample =
                    amplitude *
                    static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency *
                                                static_cast<double>(played + n) / 44100.0));
                block.setSample(0, n, sample);
                block.setSample(1, n, sample);
            }
            played += blockSize;
            processor.processBlock(block, midi);
        }
    }

    // Compares the logarithms of the ratios, so distance counts in octaves and not in hertz: for
    // 1000 Hz, 1110 is nearer than 900. On a tie the lower index stays.
    static int nearestPoint(double frequency)
    {
        int best = 0;
        for (int i = 1; i < SpectrumView::pointCount; ++i)
            if (std::abs(std::log(SpectrumView::pointFrequency(i) / frequency)) <
                std::abs(std::log(SpectrumView::pointFrequency(best) / frequency)))
                best = i;
        return best;
    }

    ManualClock clock;
    VantrelProcessor processor;
    std::unique_ptr<SpectrumView> view;
    int played = 0;
};

TEST_F(SpectrumFeed, FullScaleSineReadsNearZeroDbfs)
{
    // A tone right on a display point reads full scale there, less the window's scalloping
    // between bins (about 1.2 dB at a quarter bin off).
    const auto point = nearestPoint(1000.0);
    EXPECT_FALSE(view->isLive());
    play(24, SpectrumView::pointFrequency(point));
    // This reaches the level in one go; a single tick() from the -120 floor would only get to
    // about -36.
    view->refreshNow();
    ASSERT_TRUE(view->isLive());
    const auto& track = view->trackLevels();
    EXPECT_NEAR(track[static_cast<size_t>(point)], 0.0f, 1.5f);
    EXPECT_LT(track[static_cast<size_t>(nearestPoint(100.0))], -60.0f);
    EXPECT_LT(track[static_cast<size_t>(nearestPoint(10000.0))], -60.0f);
    EXPECT_LT(view->keyLevels()[static_cast<size_t>(point)], -60.0f) << "no key was played";
    EXPECT_GT(view->shownBandCount(), 0) << "the engine's bands came with the frames";
}

TEST_F(SpectrumFeed, LevelsRiseQuicklyAndFallSlowly)
{
    const auto point = nearestPoint(1000.0);
    const auto at = static_cast<size_t>(point);
    const auto frequency = SpectrumView::pointFrequency(point);
    play(24, frequency);
    view->tick();
    const auto first = view->trackLevels()[at];
    clock.now += 40.0;
    play(24, frequency);
    view->tick();
    const auto second = view->trackLevels()[at];
    // Two rises towards the same level L: first = -120 + 0.7 (L + 120), second = first + 0.7 (L -
    // first).
    const auto level = (second - 0.3f * first) / 0.7f;
    // For L = 0, first is -36 and second is -10.8, and (-10.8 + 10.8) / 0.7 gives back 0. Using
    // the solved level below keeps the scalloping out of the smoothing checks.
    EXPECT_NEAR(level, 0.0f, 1.5f);
    EXPECT_NEAR(first, -120.0f + 0.7f * (level + 120.0f), 0.5f);

    clock.now += 40.0;
    // Amplitude 0.01 is -40 dB. With the numbers above, the level falls from -10.8 by 0.18 * 29.2
    // to about -16.1; the rise factor would have taken it to -31.2.
    play(24, frequency, 0.01f);
    view->tick();
    EXPECT_NEAR(view->trackLevels()[at], second + 0.18f * (level - 40.0f - second), 0.5f)
        << "a level 40 dB lower is approached by 18 % a tick";
}

TEST_F(SpectrumFeed, StaleViewDropsTheGainCurveAndSinks)
{
    play(24);
    view->refreshNow();
    ASSERT_GT(view->shownBandCount(), 0);
    // This is a copy, not a reference, so later ticks cannot change it.
    const auto before = view->trackLevels();

    // At 200 after the last frames the curves hold still; at 300 the next tick treats the feed as
    // stale.
    clock.now += 200.0;
    view->tick();
    EXPECT_EQ(view->trackLevels(), before) << "not stale yet";
    EXPECT_GT(view->shownBandCount(), 0);

    clock.now += 100.0;
    view->tick();
    EXPECT_EQ(view->shownBandCount(), 0) << "no gain curve once the feed has gone quiet";
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_FLOAT_EQ(view->trackLevels()[i], std::max(before[i] - 3.0f, -120.0f));
    EXPECT_TRUE(view->isLive()) << "the waiting text does not come back";

    // The clock stands still here, so the sinking goes by ticks: 60 times 3 dB is more than the
    // 120 dB between 0 and the floor.
    for (int t = 0; t < 60; ++t)
        view->tick();
    for (const auto level : view->keyLevels())
        EXPECT_EQ(level, -120.0f);
}

TEST_F(SpectrumFeed, FramesOfAnotherGenerationAreIgnored)
{
    play(24);
    processor.openSpectrumView(); // a new generation: what waits in the ring is stale
    // Frames are waiting, yet this tick has to leave the view as if nothing had been played.
    view->tick();
    EXPECT_FALSE(view->isLive());
    EXPECT_EQ(view->shownBandCount(), 0);
    for (const auto level : view->trackLevels())
        EXPECT_EQ(level, -120.0f);

    play(24);
    view->refreshNow();
    EXPECT_TRUE(view->isLive()) << "frames of the current generation are taken";
    // 1000 Hz need not fall on a display point, hence the wide limit.
    EXPECT_GT(view->trackLevels()[static_cast<size_t>(nearestPoint(1000.0))], -20.0f);

    processor.prepareToPlay(32000.0, blockSize);
    view->tick();
    EXPECT_FALSE(view->isLive()) << "a new preparation starts the view afresh";
}

TEST_F(SpectrumFeed, NonFiniteInputDoesNotStickInTheCurves)
{
    // Both values go through the same processor and view, so the second round also shows that the
    // first left nothing behind.
    for (const auto bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        play(8);
        juce::AudioBuffer<float> block(processor.getTotalNumInputChannels(), blockSize);
        block.clear();
        block.setSample(0, 100, bad);
        juce::MidiBuffer midi;
        processor.processBlock(block, midi);
        play(8);
        clock.now += 40.0;
        view->tick();
        for (const auto level : view->trackLevels())
            EXPECT_FALSE(std::isnan(level));

        // Once the bad sample has left the analysed history the curve reads the sine again.
        play(40);
        // A fall closes 18 % of the gap per tick, so after 30 ticks 0.82^30, about 0.3 %, of it is
        // left. One block per step keeps the feed fresh, since the clock moves 1200 in all, well
        // past the point of staleness.
        for (int t = 0; t < 30; ++t)
        {
            clock.now += 40.0;
            play(1);
            view->tick();
        }
        const auto& track = view->trackLevels();
        EXPECT_NEAR(track[static_cast<size_t>(nearestPoint(1000.0))], -3.0f, 4.0f);
        EXPECT_LT(track[static_cast<size_t>(nearestPoint(100.0))], -60.0f);
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
