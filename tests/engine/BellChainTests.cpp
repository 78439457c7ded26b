#include "ChainRig.h"

#include "engine/BandPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

namespace brisoll::vantrel
{
namespace
{

using chaintest::ChainRig;

struct ChainSetup
{
    double rate;
    bool hd;

    std::string name() const
    {
        return std::to_string(static_cast<int>(rate)) + (hd ? " Hz HD" : " Hz Normal");
    }
};

// The span test takes the first two entries by index, so they should remain one Normal and one HD
// setup.
const ChainSetup setups[] = {{44100.0, false}, {48000.0, true}, {22050.0, false}, {44100.0, true}};

// A fixed seed repeats the same signal within a build, but standard libraries may map the
// generator's numbers to the range differently, so expectations must not depend on particular
// sample values.
std::vector<double> noise(std::size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> signal(length);
    for (double& x : signal)
        x = uniform(generator);
    return signal;
}

// A 48 dB plateau whose edges are smoothed the way the gain computer smooths across bands,
// `passes` times.
std::vector<double> smoothRun(std::size_t bands, std::size_t first, std::size_t width, int passes)
{
    std::vector<double> cuts(bands, 0.0);
    for (std::size_t k = first; k < first + width; ++k)
        cuts[k] = 48.0;
    // The weights add up to 16, so the plateau keeps its 48 dB. One pass turns the step from 0 to
    // 48 into 0, 3, 15, 33, 45, 48; the band at `first` gets (6 + 4 + 1) * 48 / 16 = 33.
    const double kernel[] = {1.0, 4.0, 6.0, 4.0, 1.0};
    for (int pass = 0; pass < passes; ++pass)
    {
        // Each pass reads a copy, since smoothing in place would mix bands already smoothed into
        // the sums of the next ones.
        const std::vector<double> before = cuts;
        // The two bands at either end lack neighbours for the kernel and keep their values.
        // Writing the bound as k + 2 < bands also avoids the unsigned wrap of bands - 2 for tiny
        // plans.
        for (std::size_t k = 2; k + 2 < bands; ++k)
        {
            double sum = 0.0;
            for (std::size_t t = 0; t < 5; ++t)
                sum += kernel[t] * before[k + t - 2];
            cuts[k] = sum / 16.0;
        }
    }
    return cuts;
}

// A bell at 0 dB has m1 = 0. The increment dm1 has to be zero as well, or the bell would begin to
// act again as its ramp goes on. The comparisons are exact because a resting lane must be at
// unity, not near it.
bool laneIsUnity(const BellChain& chain, std::size_t lane)
{
    for (const BellChain::Bell& bell : chain.bells)
        if (bell.m1[lane] != 0.0 || bell.dm1[lane] != 0.0 || bell.ratio[lane] != 1.0)
            return false;
    return true;
}

TEST(BellChain, GuardBellsAboveThePlan)
{
    struct GuardCase
    {
        double rate;
        bool hd;
        std::size_t bells;
    };
    // A plan that already reaches the top of the grid, with 124 or 370 bands, gets no guard bell.
    // The shorter plans here get one each: 123 bands give 124 bells at 44.1 kHz, and 111 give 112
    // at 22.05 kHz.
    const GuardCase cases[] = {
        {44100.0, false, 124}, {44100.0, true, 370},  {48000.0, false, 124},
        {48000.0, true, 370},  {22050.0, false, 112}, {96000.0, false, 124},
    };
    for (const GuardCase& c : cases)
    {
        const ChainRig rig(c.rate, c.hd);
        EXPECT_EQ(rig.chain.bandCount, rig.plan.size()) << c.rate;
        EXPECT_EQ(rig.chain.bellCount(), c.bells) << c.rate << (c.hd ? " HD" : " Normal");
        EXPECT_EQ(rig.chain.rate, c.rate);
    }
    // At 44.1 kHz the guard bell sits on the top band of the full grid.
    const ChainRig rig(44100.0, false);
    // The tangents hold tan(pi * f / rate), so the arctangent times rate / pi gives the frequency
    // back.
    const double guard = std::atan(rig.chain.tangents.back()) * 44100.0 / std::numbers::pi;
    EXPECT_NEAR(guard, 19912.12695821318, 1e-6);
}

TEST(BellChain, GuardBellFollowsTheTopBand)
{
    // With the top bands cut, the guard bell keeps the cut from springing back above them.
    ChainRig rig(44100.0, false);
    std::vector<double> cuts = rig.zeroCuts();
    for (std::size_t k = 103; k < cuts.size(); ++k)
        cuts[k] = 12.0;
    rig.settle(cuts, 10);
    std::vector<double> input(22050);
    // The sine sits on the guard bell, above the last band of the plan at about 18795 Hz. No entry
    // of cuts belongs to this frequency, so a loss of 12 dB here can only come from the bells
    // following the bands below.
    for (std::size_t n = 0; n < input.size(); ++n)
        input[n] =
            std::sin(2.0 * std::numbers::pi * 19912.12695821318 / 44100.0 * static_cast<double>(n));
    const std::vector<double> output = rig.run(input, cuts);
    EXPECT_NEAR(chaintest::levelDb(output, 4410, 19912.12695821318, 44100.0), -12.0, 1.0);
    const std::vector<double> db = rig.responseAtCentres(cuts);
    for (std::size_t k = 103; k < cuts.size(); ++k)
        EXPECT_NEAR(db[k], -12.0, 0.5) << k;
}

TEST(BellChain, SingleCutIsMetAtItsCentreAndNowhereElse)
{
    for (const ChainSetup& s : setups)
    {
        ChainRig rig(s.rate, s.hd);
        // HD has three bands for each Normal one, so 3 * 71 = 213 is the same frequency.
        const std::size_t band = s.hd ? 213 : 71; // 987.8 Hz
        std::vector<double> cuts = rig.zeroCuts();
        cuts[band] = 6.0;
        rig.settle(cuts, 6);
        const std::vector<double> db = rig.responseAtCentres(cuts);
        // Bells overlap, so a bell set to 6 dB also lowers its neighbours' centres. The neighbours
        // have to make up for that, which is why every centre is checked and not just the cut one.
        for (std::size_t k = 0; k < db.size(); ++k)
            EXPECT_NEAR(db[k], k == band ? -6.0 : 0.0, 0.5) << s.name() << " band " << k;
        EXPECT_FALSE(rig.chain.resting[0]);
        EXPECT_FALSE(rig.chain.resting[1]);
    }
}

TEST(BellChain, SineAtTheCutBandLosesTheCut)
{
    ChainRig rig(48000.0, false);
    // Band 57 is 440 Hz, and 12 bands higher is one octave up.
    const std::size_t band = 69; // 880 Hz
    std::vector<double> cuts = rig.zeroCuts();
    cuts[band] = 6.0;
    rig.settle(cuts, 6);
    std::vector<double> input(48000);
    for (std::size_t n = 0; n < input.size(); ++n)
        input[n] = std::sin(2.0 * std::numbers::pi * 880.0 / 48000.0 * static_cast<double>(n));
    const std::vector<double> output = rig.run(input, cuts);
    EXPECT_NEAR(chaintest::levelDb(output, 4800, 880.0, 48000.0), -6.0, 0.5);
}

TEST(BellChain, DeepSmoothRunIsMetAtEveryCentre)
{
    for (const ChainSetup& s : setups)
    {
        ChainRig rig(s.rate, s.hd);
        const std::size_t first = s.hd ? 180 : 60;
        const std::vector<double> cuts = smoothRun(rig.plan.size(), first, 20, 1);
        for (int chunk = 0; chunk < 12; ++chunk)
        {
            rig.settle(cuts, 1);
            for (const auto& lane : rig.chain.corrections)
                for (const double c : lane)
                    ASSERT_LE(std::abs(c), 24.0) << s.name();
        }
        // Measured by running an impulse through the chain, as the track meets it.
        const std::vector<double> db = rig.responseAtCentres(cuts);
        const std::vector<double> steady = rig.steadyResponseAtCentres();
        for (std::size_t k = 0; k < db.size(); ++k)
        {
            EXPECT_NEAR(db[k], -cuts[k], 0.25) << s.name() << " band " << k;
            EXPECT_NEAR(steady[k], db[k], 1e-3) << s.name() << " band " << k;
        }
    }
}

/** A cut shape the gain computer can give the chain: per-band cuts up to 48 dB, smoothed once
    across bands. */
struct Shape
{
    std::string name;
    std::vector<double> cuts;
};

std::vector<Shape> shapesFor(const std::vector<double>& plan)
{
    const std::size_t bands = plan.size();
    std::vector<Shape> shapes;
    const auto add = [&](std::string name, const std::vector<double>& raw) {
        shapes.push_back({std::move(name), chaintest::smoothedAcrossBands(raw)});
    };
    for (const double depth : {12.0, 24.0, 36.0, 48.0})
    {
        const std::string d = std::to_string(static_cast<int>(depth)) + " dB ";
        // Runs of every width from a single band up, at the lowest band, in the middle and
        // reaching the highest band.
        for (const std::size_t width : {1u, 2u, 3u, 5u, 16u, 40u})
        {
            const std::size_t starts[] = {0, bands / 2, bands - std::min(bands, width)};
            const char* where[] = {"lowest", "middle", "highest"};
            for (std::size_t p = 0; p < 3; ++p)
            {
                std::vector<double> raw(bands, 0.0);
                std::fill_n(raw.begin() + static_cast<std::ptrdiff_t>(starts[p]),
                            std::min(width, bands - starts[p]), depth);
                add(d + std::to_string(width) + " bands, " + where[p], raw);
            }
        }
        add(d + "everywhere", std::vector<double>(bands, depth));
        std::vector<double> upper(bands, 0.0);
        std::fill(upper.begin() + static_cast<std::ptrdiff_t>(bands / 3), upper.end(), depth);
        add(d + "from a third up", upper);
        // Combs: every third band, pairs and threes cut.
        for (const std::size_t period : {3u, 4u, 6u})
        {
            std::vector<double> comb(bands, 0.0);
            for (std::size_t k = 0; k < bands; ++k)
                comb[k] = (k % period) < period / 3 ? depth : 0.0;
            add(d + "comb of " + std::to_string(period), comb);
        }
    }
    // Chords: a tone every so many bands from 200 Hz to 4 kHz asks for the full depth in its
    // band and, through the detectors' skirts, less in the next ones; between the tones the
    // cut falls back, deep and shallow bells alternating. Two tone levels: one where the
    // neighbours reach the full depth too, one where the troughs fall to nothing.
    for (std::size_t every = 1; every <= 12; ++every)
        for (const double spill : {24.0, 12.0})
        {
            std::vector<double> raw(bands, 0.0);
            for (std::size_t k = 0; k < bands; ++k)
            {
                if (plan[k] < 200.0 || plan[k] > 4000.0 || k % every != 0)
                    continue;
                for (std::size_t d = 0; d <= 3; ++d)
                {
                    const double cut = std::max(0.0, 48.0 - spill * static_cast<double>(d));
                    for (const std::size_t at : {k - std::min(k, d), std::min(bands - 1, k + d)})
                        raw[at] = std::max(raw[at], cut);
                }
            }
            add("chord, a tone every " + std::to_string(every) + " bands, neighbours " +
                    std::to_string(static_cast<int>(spill)) + " dB down",
                raw);
        }
    std::mt19937 generator(17);
    std::uniform_real_distribution<double> anyCut(0.0, 48.0);
    for (int r = 0; r < 4; ++r)
    {
        std::vector<double> raw(bands);
        for (double& c : raw)
            c = anyCut(generator);
        add("random " + std::to_string(r), raw);
        std::vector<double> sparse(bands, 0.0);
        for (double& c : sparse)
            c = generator() % 4 == 0 ? 48.0 : 0.0;
        add("scattered 48 dB " + std::to_string(r), sparse);
    }
    return shapes;
}

TEST(BellChain, EveryShapeIsMetWithinAQuarterDecibelAtEveryCentre)
{
    // Within the depth the shape model holds it meets every shape within 0.1 dB by itself;
    // deeper, the real response steers the gains to within its 0.05 dB tolerance, a step or
    // two further after 12 orders.
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const bool hd : {false, true})
        {
            ChainRig rig(rate, hd);
            const std::string setup = ChainSetup{rate, hd}.name();
            for (const Shape& shape : shapesFor(rig.plan))
            {
                rig.chain.reset();
                for (int chunk = 0; chunk < 12; ++chunk)
                    rig.chain.setOrder(0, shape.cuts.data(), 64);
                const std::vector<double> db = rig.steadyResponseAtCentres();
                double worst = 0.0;
                std::size_t at = 0;
                for (std::size_t k = 0; k < db.size(); ++k)
                {
                    if (std::abs(db[k] + shape.cuts[k]) > worst)
                    {
                        worst = std::abs(db[k] + shape.cuts[k]);
                        at = k;
                    }
                }
                const double deepest = *std::max_element(shape.cuts.begin(), shape.cuts.end());
                EXPECT_LE(worst, deepest > BellChain::modelledDepth ? 0.1 : 0.25)
                    << setup << ", " << shape.name << ": band " << at << " asks " << shape.cuts[at]
                    << " dB, gets " << -db[at];
            }
        }
}

TEST(BellChain, ShapesTheModelMeetsAreLeftToIt)
{
    // Up to the depth the shape model holds, the real response is never summed: those orders
    // are the model's own, to the bit, and meet every cut within 0.2 dB.
    for (const ChainSetup& s : setups)
    {
        ChainRig rig(s.rate, s.hd);
        std::vector<double> single = rig.zeroCuts();
        single[rig.plan.size() / 2] = 6.0;
        const std::vector<double> orders[] = {
            single, smoothRun(rig.plan.size(), rig.plan.size() / 3, 20, 1),
            chaintest::smoothedAcrossBands(std::vector<double>(rig.plan.size(), 12.0))};
        for (const std::vector<double>& raw : orders)
        {
            std::vector<double> cuts = raw;
            for (double& c : cuts)
                c = std::min(c, BellChain::modelledDepth);
            rig.chain.reset();
            rig.settle(cuts, 12);
            ASSERT_FALSE(rig.chain.responseDriven[0] || rig.chain.responseDriven[1]) << s.name();
            const std::vector<double> db = rig.steadyResponseAtCentres();
            for (std::size_t k = 0; k < db.size(); ++k)
                ASSERT_NEAR(db[k], -cuts[k], 0.2) << s.name() << k;
        }
    }
}

TEST(BellChain, CorrectionsStayWithinTheirLimitUnderAbruptOrders)
{
    // Cuts jumping between 0 and 48 dB every three bands ask for bells beyond 60 dB either way
    // in the linear solve alone, which no chain of these bells can meet. Held for 400 orders,
    // or alternating with nothing from one order to the next, they must leave each bell's
    // correction of that solve within 24 dB (or its gain at the end of its range) and the
    // output within a fixed bound of the input, however long they go on.
    struct AbruptCase
    {
        ChainSetup setup;
        bool alternating;
    };
    const AbruptCase cases[] = {
        {{44100.0, true}, false}, {{44100.0, true}, true},   {{48000.0, true}, false},
        {{48000.0, true}, true},  {{44100.0, false}, false}, {{44100.0, false}, true},
    };
    for (const AbruptCase& c : cases)
    {
        const std::string name =
            c.setup.name() + (c.alternating ? ", alternating with nothing" : ", held");
        ChainRig rig(c.setup.rate, c.setup.hd);
        std::vector<double> comb = rig.zeroCuts();
        for (std::size_t k = 0; k < comb.size(); ++k)
            comb[k] = (k / 3) % 2 == 0 ? 48.0 : 0.0;
        const std::vector<double> zeros = rig.zeroCuts();
        const std::vector<double> input = noise(64 * 400, 3);
        double peak = 0.0;
        double latePeak = 0.0;
        for (int order = 0; order < 400; ++order)
        {
            const std::vector<double>& cuts = c.alternating && order % 2 == 1 ? zeros : comb;
            rig.chain.setOrder(0, cuts.data(), 64);
            rig.chain.setOrder(1, cuts.data(), 64);
            for (std::size_t i = 0; i < rig.chain.bellCount(); ++i)
            {
                const double gain = rig.chain.lastGains[1][i];
                const bool atEnd = gain == BellChain::gainFloor || gain == BellChain::gainCeiling;
                ASSERT_TRUE(gain == 0.0 || atEnd ||
                            std::abs(gain - rig.chain.firstGains[i]) <= 24.0 + 1e-9)
                    << name << ", order " << order << ", bell " << i << ": " << gain
                    << " dB from a linear solve of " << rig.chain.firstGains[i] << " dB";
            }
            for (std::size_t n = 0; n < 64; ++n)
            {
                double a = input[static_cast<std::size_t>(order) * 64 + n];
                double b = a;
                rig.chain.process(a, b);
                ASSERT_TRUE(std::isfinite(a) && std::isfinite(b)) << name;
                peak = std::max(peak, std::abs(a));
                if (order >= 300)
                    latePeak = std::max(latePeak, std::abs(a));
            }
        }
        for (const auto& lane : rig.chain.corrections)
            for (const double correction : lane)
                EXPECT_LE(std::abs(correction), 24.0) << name;
        // The noise stays within ±1; a chain that cannot meet the order still may not run away.
        EXPECT_LT(peak, 16.0) << name;
        EXPECT_LT(latePeak, 4.0) << name;
    }
}

TEST(BellChain, RestingLanePassesTheSignalUnchanged)
{
    ChainRig rig(48000.0, true);
    const std::vector<double> input = noise(64 * 40, 1);
    const std::vector<double> zeros = rig.zeroCuts();
    std::vector<double> cuts = zeros;
    cuts[200] = 10.0;
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        if (n % 64 == 0)
        {
            // Lane 0 works while lane 1 rests next to it.
            rig.chain.setOrder(0, cuts.data(), 64);
            rig.chain.setOrder(1, zeros.data(), 64);
            ASSERT_TRUE(rig.chain.resting[1]);
        }
        // Both lanes get the same sample, and each bell keeps the two lanes' values side by side.
        // Comparing b exactly shows that lane 0's work neither leaks into lane 1 nor rounds it.
        double a = input[n], b = input[n];
        rig.chain.process(a, b);
        ASSERT_EQ(b, input[n]) << n;
    }
    EXPECT_FALSE(rig.chain.resting[0]);
    EXPECT_TRUE(laneIsUnity(rig.chain, 1));
    for (const double c : rig.chain.corrections[1])
        EXPECT_EQ(c, 0.0);
}

