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
        for (const double f : {100.0, 110.0})
        {
            SCOPED_TRACE(hd ? "HD" : "Normal");
            SCOPED_TRACE(f);
            ModelRun run(44100.0, hd);
            const double amplitude = 0.5;
            const Signal tone = sine(f, amplitude, 44100.0);
            run.combineFor(tone, 0.5, -9.0);
            run.chunk(tone);
            std::fill(run.readings.begin(), run.readings.end(), -9.0);
            const double loudest = run.model.combine(run.readings, {nullptr, nullptr});

            auto modelled = [&](std::size_t k)
            {
                const double narrower = hd ? 8.0 : KeyModel::narrowerAt(run.bands[k], false);
                return 20.0 * std::log10(KeyModel::narrowGain(run.bands[k], f, 44100.0, narrower));
            };
            // The tone reads 0.49·A² in power, as its detector would, less what the nearest
            // band's modelled filter takes off when the tone is not at its centre.
            const double full = 10.0 * std::log10(0.49 * amplitude * amplitude);
            const std::size_t at = bandNearest(run.bands, f);
            EXPECT_NEAR(run.reading(at), full + modelled(at), 0.3);
            EXPECT_NEAR(run.model.tonalShares[at], 1.0, 1e-3);
            // Two semitones off, the band reads the tone through its modelled filter only, far
            // below its measured -9 dB (on the steep skirt a tracking error of a fraction of a
            // hertz moves it by a decibel).
            for (const double semitones : {2.0, -2.0})
            {
                const std::size_t k = bandNearest(run.bands, f * std::pow(2.0, semitones / 12.0));
                EXPECT_NEAR(run.reading(k), full + modelled(k), 1.5);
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
}

TEST(Combination, TwoNotesAreToldApartByTheSeveralTonesFit)
{
    // A major third: the single tracker hears a beating mix and trusts nothing, the
    // several-tones fit finds both notes, so the bands between them read little.
    const double rate = 44100.0;
    const double low = 110.0;
    const double high = 110.0 * std::pow(2.0, 4.0 / 12.0);
    const Signal chord = [&](long i)
    {
        const double t = static_cast<double>(i) / rate;
        return 0.3 * std::sin(twoPi * low * t) + 0.3 * std::sin(twoPi * high * t + 2.0);
    };
    ModelRun run(rate, false);
    run.combineFor(chord, 0.4, -12.0);
    const std::size_t a = bandNearest(run.bands, low);
    const std::size_t b = bandNearest(run.bands, high);
    ASSERT_EQ(b, a + 4);
    const double note = 10.0 * std::log10(0.49 * 0.3 * 0.3);
    for (int c = 0; c < 40; ++c)
    {
        run.chunkAndCombine(chord, -12.0);
        EXPECT_NEAR(run.reading(a), note, 1.0);
        EXPECT_NEAR(run.reading(b), note, 1.0);
        // A semitone from a note its modelled filter still passes a tenth of it; two
        // semitones from both, little is left. All far below what the detectors measured.
        EXPECT_LT(run.reading(a + 1), note - 10.0);
        EXPECT_LT(run.reading(b - 1), note - 10.0);
        EXPECT_LT(run.reading(a + 2), note - 20.0);
    }
}

TEST(Combination, ARecognisedHitIsReadThroughItsReplay)
{
    // The replayed hit accounts for the key: what the key holds beyond it by more than 1 dB
    // stays, the rest is replaced by the hit's own tonal reading. Once the hit is over, its
    // replay ends when it reads 60 dB under the key in every low band.
    const double rate = 44100.0;
    const Signal kick = kickShape(rate);
    struct Case
    {
        double replayDb; ///< what hit detector 0 reads in every low band (the key reads -10)
        bool replaced;
        bool ended;
    };
    for (const Case c :
         {Case{-10.0, true, false}, Case{-50.0, false, false}, Case{-75.0, false, true}})
    {
        SCOPED_TRACE(c.replayDb);
        HitRun run(rate);
        const auto saved = samplesOf(kick, 8000);
        run.model.restore(saved.data(), saved.size());
        const long start = 3000;
        run.add(start, 1.0, kick);
        std::vector<double> readings(run.model.tonalShares.size() + 200, -10.0);
        const std::vector<double> replay(readings.size(), c.replayDb);
        const std::vector<double> quiet(readings.size(), silentReading);
        const auto bands = bandPlan(rate, false);
        const std::size_t far = bandNearest(bands, 500.0);
        long ended = -1;
        for (long chunk = 1; chunk * 64 < start + 8000 + 848 + 3000; ++chunk)
        {
            run.runTo(chunk * 64);
            if (ended < 0 && !run.startsOf(0, start, run.position).empty() &&
                run.restarts.back().detector == 0 && run.restarts.back().samples == 0)
            {
                ended = run.position;
            }
            std::fill(readings.begin(), readings.end(), -10.0);
            run.model.combine(readings, {&replay, &quiet});
            const long v = run.position - 1 - 848;
            if (v > start + 2000 && v < start + 6000)
            {
                ASSERT_EQ(run.recognised.size(), 1u);
                if (c.replaced)
                {
                    ASSERT_LT(readings[far + 1], -40.0) << "chunk " << chunk;
                }
                else
                {
                    ASSERT_NEAR(readings[far + 1], -10.0, 0.01) << "chunk " << chunk;
                }
            }
        }
        EXPECT_EQ(ended >= 0, c.ended);
        if (ended >= 0)
        {
            EXPECT_GT(ended, start + 8000 + 848); // not before the hit is over
        }
    }
}

TEST(Combination, AnIrregularHitLetsTheSeveralTonesFitShowAHeldChordAndARegularOneDoesNot)
{
    // Under a recognised hit the band of a held chord reads the hit's own tonal model, far
    // below the chord, unless the hit is irregular: then the several-tones fit is blended in by
    // its whole-window trust, and the chord shows wherever that fit holds.
    const double rate = 44100.0;
    struct Case
    {
        const char* name;
        Signal shape;
        double leastShare; ///< bounds on the share of covered chunks where the chord shows
        double mostShare;
    };
    const Case cases[] = {
        {"falling kick", kickShape(rate), 0.0, 0.0},
        {"wandering pitch", wanderingTone(rate), 0.1, 1.0},
    };
    const double chordAmplitude = 0.2;
    const double chordDb = 10.0 * std::log10(0.49 * chordAmplitude * chordAmplitude);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HitRun run(rate);
        const auto saved = samplesOf(c.shape, 8000);
        run.model.restore(saved.data(), saved.size());
        const Signal low = sine(300.0, chordAmplitude, rate);
        const Signal high = sine(420.0, chordAmplitude, rate);
        run.bed = [&](long i) { return low(i) + high(i); };
        const long start = 6000;
        run.add(start, 1.0, c.shape);
        // The replay reads what the key does, so nothing of the key stands beside the model.
        std::vector<double> readings(run.model.tonalShares.size() + 200, -10.0);
        const std::vector<double> quiet(readings.size(), silentReading);
        const std::size_t band = bandNearest(bandPlan(rate, false), 420.0);
        long covered = 0;
        long shown = 0;
        for (long chunk = 1; chunk * 64 < start + 8000 + 848; ++chunk)
        {
            run.runTo(chunk * 64);
            std::fill(readings.begin(), readings.end(), -10.0);
            const std::vector<double> replay = readings;
            run.model.combine(readings, {&replay, &quiet});
            const long v = run.position - 1 - 848;
            if (v <= start || v >= start + 8000)
            {
                continue;
            }
            ASSERT_EQ(run.recognised.size(), 1u) << "chunk " << chunk;
            ++covered;
            const double reading = readings[band + 1];
            ASSERT_LT(reading, chordDb + 1.5) << "chunk " << chunk;
            shown += reading > chordDb - 8.0 ? 1 : 0;
        }
        ASSERT_GT(covered, 100);
        const double share = static_cast<double>(shown) / static_cast<double>(covered);
        EXPECT_GE(share, c.leastShare);
        EXPECT_LE(share, c.mostShare);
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

TEST(Combination, ToneModelWaitsForItsBandsDelay)
{
    // A band's tone model waits round((alignment - lag) / 64) chunks. The alignment is the same
    // in every run, so the several-tones fit (whose window the alignment sets) is too.
    const Signal tone = sine(110.0, 0.5, 44100.0);
    const std::size_t band = bandNearest(bandPlan(44100.0, false), 110.0 * std::pow(2.0, 0.25));
    auto firstChunkWithLag = [&](int lag)
    {
        std::vector<int> lags(band + 1, 0);
        lags[band] = lag;
        ModelRun run(44100.0, false, 640, lags);
        return firstChunkBelow(run, tone, band, -20.0, 200);
    };
    const long prompt = firstChunkWithLag(640);
    ASSERT_GT(prompt, 0);
    struct Case
    {
        int lag;
        long chunksLater;
    };
    for (const Case c : {Case{0, 10}, Case{512, 2}, Case{600, 1}, Case{700, 0}})
    {
        EXPECT_EQ(firstChunkWithLag(c.lag) - prompt, c.chunksLater) << "lag " << c.lag;
    }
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
