// The key model inside the engine: what Key Model changes in the cuts, and the hit detectors
// that replay recognised hits.

#include "KeyModelHarness.h"
#include "engine/MainEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>

namespace brisoll::vantrel::testing
{
namespace
{

constexpr double rate = 44100.0;

MainSettings duckingSettings(bool keyModel)
{
    MainSettings s;
    s.threshold = -45.0;
    s.range = 40.0;
    s.windowLo = 20.0;
    s.windowHi = 20000.0;
    s.attack = 1.0;
    s.release = 20.0;
    s.keyModel = keyModel;
    return s;
}

/** Runs the engine over `samples` samples, calling `afterChunk` once fresh cuts are in place. */
template <typename AfterChunk>
void runEngine(MainEngine& engine, long from, long samples, const Signal& track, const Signal& key,
               AfterChunk afterChunk)
{
    for (long i = from; i < from + samples; ++i)
    {
        const bool due = engine.chunkDue;
        double l = 0.0;
        double r = 0.0;
        engine.process(track(i), track(i), key(i), key(i), l, r);
        if (due)
        {
            afterChunk(i);
        }
    }
}

TEST(EngineKeyModel, BandsBetweenTwoNotesAreCutLessWhileTheNotesAreCutAlike)
{
    const double low = 110.0;
    const double high = 110.0 * std::pow(2.0, 7.0 / 12.0);
    const Signal key = [&](long i)
    {
        const double t = static_cast<double>(i) / rate;
        return 0.3 * std::sin(twoPi * low * t) + 0.3 * std::sin(twoPi * high * t + 1.0);
    };
    std::mt19937 generator(17);
    std::uniform_real_distribution<double> uniform(-0.3, 0.3);
    std::vector<double> noise(static_cast<std::size_t>(rate));
    for (auto& x : noise)
    {
        x = uniform(generator);
    }
    const Signal track = [&](long i) { return noise[static_cast<std::size_t>(i) % noise.size()]; };

    for (const bool hd : {false, true})
    {
        SCOPED_TRACE(hd ? "HD" : "Normal");
        std::array<std::vector<double>, 2> cuts; // per band, mean over the last 0.2 s
        for (const bool on : {false, true})
        {
            auto engine = preparedEngine(rate, hd);
            engine->setSettings(duckingSettings(on));
            engine->reset();
            cuts[on ? 1 : 0].assign(engine->bandCount, 0.0);
            const long settle = std::lround(0.5 * rate);
            const long measure = std::lround(0.2 * rate);
            runEngine(*engine, 0, settle, track, key, [](long) {});
            long chunks = 0;
            runEngine(*engine, settle, measure, track, key,
                      [&](long)
                      {
                          ++chunks;
                          for (std::size_t k = 0; k < engine->bandCount; ++k)
                          {
                              cuts[on ? 1 : 0][k] += engine->keyDetectors[0].cut[k + 1];
                          }
                      });
            for (double& c : cuts[on ? 1 : 0])
            {
                c /= static_cast<double>(chunks);
            }
        }
        const auto bands = bandPlan(rate, hd);
        const std::size_t a = bandNearest(bands, low);
        const std::size_t b = bandNearest(bands, high);
        for (const std::size_t k : {a, b})
        {
            EXPECT_GT(cuts[0][k], 20.0) << "band " << k;
            EXPECT_NEAR(cuts[1][k], cuts[0][k], 1.5) << "band " << k;
        }
        // Between the notes: in Normal the detectors leak the notes into every band between;
        // the key model reads those bands from the notes' modelled filters.
        const std::size_t middle = a + 3;
        EXPECT_LT(cuts[1][middle], cuts[0][middle] - 10.0);
        for (std::size_t k = a + 1; k < b; ++k)
        {
            EXPECT_LT(cuts[1][k], cuts[0][k] - 3.0) << "band " << k;
        }
    }
}

TEST(EngineKeyModel, NoiseKeysKeepTheCutsTheyGetWithoutTheKeyModel)
{
    // Noise holds no tones: the combination must leave its measured readings, so the cuts
    // below 600 Hz stay what they are with Key Model off.
    struct Case
    {
        Colour colour;
        const char* name;
        double tolerance; ///< dB
    };
    // Brown noise's low end holds as steady as a tone over the tracker's 5 ms share, now and
    // then for a few milliseconds (it lost 1.1 dB in Normal and 1.3 dB in HD when that was
    // trusted as a tone).
    const Case cases[] = {
        {Colour::pink, "pink", 1.0},
        {Colour::brown, "brown", 1.0},
        {Colour::bass, "bass-band", 1.0},
    };
    const Signal track = [](long) { return 0.0; };
    for (const Case& c : cases)
    {
        const Signal key = looped(std::make_shared<const std::vector<double>>(
            colouredNoise(c.colour, rate, 2.0, 0.25, 9)));
        for (const bool hd : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << c.name << (hd ? " noise, HD" : " noise, Normal"));
            // Per band below 600 Hz, the mean cut over 1.5 s after 0.5 s of settling.
            std::array<std::vector<double>, 2> cuts;
            for (const bool on : {false, true})
            {
                MainSettings s;
                s.range = 24.0;
                s.threshold = -40.0;
                s.windowLo = 20.0;
                s.keyModel = on;
                auto engine = preparedEngine(rate, hd);
                engine->setSettings(s);
                engine->reset();
                std::vector<double>& mean = cuts[on ? 1 : 0];
                mean.assign(engine->lowBandCount, 0.0);
                const long settle = std::lround(0.5 * rate);
                runEngine(*engine, 0, settle, track, key, [](long) {});
                long chunks = 0;
                runEngine(*engine, settle, std::lround(1.5 * rate), track, key,
                          [&](long)
                          {
                              ++chunks;
                              for (std::size_t k = 0; k < mean.size(); ++k)
                              {
                                  mean[k] -= 20.0 * std::log10(engine->laneGains[0][k + 1]);
                              }
                          });
                for (double& cut : mean)
                {
                    cut /= static_cast<double>(chunks);
                }
            }
            const auto bands = bandPlan(rate, hd);
            for (const double f : {200.0, 450.0})
            {
                const std::size_t k = bandNearest(bands, f);
                ASSERT_GT(cuts[0][k], 6.0) << f << " Hz";
                EXPECT_NEAR(cuts[1][k], cuts[0][k], c.tolerance) << f << " Hz";
            }
            double lost = 0.0;
            for (std::size_t k = 0; k < cuts[0].size(); ++k)
            {
                lost += cuts[0][k] - cuts[1][k];
            }
            EXPECT_LT(lost / static_cast<double>(cuts[0].size()), c.tolerance);
        }
    }
}

TEST(EngineKeyModel, HitDetectorsReplayRecognisedKicksInStepWithTheKey)
{
    // With Key Model on, the hit detectors replay each recognised kick; filed chunk by chunk
    // (catching up in bursts), their aligned readings are those the key's own detector gives
    // for the same kick, which an engine with Key Model off shows undisturbed.
    const long spacing = 22050;
    const Signal kick = kickShape(rate, 0.12, 0.3);
    const Signal key = [&](long i) { return 0.7 * kick(i % spacing - 1000); };
    const Signal track = [](long) { return 0.0; };
    auto on = preparedEngine(rate, false);
    auto off = preparedEngine(rate, false);
    on->setSettings(duckingSettings(true));
    off->setSettings(duckingSettings(false));
    on->reset();
    off->reset();
    const std::size_t lowBands = on->lowBandCount;
    const std::size_t kickBand = bandNearest(bandPlan(rate, false), 70.0);

    double worst = 0.0;
    long compared = 0;
    for (long block = 0; block < 6; ++block)
    {
        const long from = block * spacing;
        std::vector<std::vector<double>> keyRows;
        runEngine(*off, from, spacing, track, key,
                  [&](long) { keyRows.push_back(off->keyReadings[0]); });
        std::size_t row = 0;
        runEngine(*on, from, spacing, track, key,
                  [&](long i)
                  {
                      const std::vector<double>& keyReading = keyRows[row++];
                      // Compare once the kick is recognised (from the fourth on), while it
                      // is loud, over the low bands it fills.
                      if (block < 3 || keyReading[kickBand + 1] < -40.0)
                      {
                          return;
                      }
                      const long sinceKick = (i % spacing) - 1000;
                      if (sinceKick < 2000 || sinceKick > 12000)
                      {
                          return;
                      }
                      ++compared;
                      for (std::size_t k = 0; k < lowBands; ++k)
                      {
                          if (keyReading[k + 1] < keyReading[kickBand + 1] - 20.0)
                          {
                              continue;
                          }
                          const double replayed =
                              std::max(on->hitReadings[0][0][k + 1], on->hitReadings[0][1][k + 1]);
                          worst = std::max(worst, std::abs(replayed - keyReading[k + 1]));
                      }
                  });
    }
    EXPECT_GT(compared, 300);
    EXPECT_LT(worst, 0.5);
    EXPECT_TRUE(on->keyModels[0].hasHit);
}

} // namespace
} // namespace brisoll::vantrel::testing