TEST(BellChain, BusyLaneReturnsToRestAfterTwoEmptyOrders)
{
    ChainRig rig(44100.0, false);
    std::vector<double> cuts = rig.zeroCuts();
    for (std::size_t k = 40; k < 50; ++k)
        cuts[k] = 9.0;
    rig.settle(cuts, 4);
    const std::vector<double> zeros = rig.zeroCuts();

    rig.settle(zeros, 1); // ramps every bell back to 0 dB
    EXPECT_FALSE(rig.chain.resting[0]);
    // The first empty order still had gains to ramp down, so the lane had to stay awake for it.
    // Only an order that finds nothing left to ramp may put the lane to rest.
    rig.chain.setOrder(0, zeros.data(), 64);
    rig.chain.setOrder(1, zeros.data(), 64);
    EXPECT_TRUE(rig.chain.resting[0]);
    EXPECT_TRUE(rig.chain.resting[1]);
    EXPECT_TRUE(laneIsUnity(rig.chain, 0));

    const std::vector<double> input = noise(64 * 10, 2);
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        if (n % 64 == 0)
            rig.chain.setOrder(0, zeros.data(), 64);
        double a = input[n], b = 0.0;
        rig.chain.process(a, b);
        ASSERT_EQ(a, input[n]) << n;
    }
}

