#include "EngineHarness.h"
#include "engine/BandStage.h"

#include <gtest/gtest.h>

#include <random>

namespace brisoll::vantrel::enginetest
{
namespace
{

// The detectors run bands side by side in vectors, one sample at a time or block by block over
// the samples waiting for them, one block to a vector or (with AVX-512) two; each band must
// still see exactly what the plain one-band recursion gives, bit for bit, at every band count
// (an even or odd number of full blocks, with a partly filled last block or without), whatever
// number of samples waits (a full queue runs by itself).
class DetectorForms : public ::testing::TestWithParam<bool>
{
};

TEST_P(DetectorForms, EveryBandMatchesThePlainRecursionBitForBit)
{
    const bool widest = GetParam();
    // Without AVX-512 the widest form is the other one: nothing of its own to check.
    if (widest && !MainEngine::pairsBlocksOfBands())
        GTEST_SKIP() << "this processor runs no form with two blocks to a vector";
    struct Case
    {
        double rate;
        bool hd;
    };
    for (const auto& c : {Case{44100.0, false}, Case{48000.0, true}, Case{22050.0, false}})
    {
        EngineHarness harness(c.rate, c.hd);
        const MainEngine& engine = harness.engine;
        for (const std::size_t bands :
             {engine.bandCount, engine.lowBandCount, std::size_t{1}, std::size_t{4}, std::size_t{5},
              std::size_t{8}, std::size_t{12}, std::size_t{13}})
        {
            SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << bands << " bands");
            MainEngine::DetectorState vectorised = engine.keyDetectors[0];
            MainEngine::DetectorState queued = engine.keyDetectors[0];
            ASSERT_FALSE(queued.waitingRe.empty());
            std::uniform_int_distribution<int> wait(0, 90);
            int untilRun = 0;
            MainEngine::AnalyticState front{};
            std::vector<MainEngine::PreciseStages> stages(bands);
            std::vector<double> levels(bands, 0.0);

            std::mt19937_64 random(7);
            std::uniform_real_distribution<double> sample(-1.0, 1.0);
            for (int n = 0; n < 6000; ++n)
            {
                // Bursts and silences, so that levels both rise and fall.
                const double x = (n / 500) % 2 == 0 ? sample(random) : 0.0;
                engine.runKey(vectorised, x, bands);
                engine.queueKey(queued, x, bands);

                double im = 0.0;
                const double re = MainEngine::analytic(engine.analyticCoefficients, front, x, im);
                for (std::size_t k = 0; k < bands; ++k)
                {
                    const double m =
                        detail::bandMagnitude(engine.preciseBands[k], stages[k], re, im);
                    const double rate =
                        m > levels[k] ? engine.riseCoefficient : engine.fallCoefficient;
                    levels[k] = levels[k] + (m - levels[k]) * rate;
                }
                if (--untilRun < 0)
                {
                    engine.runWaitingIn(queued, bands, widest);
                    for (std::size_t k = 0; k < bands; ++k)
                        ASSERT_EQ(queued.levels[k], levels[k]) << "band " << k << ", sample " << n;
                    untilRun = wait(random);
                }
            }
            engine.runWaitingIn(queued, bands, widest);
            for (std::size_t k = 0; k < bands; ++k)
            {
                ASSERT_EQ(vectorised.levels[k], levels[k]) << "band " << k;
                ASSERT_EQ(queued.levels[k], levels[k]) << "band " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VectorisedDetectors, DetectorForms, ::testing::Bool(),
                         [](const auto& form)
                         { return form.param ? "TwoBlocksToAVector" : "ABlockToAVector"; });

} // namespace
} // namespace brisoll::vantrel::enginetest
