#include "KeyModelHarness.h"

#include <gtest/gtest.h>

#include <random>

namespace brisoll::vantrel::testing
{
namespace
{

const Signal silence = [](long) { return 0.0; };

/** First chunk (counted from 0) after which a band reads below a level. */
long firstChunkBelow(ModelRun& run, const Signal& signal, std::size_t band, double level,
                     long limit)
{
    for (long c = 0; c < limit; ++c)
    {
        run.chunkAndCombine(signal, -9.0);
        if (run.reading(band) < level)
        {
            return c;
        }
    }
    return -1;
}

TEST(Combination, WithoutLowBandsReadingsStayAndTheLoudestIsReturned)
{
    KeyModel model;
    const std::vector<double> bands{700.0, 1400.0, 2800.0};
    model.prepare(44100.0, bands, false, 848, {}, {});
    EXPECT_TRUE(model.tonalShares.empty());
    std::array<KeyModel::Feed, 3> feeds{};
    for (long i = 0; i < 4410; ++i)
    {
        model.process(std::sin(0.01 * static_cast<double>(i)), feeds);
    }
    std::vector<double> readings{123.0, -40.0, -12.5, -300.0, 77.0};
    const auto before = readings;
    EXPECT_EQ(model.combine(readings, {nullptr, nullptr}), -12.5);
    EXPECT_EQ(readings, before);

    KeyModel empty;
    empty.prepare(44100.0, {}, false, 848, {}, {});
    std::vector<double> padding{1.0, 2.0};
    EXPECT_EQ(empty.combine(padding, {nullptr, nullptr}), -1e9);
    EXPECT_EQ(padding, (std::vector<double>{1.0, 2.0}));
}

TEST(Combination, SilenceLeavesReadingsAsMeasuredAboveTheFloor)
{
    ModelRun run(44100.0, false);
    const std::size_t low = run.lowBandCount();
    for (int c = 0; c < 40; ++c)
    {
        run.chunk(silence);
        for (std::size_t k = 0; k < run.bands.size(); ++k)
        {
            run.readings[k + 1] = -20.0 - static_cast<double>(k % 7) * 37.0;
        }
        run.readings[3] = -400.0;
        run.readings[0] = 55.0;
        const auto before = run.readings;
        const double loudest = run.model.combine(run.readings, {nullptr, nullptr});
        EXPECT_EQ(loudest, -20.0);
        EXPECT_EQ(run.readings[0], 55.0);
        EXPECT_EQ(run.readings[3], silentReading);
        for (std::size_t k = 0; k < run.bands.size(); ++k)
        {
            if (k == 2)
            {
                continue;
            }
            ASSERT_NEAR(run.readings[k + 1], before[k + 1], 1e-9) << "band " << k;
            if (k < low)
            {
                ASSERT_EQ(run.model.tonalShares[k], 0.0) << "band " << k;
            }
        }
    }
}

TEST(Combination, SteadyToneIsReadThroughTheModelledNarrowBands)
{
    for (const bool hd : {false, true})
    {
        ModelRun run(44100.0, hd);
        const double amplitude = 0.5;
        const Signal tone = sine(110.0, amplitude, 44100.0);
        run.combineFor(tone, 0.5, -9.0);
        run.chunk(tone);
        std::fill(run.readings.begin(), run.readings.end(), -9.0);
        const double loudest = run.model.combine(run.readings, {nullptr, nullptr});

        const std::size_t at = bandNearest(run.bands, 110.0);
        const std::size_t twoUp = bandNearest(run.bands, 110.0 * std::pow(2.0, 2.0 / 12.0));
        const std::size_t twoDown = bandNearest(run.bands, 110.0 * std::pow(2.0, -2.0 / 12.0));
        SCOPED_TRACE(hd ? "HD" : "Normal");
        // The tone's own band reads 0.49·A² in power, as its detector would.
        EXPECT_NEAR(run.reading(at), 10.0 * std::log10(0.49 * amplitude * amplitude), 0.3);
        EXPECT_NEAR(run.model.tonalShares[at], 1.0, 1e-3);
        // Two semitones off, the band reads the tone through its modelled filter only (on the
        // steep skirt a tracking error of a fraction of a hertz moves it by a decibel).
        for (const std::size_t k : {twoUp, twoDown})
        {
            const double gain = KeyModel::narrowGain(
                run.bands[k], 110.0, 44100.0, hd ? 8.0 : KeyModel::narrowerAt(run.bands[k], false));
            EXPECT_NEAR(run.reading(k), run.reading(at) + 20.0 * std::log10(gain), 1.5);
            EXPECT_LT(run.reading(k), -9.0 - 20.0);
        }
        // Bands from 600 Hz up keep their measured readings.
        for (std::size_t k = run.lowBandCount(); k < run.bands.size(); ++k)
        {
            ASSERT_EQ(run.reading(k), -9.0);
        }
        double highest = -1e9;
        for (std::size_t k = 0; k < run.bands.size(); ++k)
        {
            highest = std::max(highest, run.reading(k));
        }
        EXPECT_EQ(loudest, highest);
    }
}

TEST(Combination, NoiseKeepsItsMeasuredReadings)
{
    ModelRun run(44100.0, false);
    std::mt19937 generator(11);
    std::normal_distribution<double> noise(0.0, 0.2);
    const Signal signal = [&](long) { return noise(generator); };
    run.combineFor(signal, 0.1, -30.0);
    const std::size_t band = bandNearest(run.bands, 200.0);
    double sum = 0.0;
    const int chunks = 400;
    for (int c = 0; c < chunks; ++c)
    {
        run.chunkAndCombine(signal, -30.0);
        sum += run.reading(band);
        EXPECT_GE(run.model.tonalShares[band], 0.0);
        EXPECT_LE(run.model.tonalShares[band], 1.0);
    }
    EXPECT_GT(sum / chunks, -31.0);
}

TEST(Combination, ToneModelIsHeldBackByTheBandsDelay)
{
    // With no lags a band's model is delayed by round(alignment / 64) chunks.
    const Signal tone = sine(110.0, 0.5, 44100.0);
    ModelRun prompt(44100.0, false, 0);
    ModelRun held(44100.0, false, 192);
    const std::size_t band = bandNearest(prompt.bands, 110.0 * std::pow(2.0, 3.0 / 12.0));
    const long promptChunk = firstChunkBelow(prompt, tone, band, -20.0, 200);
    const long heldChunk = firstChunkBelow(held, tone, band, -20.0, 200);
    ASSERT_GT(promptChunk, 0);
    EXPECT_EQ(heldChunk - promptChunk, 3);
}

TEST(Combination, BandLagsShortenEachBandsDelay)
{
    const Signal tone = sine(110.0, 0.5, 44100.0);
    ModelRun plain(44100.0, false, 640);
    const std::size_t band = bandNearest(plain.bands, 110.0 * std::pow(2.0, 3.0 / 12.0));
    std::vector<int> lags(band + 1, 0);
    lags[band] = 640 - 128; // two chunks left to wait instead of ten
    ModelRun lagged(44100.0, false, 640, lags);
    const long plainChunk = firstChunkBelow(plain, tone, band, -20.0, 200);
    const long laggedChunk = firstChunkBelow(lagged, tone, band, -20.0, 200);
    ASSERT_GT(laggedChunk, 0);
    EXPECT_EQ(plainChunk - laggedChunk, 8);
}

TEST(Combination, ResetModelReadsLikeAFreshOne)
{
    const Signal tone = sine(82.0, 0.3, 44100.0);
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    ModelRun used(44100.0, false);
    used.combineFor([&](long) { return noise(generator); }, 0.05, -12.0);
    used.combineFor(tone, 0.05, -12.0);
    used.model.reset();
    used.position = 0;
    ModelRun fresh(44100.0, false);
    for (int c = 0; c < 60; ++c)
    {
        const double a = used.chunkAndCombine(tone, -12.0);
        const double b = fresh.chunkAndCombine(tone, -12.0);
        ASSERT_EQ(a, b) << "chunk " << c;
        ASSERT_EQ(used.readings, fresh.readings) << "chunk " << c;
        ASSERT_EQ(used.model.tonalShares, fresh.model.tonalShares) << "chunk " << c;
    }
}

TEST(Combination, TrackModelReadsLikeAKeyModel)
{
    const Signal tone = sine(140.0, 0.4, 48000.0);
    ModelRun key(48000.0, false);
    ModelRun track(48000.0, false);
    for (int c = 0; c < 80; ++c)
    {
        key.chunk(tone);
        for (int i = 0; i < 64; ++i)
        {
            track.model.processTones(tone(track.position++));
        }
        std::fill(key.readings.begin(), key.readings.end(), -6.0);
        std::fill(track.readings.begin(), track.readings.end(), -6.0);
        ASSERT_EQ(key.model.combine(key.readings, {nullptr, nullptr}),
                  track.model.combine(track.readings, {nullptr, nullptr}));
        ASSERT_EQ(key.readings, track.readings) << "chunk " << c;
    }
}

TEST(Combination, ShortReadingsVectorIsNotOverrun)
{
    ModelRun run(44100.0, false);
    run.combineFor(sine(110.0, 0.5, 44100.0), 0.1, -9.0);
    std::vector<double> readings(11, -9.0); // ten bands' worth
    const double loudest = run.model.combine(readings, {nullptr, nullptr});
    EXPECT_EQ(readings.size(), 11u);
    EXPECT_LE(loudest, -9.0);
}

} // namespace
} // namespace brisoll::vantrel::testing