TEST(BellChain, NegligibleGainsAreAppliedAsNone)
{
    ChainRig rig(44100.0, false);
    std::vector<double> cuts = rig.zeroCuts();
    // The threshold for a gain that counts as none must lie between these two cuts: 0.0001 dB
    // leaves the lane at rest, while 0.01 dB wakes it.
    cuts[70] = 0.0001;
    rig.settle(cuts, 3);
    EXPECT_TRUE(rig.chain.resting[0]);
    EXPECT_TRUE(laneIsUnity(rig.chain, 0));

    cuts[70] = 0.01;
    rig.settle(cuts, 1);
    EXPECT_FALSE(rig.chain.resting[0]);
}

TEST(BellChain, CopiedOrderSharesCoefficientsNotStates)
{
    ChainRig rig(44100.0, false);
    std::vector<double> first = rig.zeroCuts(), second = rig.zeroCuts();
    for (std::size_t k = 50; k < 60; ++k)
        first[k] = 6.0 + static_cast<double>(k - 50);
    second[90] = 3.0;
    // Different noise and different orders give the two lanes different filter states, so a copy
    // that wrongly took the states along would be noticed below.
    const std::vector<double> left = noise(64 * 8, 4), right = noise(64 * 8, 5);
    for (std::size_t n = 0; n < left.size(); ++n)
    {
        if (n % 64 == 0)
        {
            rig.chain.setOrder(0, first.data(), 64);
            rig.chain.setOrder(1, second.data(), 64);
        }
        double a = left[n], b = right[n];
        rig.chain.process(a, b);
    }

    // Taken before the order and the copy. Neither may touch lane 1's ic1 and ic2, because
    // replacing a running filter's state would make its output jump.
    std::vector<BellChain::Bell> before = rig.chain.bells;
    rig.chain.setOrder(0, first.data(), 64);
    rig.chain.copyOrder();
    for (std::size_t i = 0; i < rig.chain.bellCount(); ++i)
    {
        const BellChain::Bell& bell = rig.chain.bells[i];
        EXPECT_EQ(bell.a1[1], bell.a1[0]);
        EXPECT_EQ(bell.a2[1], bell.a2[0]);
        EXPECT_EQ(bell.a3[1], bell.a3[0]);
        EXPECT_EQ(bell.m1[1], bell.m1[0]);
        EXPECT_EQ(bell.da1[1], bell.da1[0]);
        EXPECT_EQ(bell.da2[1], bell.da2[0]);
        EXPECT_EQ(bell.da3[1], bell.da3[0]);
        EXPECT_EQ(bell.dm1[1], bell.dm1[0]);
        EXPECT_EQ(bell.ratio[1], bell.ratio[0]);
        EXPECT_EQ(bell.ic1[1], before[i].ic1[1]);
        EXPECT_EQ(bell.ic2[1], before[i].ic2[1]);
    }
    EXPECT_EQ(rig.chain.resting[1], rig.chain.resting[0]);

    // From the copy on, lane 1 follows lane 0's order: with equal states both give equal output,
    // and lane 1 measures the same response as lane 0.
    BellChain twin = rig.chain;
    // The lanes have heard different signals so far. With the states cleared, the coefficients are
    // the only thing that could make them differ.
    twin.clearStates();
    for (std::size_t n = 0; n < left.size(); ++n)
    {
        // The copied chain already carries the order for its first 64 samples. Ordering again at n
        // = 0 would start a second ramp before the first had run.
        if (n % 64 == 0 && n > 0)
        {
            twin.setOrder(0, first.data(), 64);
            twin.copyOrder();
        }
        double a = left[n], b = left[n];
        twin.process(a, b);
        ASSERT_EQ(a, b) << n;
    }
    const std::vector<double> db0 = rig.responseAtCentres(first, 0);
    const std::vector<double> db1 = rig.responseAtCentres(first, 1);
    for (std::size_t k = 0; k < db0.size(); ++k)
        EXPECT_NEAR(db1[k], db0[k], 1e-9) << k;
}

