/*
 * Checks how the engine turns key and track signals into band readings, reported jumps and
 * automatic thresholds. Some tests step a copied detector state sample by sample to isolate its
 * level; the others run the whole engine and record its fields after each evaluated chunk of 64
 * samples. Engine state persists between chunks, so expected times are counted in chunks from the
 * start of a fresh harness. Padded reading vectors hold band k at k + 1, whereas frequencies and
 * detector levels use k itself.
 */
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace brisoll::vantrel::enginetest
{
namespace
{

constexpr double onsetReading = MainEngine::readingOffset - 20.0; // a level of 0.1

TEST(Detectors, SilenceReadsNothing)
{
    MainSettings s;
    s.detect = 1;
    s.marginOn = true;
    EngineHarness h(44100.0, false, s);
    // This is 100 whole chunks, and the readings checked below are those of the last one
    // evaluated.
    h.run(6400, silence(), silence());
    const MainEngine& e = h.engine;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 1; i <= e.bandCount; ++i)
        {
            ASSERT_EQ(e.keyReadings[c][i], MainEngine::nothingRead) << c << " " << i;
            ASSERT_EQ(e.trackReadings[c][i], MainEngine::nothingRead) << c << " " << i;
        }

    // Any level under 1e-12 reads exactly the same floor.
    MainEngine::DetectorState d = e.keyDetectors[0];
    // The copy is edited rather than the engine, whose own detector stays as the run left it.
    std::fill(d.levels.begin(), d.levels.end(), 1e-13);
    std::vector<double> readings(e.paddedCount, 0.0);
    EXPECT_EQ(e.readingsOf(d, readings, e.bandCount), MainEngine::nothingRead);
    EXPECT_EQ(readings[1], MainEngine::nothingRead);
    // Reading zero bands gives its own marker, which is a different case from bands that were read
    // and found silent.
    EXPECT_EQ(e.readingsOf(d, readings, 0), MainEngine::noBands);
}

TEST(Detectors, ACentredSineOfAmplitudeOneReadsTheReadingOffset)
{
    struct Case
    {
        bool hd;
        std::size_t band;
    };
    const Case cases[] = {{false, 12}, {false, 45}, {false, 80}, {false, 122},
                          {true, 36},  {true, 150}, {true, 300}, {true, 368}};
    for (const Case& c : cases)
    {
        const EngineHarness h(44100.0, c.hd);
        const MainEngine& e = h.engine;
        MainEngine::DetectorState d = e.keyDetectors[0];
        const Signal tone = cosine(e.bandFrequencies[c.band], 1.0, h.rate);
        // The tone plays for 0.3 s, 13230 samples at 44.1 kHz, so the level has built up before
        // the single reading is taken.
        for (std::int64_t n = 0; n < static_cast<std::int64_t>(0.3 * h.rate); ++n)
            e.runKey(d, tone(n).left, c.band + 1);
        std::vector<double> readings(e.paddedCount, 0.0);
        // Here band + 1 serves twice: as the number of bands to read, which makes the tested band
        // the last one, and below as that band's padded index.
        e.readingsOf(d, readings, c.band + 1);
        EXPECT_NEAR(readings[c.band + 1], -3.1, 0.15)
            << (c.hd ? "HD" : "Normal") << " band " << c.band;
    }
}

TEST(Detectors, TheLevelFallsByEEveryReleaseTime)
{
    for (const double release : {10.0, 40.0})
    {
        MainSettings s;
        s.detectorRelease = release;
        EngineHarness h(44100.0, false, s);
        const MainEngine& e = h.engine;
        // bandAt returns a padded index; subtracting one gives the index that bandFrequencies and
        // levels use.
        const std::size_t k = h.bandAt(2000.0) - 1;
        MainEngine::DetectorState d = e.keyDetectors[0];
        const auto stop = static_cast<std::int64_t>(0.1 * h.rate);
        const Signal tone = sine(e.bandFrequencies[k], 1.0, h.rate, 0, stop);
        // The first level is taken 15 ms after the tone stops, 661 samples at 44.1 kHz, so that
        // the ratio measures the release and not the tone's own ending. The second follows one
        // release time later: 441 samples for 10 ms, 1764 for 40 ms.
        const auto first = stop + static_cast<std::int64_t>(0.015 * h.rate);
        const auto second =
            first + static_cast<std::int64_t>(std::round(release * h.rate / 1000.0));
        double atFirst = 0.0;
        for (std::int64_t n = 0; n <= second; ++n)
        {
            e.runKey(d, tone(n).left, k + 1);
            if (n == first)
                atFirst = d.levels[k];
        }
        // The level must still be well above nothing, or the ratio below would say little about
        // the release.
        EXPECT_GT(atFirst, 0.01);
        EXPECT_NEAR(d.levels[k] / atFirst, std::exp(-1.0), 1e-3) << release << " ms";
    }
}

TEST(Detectors, OnsetsOfAllBandsLineUpWithTheLowestBand)
{
    std::vector<std::size_t> bands;
    // Takes bands 0, 6, 12 and so on up to 120; the top band, 122, is not on that grid and is
    // added separately.
    for (std::size_t k = 0; k < 123; k += 6)
        bands.push_back(k);
    bands.push_back(122);

    // Onset chunks of a tone at the band's centre, averaged over a start in cosine and in
    // sine phase (one cycle of the lowest band spans many chunks).
    std::vector<double> aligned;
    std::vector<double> raw;
    for (const std::size_t k : bands)
    {
        double alignedSum = 0.0;
        double rawSum = 0.0;
        // A cosine starts at its peak and a sine at zero, so the two starts cross the onset level
        // at different moments, above all in slow bands.
        for (const bool sinePhase : {false, true})
        {
            EngineHarness h;
            MainEngine& e = h.engine;
            const double f = e.bandFrequencies[k];
            std::vector<double> now(e.paddedCount, 0.0);
            int chunk = 0;
            int alignedOnset = -1;
            int rawOnset = -1;
            h.run(2500, silence(), sinePhase ? sine(f, 1.0, h.rate) : cosine(f, 1.0, h.rate),
                  [&]
                  {
                      // This reads the detectors as they stand now, without the alignment, while
                      // keyReadings holds the aligned values for the same chunk.
                      e.readingsOf(e.keyDetectors[0], now, e.bandCount);
                      // The negative start value marks an onset not yet seen, so only the first
                      // crossing is kept.
                      if (alignedOnset < 0 && e.keyReadings[0][k + 1] >= onsetReading)
                          alignedOnset = chunk;
                      if (rawOnset < 0 && now[k + 1] >= onsetReading)
                          rawOnset = chunk;
                      ++chunk;
                  });
            ASSERT_GE(alignedOnset, 0) << "band " << k;
            alignedSum += alignedOnset;
            rawSum += rawOnset;
        }
        aligned.push_back(alignedSum / 2.0);
        raw.push_back(rawSum / 2.0);
    }
    // Halves can occur because two onsets are averaged; the spread allowed against the lowest band
    // is one chunk either way.
    for (std::size_t i = 0; i < bands.size(); ++i)
        EXPECT_LE(std::abs(aligned[i] - aligned[0]), 1.0) << "band " << bands[i];
    // Without the alignment the top bands would report many chunks before the lowest.
    ASSERT_EQ(raw.size(), bands.size());
    EXPECT_GE(raw[0] - raw[bands.size() - 1], 8.0);
}

/** A key of loud bursts between silences: {chunks of silence, chunks loud} pairs. */
Signal bursts(std::vector<std::pair<int, int>> pattern, bool leftChannelOnly)
{
    // Turns chunk counts into half-open sample ranges. The pattern {140, 10}, {10, 10}, {60, 10}
    // gives chunks 140 to 150, 160 to 170 and 230 to 240, so the first range is samples 8960 up to
    // 9600.
    std::vector<std::pair<std::int64_t, std::int64_t>> loud;
    std::int64_t at = 0;
    for (const auto& [quietChunks, loudChunks] : pattern)
    {
        at += quietChunks * 64;
        loud.emplace_back(at, at + loudChunks * 64);
        at += loudChunks * 64;
    }
    const Signal source = noise(0.5, 21);
    // The closure captures by value and owns the ranges and the noise, since it is called after
    // this function has returned. The noise is read at the run's own index, so a burst's samples
    // depend on its position.
    return [=](std::int64_t n)
    {
        for (const auto& [from, to] : loud)
            if (n >= from && n < to)
            {
                const Stereo v = source(n);
                return Stereo{v.left, leftChannelOnly ? 0.0 : v.right};
            }
        return Stereo{};
    };
}

TEST(TransientWatch, ReportsOneJumpUntilTheKeyHasBeenDownFor25Ms)
{
    // A hold of exactly one chunk makes every held chunk one reported jump.
    for (const bool holdOn : {true, false})
    {
        MainSettings s;
        // 64000 / 44100 is about 1.45 ms, the length of 64 samples at this rate.
        s.holdTime = holdOn ? 64000.0 / 44100.0 : 0.0;
        EngineHarness h(44100.0, false, s);
        ASSERT_EQ(h.engine.holdLength, holdOn ? 1 : 0);
        const int lag = h.engine.quickLag;
        // Second burst comes 10 chunks after the first: too soon. The third comes 60 later.
        const Signal key = bursts({{140, 10}, {10, 10}, {60, 10}}, false);
        // The gaps explain the expected list: 10 chunks are 640 samples or 14.5 ms, short of 25
        // ms, so the burst at chunk 160 is not reported. The next gap, 60 chunks or 87 ms, is long
        // enough and the burst at 230 counts.
        std::vector<int> heldChunks;
        int chunk = 0;
        // The run goes on for 80 chunks after the last burst, leaving room for the lag and for any
        // unwanted late report.
        h.run(320 * 64, silence(), key,
              [&]
              {
                  if (h.engine.held[0])
                      heldChunks.push_back(chunk);
                  ++chunk;
              });
        if (holdOn)
        {
            // Each reported jump is lined up with the aligned band readings.
            EXPECT_EQ(heldChunks, (std::vector<int>{140 + lag, 230 + lag}));
        }
        else
        {
            EXPECT_TRUE(heldChunks.empty());
        }
    }
}

TEST(TransientWatch, StereoLinkSharesOneChannelsJump)
{
    for (const bool link : {true, false})
    {
        MainSettings s;
        s.detect = 1;
        s.stereoLink = link;
        s.holdTime = 10.0;
        EngineHarness h(44100.0, false, s);
        int heldLeft = 0;
        int heldRight = 0;
        h.run(200 * 64, silence(), bursts({{100, 20}}, true),
              [&]
              {
                  heldLeft += h.engine.held[0] ? 1 : 0;
                  heldRight += h.engine.held[1] ? 1 : 0;
              });
        // One burst gives one jump, so the number of held chunks equals the hold length. A
        // repeated jump during the burst would make the count larger.
        EXPECT_EQ(heldLeft, h.engine.holdLength);
        // The right key is silent throughout, so a hold there can only come from the link.
        EXPECT_EQ(heldRight, link ? h.engine.holdLength : 0);
    }
}

TEST(AutomaticThreshold, RisesAtOnceAndReturnsOverAutoReturn)
{
    MainSettings s;
    s.autoThresh = true;
    s.autoOffset = 6.0;
    s.autoReturn = 500.0;
    EngineHarness h(44100.0, false, s);
    const MainEngine& e = h.engine;
    const std::size_t b = h.bandAt(1000.0);
    const double f = e.bandFrequencies[b - 1];
    // Amplitudes at which the band reads -40 and -10 dB.
    const double low = std::pow(10.0, (-40.0 - MainEngine::readingOffset) / 20.0);
    const double high = std::pow(10.0, (-10.0 - MainEngine::readingOffset) / 20.0);
    const auto step = static_cast<std::int64_t>(0.3 * h.rate);
    const Signal key =
        plus(plus(sine(f, low, h.rate, 0, step), sine(f, high, h.rate, step, 2 * step)),
             sine(f, low, h.rate, 2 * step));

    std::vector<double> loud;
    std::vector<double> levels;
    std::vector<double> thresholds;
    h.run(static_cast<std::int64_t>(1.8 * h.rate), silence(), key,
          [&]
          {
              loud.push_back(e.loudest[0]);
              levels.push_back(e.autoLevels[0]);
              thresholds.push_back(e.thresholds[0]);
          });

    // Rising: the threshold follows every new high of the loudest reading at once.
    const auto riseStart = static_cast<std::size_t>(step / 64);
    EXPECT_NEAR(loud[riseStart - 1], -40.0, 0.3);
    EXPECT_NEAR(thresholds[riseStart - 1], -46.0, 0.3);
    double highest = loud[riseStart - 1];
    int rises = 0;
    for (std::size_t i = riseStart; i < riseStart + 40; ++i)
    {
        // Only new highs are compared, since between them the threshold follows the held level and
        // not the current reading.
        if (loud[i] > highest + 0.01)
        {
            ASSERT_NEAR(thresholds[i], loud[i] - 6.0, 1e-9) << i;
            ++rises;
        }
        highest = std::max(highest, loud[i]);
    }
    EXPECT_GE(rises, 2);
    // The loud tone reads -10 dB, and the offset of 6 dB puts the threshold at -16.
    EXPECT_NEAR(thresholds[riseStart + 40], -16.0, 0.3);

    // Falling: the automatic level returns towards the key with the Auto Return time constant.
    std::size_t fallen = 2 * riseStart;
    // Waits until the loudest reading is back within 0.3 dB of its quiet value, so the return is
    // measured towards an almost constant target.
    while (loud[fallen] > -39.7)
        ++fallen;
    const std::size_t later = fallen + 345; // 500 ms in chunks
    // The return is exponential in linear amplitude, not in decibels, so the reading is converted
    // first. Over 345 chunks, 22080 samples against a time constant of 22050, about 0.367 of the
    // distance should remain.
    const double target = std::pow(10.0, loud[later] / 20.0);
    const double expected = target + (levels[fallen] - target) * std::exp(-345.0 * 64.0 / 22050.0);
    EXPECT_NEAR(levels[later], expected, 0.01 * (levels[fallen] - target));
    EXPECT_NEAR(thresholds[later], 20.0 * std::log10(levels[later]) - 6.0, 1e-9);
    // The resting threshold is -46 dB, so this shows that the return is still under way after one
    // time constant.
    EXPECT_GT(thresholds[later], -40.0);
}

} // namespace
} // namespace brisoll::vantrel::enginetest
