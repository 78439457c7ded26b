/*
 * Pins down the grid of band frequencies. It starts at c0, climbs in 12 steps per octave, or 36 in
 * HD, and ends below 0.45 times the sample rate or at topBand, whichever comes first. The expected
 * counts follow from these rules alone.
 */
#include "engine/BandPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace brisoll::vantrel
{
namespace
{

constexpr double c0 = 16.351597831287414;
constexpr double topBand = 19912.12695821318;

struct PlanCase
{
    double rate;
    bool hd;
    std::size_t bands;
};

TEST(BandPlan, BandCountsAtCommonRates)
{
    // At 44.1 kHz the limit is 19845 Hz, just under topBand at 19912 Hz, so the last step is lost:
    // 123 bands instead of 124, and 369 instead of 370 in HD.
    const PlanCase cases[] = {
        {44100.0, false, 123}, {44100.0, true, 369},  {48000.0, false, 124},
        {48000.0, true, 370},  {96000.0, false, 124}, {192000.0, true, 370},
        {22050.0, false, 111}, {22050.0, true, 333},  {44100.0 * 0.5, false, 111},
    };
    for (const PlanCase& c : cases)
    {
        const std::vector<double> plan = bandPlan(c.rate, c.hd);
        ASSERT_EQ(plan.size(), c.bands) << c.rate << (c.hd ? " HD" : " Normal");
        EXPECT_DOUBLE_EQ(plan.front(), c0);
        EXPECT_LT(plan.back(), 0.45 * c.rate);
        EXPECT_TRUE(std::is_sorted(plan.begin(), plan.end()));
        // The next band of the grid would reach 0.45 times the rate, unless the grid ended.
        if (c.bands < (c.hd ? 370u : 124u))
        {
            EXPECT_GE(plan.back() * std::pow(2.0, 1.0 / (c.hd ? 36 : 12)), 0.45 * c.rate);
        }
    }
}

TEST(BandPlan, GridSteps)
{
    const std::vector<double> normal = bandPlan(48000.0, false);
    const std::vector<double> hd = bandPlan(48000.0, true);
    EXPECT_NEAR(normal.back(), topBand, 1e-9);
    EXPECT_NEAR(hd.back(), topBand, 1e-9);
    EXPECT_NEAR(normal[57], 440.0, 1e-12); // A4
    EXPECT_NEAR(hd[171], 440.0, 1e-12);
    // Every third HD band falls on a Normal one, which is why 124 Normal bands correspond to 3 *
    // 123 + 1 = 370 HD bands.
    for (std::size_t k = 0; k < normal.size(); ++k)
        EXPECT_NEAR(hd[3 * k] / normal[k], 1.0, 1e-13) << k;
    for (std::size_t k = 1; k < hd.size(); ++k)
        EXPECT_NEAR(hd[k] / hd[k - 1], std::pow(2.0, 1.0 / 36.0), 1e-13);
    EXPECT_NEAR(bandPlan(44100.0, false).back(), 18794.545, 0.001);
}

TEST(BandPlan, BandsBelow600Hz)
{
    const auto below = [](const std::vector<double>& plan)
    { return std::count_if(plan.begin(), plan.end(), [](double f) { return f < 600.0; }); };
    EXPECT_EQ(below(bandPlan(48000.0, false)), 63);
    EXPECT_EQ(below(bandPlan(48000.0, true)), 188);
    const std::vector<double> plan = bandPlan(48000.0, true);
    EXPECT_LT(plan[187], 600.0);
    EXPECT_GE(plan[188], 600.0);
}

TEST(BandPlan, FirstBandIsKeptAtAbsurdlyLowRates)
{
    for (const bool hd : {false, true})
    {
        // The limit here is 0.45 * 20 = 9 Hz, below c0, yet the plan must not come back empty.
        const std::vector<double> plan = bandPlan(20.0, hd);
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_DOUBLE_EQ(plan[0], c0);
    }
    // The limit lies just above 2 * c0, so band 12 still fits and the plan holds bands 0 to 12.
    EXPECT_EQ(bandPlan(2.0 * c0 / 0.45 * 1.0001, false).size(), 13u); // exactly one octave
}

} // namespace
} // namespace brisoll::vantrel