TEST(BellChain, ResetAndClearStates)
{
    ChainRig rig(44100.0, false);
    std::vector<double> cuts = rig.zeroCuts();
    cuts[30] = 20.0;
    const std::vector<double> input = noise(64 * 4, 6);
    rig.run(input, cuts);

    std::vector<BellChain::Bell> before = rig.chain.bells;
    rig.chain.clearStates();
    // Clearing the states forgets the signal but not the order: gains, ramps and the resting flag
    // stay, so the lane goes on cutting. Only reset brings the bells back to unity.
    for (std::size_t i = 0; i < rig.chain.bellCount(); ++i)
    {
        const BellChain::Bell& bell = rig.chain.bells[i];
        EXPECT_EQ(bell.ic1[0], 0.0);
        EXPECT_EQ(bell.ic2[1], 0.0);
        EXPECT_EQ(bell.m1[0], before[i].m1[0]);
        EXPECT_EQ(bell.dm1[0], before[i].dm1[0]);
    }
    EXPECT_FALSE(rig.chain.resting[0]);

    rig.chain.reset();
    EXPECT_TRUE(rig.chain.resting[0] && rig.chain.resting[1]);
    EXPECT_TRUE(laneIsUnity(rig.chain, 0) && laneIsUnity(rig.chain, 1));
    // A reset chain resumes from scratch: the same orders give the same output as a fresh one.
    ChainRig fresh(44100.0, false);
    // Both chains first hear the same noise without cuts and then the same cuts, so a gain,
    // correction or state that survived the reset would show up as a different sample.
    rig.run(input, rig.zeroCuts());
    fresh.run(input, fresh.zeroCuts());
    const std::vector<double> again = rig.run(input, cuts);
    const std::vector<double> expected = fresh.run(input, cuts);
    for (std::size_t n = 0; n < input.size(); ++n)
        ASSERT_EQ(again[n], expected[n]) << n;
}

TEST(BellChain, TinyPlans)
{
    // One band: no guard bells, and the single bell takes the cut itself.
    BellChain one;
    one.design(48000.0, {1000.0}, 7.2, 24, 19912.12695821318, 18, 8);
    EXPECT_EQ(one.bellCount(), 1u);
    const double cut = 6.0;
    std::vector<double> input(48000);
    for (std::size_t n = 0; n < input.size(); ++n)
        input[n] = std::sin(2.0 * std::numbers::pi * 1000.0 / 48000.0 * static_cast<double>(n));
    std::vector<double> output(input.size());
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        // With one band in the plan, the address of a single double serves as the whole array of
        // cuts. Lane 1 gets no order and is fed silence.
        if (n % 64 == 0)
            one.setOrder(0, &cut, 64);
        double a = input[n], b = 0.0;
        one.process(a, b);
        output[n] = a;
    }
    EXPECT_NEAR(chaintest::levelDb(output, 4800, 1000.0, 48000.0), -6.0, 0.05);

    // No bands at all: nothing to filter, always resting.
    BellChain none;
    none.design(48000.0, {}, 7.2, 24, 19912.12695821318, 18, 8);
    EXPECT_EQ(none.bellCount(), 0u);
    // With no bands there are no cuts to read, so a null pointer has to be accepted.
    none.setOrder(0, nullptr, 64);
    double a = 0.25, b = -0.5;
    none.process(a, b);
    EXPECT_EQ(a, 0.25);
    EXPECT_EQ(b, -0.5);
    EXPECT_TRUE(none.resting[0]);
}

} // namespace
} // namespace brisoll::vantrel

namespace brisoll::vantrel
{
namespace
{

// The span forms stagger the bells (and pair them in wide vectors where the processor has
// AVX2 or AVX-512VL); each must give exactly what the one-sample form gives, to the bit, for
// spans of any length, while orders ramp, hold (where the wide forms skip the ramps of bells
// that hold still) or move in some bells only, on lanes with different orders, over samples
// that include zeros of both signs.
class SpanForms : public ::testing::TestWithParam<BellChain::SpanForm>
{
};

TEST_P(SpanForms, SpansMatchTheOneSampleFormBitForBit)
{
    // A form the processor lacks would run the narrower one: nothing of its own to check.
    if (GetParam() > BellChain::widestRunnable())
        GTEST_SKIP() << "this processor runs no form this wide";
    for (const ChainSetup& setup : {setups[0], setups[1]})
    {
        SCOPED_TRACE(setup.name());
        ChainRig rig(setup.rate, setup.hd);
        BellChain plain = rig.chain;
        BellChain spanned = rig.chain;
        std::mt19937 generator(11);
        std::uniform_real_distribution<double> cut(0.0, 30.0);
        std::uniform_int_distribution<std::size_t> length(1, 64);
        std::uniform_int_distribution<int> kind(0, 3);
        std::vector<double> input = noise(20000, 5);
        for (std::size_t i = 0; i < input.size(); i += 97)
            input[i] = i % 2 == 0 ? 0.0 : -0.0;
        std::fill(input.begin() + 6000, input.begin() + 6300, -0.0);
        std::vector<PairedDouble> span(64);
        std::array<std::vector<double>, 2> cuts;
        cuts.fill(std::vector<double>(rig.plan.size()));
        std::vector<double> expected(2 * 64);
        // A new order every 64 samples, as the engine gives them; the spans split the chunks
        // anywhere, as host blocks do.
        std::size_t chunkLeft = 0;
        int holding = 0;
        for (std::size_t at = 0; at < input.size();)
        {
            if (chunkLeft == 0)
            {
                // New cuts everywhere, the same cuts for a few chunks (the bells settle, then
                // hold still), or new cuts in the lower bands only.
                const int next = holding > 0 ? 1 : kind(generator);
                holding = next == 1 ? (holding > 0 ? holding - 1 : 8) : 0;
                for (std::size_t lane = 0; lane < 2; ++lane)
                {
                    for (std::size_t k = 0; k < cuts[lane].size() && next != 1; ++k)
                        cuts[lane][k] = next == 3 && k > cuts[lane].size() / 3
                                            ? 0.0
                                            : cut(generator) * (lane == 0 ? 1.0 : 0.5);
                    plain.setOrder(lane, cuts[lane].data(), 64);
                    spanned.setOrder(lane, cuts[lane].data(), 64);
                }
                chunkLeft = 64;
            }
            const std::size_t count = std::min({length(generator), input.size() - at, chunkLeft});
            chunkLeft -= count;
            for (std::size_t i = 0; i < count; ++i)
            {
                double first = input[at + i];
                double second = -0.5 * input[at + i];
                plain.process(first, second);
                ASSERT_TRUE(std::isfinite(first) && std::isfinite(second));
                expected[2 * i] = first;
                expected[2 * i + 1] = second;
            }
            for (std::size_t i = 0; i < count; ++i)
                span[i] = PairedDouble{input[at + i], -0.5 * input[at + i]};
            spanned.processSpan(span.data(), count, GetParam());
            for (std::size_t i = 0; i < count; ++i)
            {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(span[i][0]),
                          std::bit_cast<std::uint64_t>(expected[2 * i]))
                    << "sample " << at + i;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(span[i][1]),
                          std::bit_cast<std::uint64_t>(expected[2 * i + 1]))
                    << "sample " << at + i;
            }
            at += count;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BellChain, SpanForms,
                         ::testing::Values(BellChain::SpanForm::pairs, BellChain::SpanForm::avx2,
                                           BellChain::SpanForm::avx512),
                         [](const auto& form)
                         {
                             return form.param == BellChain::SpanForm::pairs  ? "pairs"
                                    : form.param == BellChain::SpanForm::avx2 ? "avx2"
                                                                              : "avx512";
                         });

TEST(BellChain, RampsAreTheBellByBellFormulaBitForBit)
{
    // setOrder computes the targets and increments of every bell at once, as vectors; each
    // must still be the bell-by-bell formula of the bell's new gain, to the bit.
    for (const bool hd : {false, true})
    {
        ChainRig rig(48000.0, hd);
        BellChain& chain = rig.chain;
        const std::size_t m = chain.bellCount();
        std::mt19937 generator(23);
        std::uniform_real_distribution<double> cut(0.0, 30.0);
        std::uniform_int_distribution<int> steps(1, 64);
        std::bernoulli_distribution silent(0.2);
        std::vector<double> cuts(rig.plan.size());
        for (int order = 0; order < 60; ++order)
        {
            const std::size_t lane = static_cast<std::size_t>(order % 2);
            // Some orders repeat the last one where bells hold their gain; some are empty.
            if (order % 5 != 4)
                for (double& c : cuts)
                    c = silent(generator) ? 0.0 : cut(generator);
            // Copies, because setOrder overwrites the gains and targets that the expected ramp
            // starts from.
            const auto oldGains = chain.lastGains[lane];
            const std::array<std::vector<double>, 4> oldTargets{
                chain.targetA1[lane], chain.targetA2[lane], chain.targetA3[lane],
                chain.targetM1[lane]};
            const int n = steps(generator);
            chain.setOrder(lane, cuts.data(), n);
            // A resting lane has no ramp to compare with the formula.
            if (chain.resting[lane])
                continue;
            const double stepCount = n;
            for (std::size_t i = 0; i < m; ++i)
            {
                const auto& bell = chain.bells[i];
                const double g = chain.lastGains[lane][i];
                // A bell whose gain did not change must keep its target and get an increment of
                // zero. Computing it anew would be wasted work, and the wide span forms rely on
                // such bells holding still.
                if (g == oldGains[i])
                {
                    EXPECT_EQ(bell.da1[lane], 0.0);
                    EXPECT_EQ(chain.targetA1[lane][i], oldTargets[0][i]);
                    continue;
                }
                // For g = -6 the amplitude is exp(-0.3454) = 0.708 and its square 0.501, so m1 is
                // about -0.499 * k. For g = 0 the amplitude is 1 and m1 is 0, the unity of a
                // resting lane.
                const double amplitude = std::exp(g * 0.057564627324851146);
                const double k = 1.0 / (chain.qualities[i] * amplitude);
                const double t = chain.tangents[i];
                const double a1 = 1.0 / (1.0 + t * (t + k));
                // The grouping of the products is part of the expectation: t * (t * a1) and (t *
                // t) * a1 may round differently, and the checks below allow no difference.
                const std::array<double, 4> targets{a1, t * a1, t * (t * a1),
                                                    (amplitude * amplitude - 1.0) * k};
                const std::array<double, 4> got{chain.targetA1[lane][i], chain.targetA2[lane][i],
                                                chain.targetA3[lane][i], chain.targetM1[lane][i]};
                const std::array<double, 4> increments{bell.da1[lane], bell.da2[lane],
                                                       bell.da3[lane], bell.dm1[lane]};
                // No sample is processed in this test, so the bells still hold the values setOrder
                // gave them as the start of the ramp.
                const std::array<double, 4> starts{bell.a1[lane], bell.a2[lane], bell.a3[lane],
                                                   bell.m1[lane]};
                for (std::size_t c = 0; c < 4; ++c)
                {
                    // The ramp begins half a step before the old target. From 0 to 1 in 4 steps,
                    // the step is 0.25 and the start -0.125; adding the step gives 0.125, 0.375,
                    // 0.625 and 0.875, the midpoints of four equal parts.
                    const double step = (targets[c] - oldTargets[c][i]) / stepCount;
                    ASSERT_EQ(got[c], targets[c]) << "bell " << i << ", coefficient " << c;
                    ASSERT_EQ(increments[c], step) << "bell " << i << ", coefficient " << c;
                    ASSERT_EQ(starts[c], oldTargets[c][i] - 0.5 * step)
                        << "bell " << i << ", coefficient " << c;
                }
            }
        }
    }
}

} // namespace
} // namespace brisoll::vantrel
