#include "ChainRig.h"
#include "EngineHarness.h"

#include "engine/BandPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

// The cut the engine orders in a band is the one the track gets there: its real level at the
// band centres, measured from the output, against the ordered cuts the display and the
// renderer's report show.

namespace brisoll::vantrel::enginetest
{
namespace
{

/** Level in dB of `frequency` in `signal[from, to)`, through a seven-term Blackman-Harris
    window, whose side lobes keep a tone 48 dB louder a few bands away out of the reading. */
double windowedLevelDb(const std::vector<double>& signal, std::size_t from, std::size_t to,
                       double frequency, double rate)
{
    constexpr double c[7] = {0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,
                             0.01081174209837, 0.00077658482522, 0.00001388721735};
    double re = 0.0;
    double im = 0.0;
    double gain = 0.0;
    const double span = static_cast<double>(to - from - 1);
    for (std::size_t n = from; n < to; ++n)
    {
        const double x = 2.0 * std::numbers::pi * static_cast<double>(n - from) / span;
        double w = c[0];
        for (int k = 1; k < 7; ++k)
            w += (k % 2 == 1 ? -c[k] : c[k]) * std::cos(k * x);
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate;
        re += w * signal[n] * std::cos(phase);
        im += w * signal[n] * std::sin(phase);
        gain += w;
    }
    return 20.0 * std::log10(2.0 * std::hypot(re, im) / gain);
}

TEST(EngineFidelity, A48DecibelPlateauUpToTheTopBandIsTheCutTheTrackGets)
{
    // A loud sine on every band centre from 2 kHz up asks for the full Depth there, right up to
    // the highest band; the track has quiet sines on bands below and inside the plateau.
    struct Case
    {
        double rate;
        bool hd;
    };
    for (const Case c : {Case{44100.0, false}, Case{44100.0, true}, Case{48000.0, false},
                         Case{48000.0, true}, Case{96000.0, false}})
    {
        const std::string name =
            std::to_string(static_cast<int>(c.rate)) + (c.hd ? " HD" : " Normal");
        MainSettings settings;
        settings.threshold = -60.0;
        settings.range = 48.0;
        settings.windowLo = 20.0;
        settings.windowHi = 20000.0;
        EngineHarness harness(c.rate, c.hd, settings);
        const std::vector<double> plan = bandPlan(c.rate, c.hd);
        const std::size_t every = c.hd ? 9 : 3;
        Signal key = silence();
        Signal track = silence();
        std::vector<std::size_t> probed;
        for (std::size_t k = 0; k < plan.size(); ++k)
        {
            if (plan[k] >= 2000.0)
                key = plus(key, sine(plan[k], 0.5, c.rate));
            if (plan[k] >= 300.0 && (plan.size() - 1 - k) % every == 0)
            {
                track = plus(track, sine(plan[k], 0.001, c.rate));
                probed.push_back(k);
            }
        }
        const auto second = static_cast<std::int64_t>(c.rate);
        // The cuts ordered from the chain (the lane gains, band k at k + 1) over the second that
        // is measured: where the key's sines beat in a band, they move by a few tenths of a dB
        // from chunk to chunk, so the track gets their mean.
        std::vector<double> asked(plan.size(), 0.0);
        int chunks = 0;
        const auto addOrders = [&]
        {
            if (harness.clock < second)
                return;
            ++chunks;
            for (std::size_t k = 0; k < plan.size(); ++k)
                asked[k] -= 20.0 * std::log10(harness.engine.laneGains[0][k + 1]);
        };
        const std::vector<double> out = channel(harness.run(2 * second, track, key, addOrders), 0);
        for (double& cut : asked)
            cut /= chunks;
        for (const std::size_t k : probed)
        {
            const double got = -60.0 - windowedLevelDb(out, static_cast<std::size_t>(second),
                                                       out.size(), plan[k], c.rate);
            EXPECT_NEAR(got, asked[k], 0.25)
                << name << ", band " << k << " at " << plan[k] << " Hz";
        }
        EXPECT_NEAR(asked[plan.size() - 1], 48.0, 0.5) << name << ": the plateau reaches the top";
    }
}

/** Noise below about 500 Hz: white noise through four one-pole low-passes, at an RMS of
    about `rms` on both channels. */
Signal lowNoise(double rms, double rate)
{
    struct State
    {
        std::array<double, 4> poles{};
        std::int64_t at = -1;
        double value = 0.0;
    };
    const Signal white = noise(1.0, 29);
    const double pole = std::exp(-2.0 * std::numbers::pi * 500.0 / rate);
    // Four poles at 500 Hz pass white noise of RMS 1/sqrt(3) at about this gain.
    const double scale = rms * std::sqrt(3.0) / std::sqrt((1.0 - pole) / (1.0 + pole) * 0.3125);
    auto state = std::make_shared<State>();
    return [=](std::int64_t n)
    {
        // The harness reads each sample once, in order.
        if (n != state->at)
        {
            double x = white(n).left;
            for (double& p : state->poles)
                x = p = pole * p + (1.0 - pole) * x;
            state->at = n;
            state->value = scale * x;
        }
        return Stereo{state->value, state->value};
    };
}

TEST(EngineFidelity, WhileTheKeyMovesEveryChunkGetsTheCutItOrders)
{
    // At Depth 48 under a key that keeps moving (loud low noise, a kick, a chord), the bells'
    // response at every band centre, from the coefficients each chunk's ramps head for, is the
    // cut that chunk orders within a quarter of a decibel, and never deeper than Depth.
    struct KeyCase
    {
        const char* name;
        Signal key;
    };
    for (const bool hd : {false, true})
    {
        const double rate = 44100.0;
        const std::vector<double> plan = bandPlan(rate, hd);
        // One chord, then another two bands higher.
        const auto change = static_cast<std::int64_t>(0.7 * rate);
        Signal chord = silence();
        for (std::size_t k = 0; k + 2 < plan.size(); k += hd ? 7 : 3)
            if (plan[k] >= 200.0 && plan[k] <= 4000.0)
                chord = plus(plus(chord, sine(plan[k] * 1.004, 0.2, rate, 0, change)),
                             sine(plan[k + 2] * 1.004, 0.2, rate, change));
        // SC Gain +12 dB on the noise, as the renderer applies it before the engine.
        const KeyCase keys[] = {{"low noise", lowNoise(0.3 * 3.98, rate)},
                                {"kick", kick(0.8, rate, 22050)},
                                {"chord", chord}};
        for (const KeyCase& key : keys)
        {
            const std::string name = std::string(key.name) + (hd ? ", HD" : ", Normal");
            MainSettings settings;
            settings.threshold = -60.0;
            settings.range = 48.0;
            EngineHarness harness(rate, hd, settings);
            const std::int64_t lead = static_cast<std::int64_t>(0.3 * rate);
            double worst = 0.0;
            double deepest = 0.0;
            int chunk = 0;
            const auto check = [&]
            {
                if (harness.clock < lead || ++chunk % 3 != 0)
                    return;
                const std::vector<double> db =
                    chaintest::steadyResponseAt(harness.engine.chain(), 0, plan, rate);
                for (std::size_t k = 0; k < plan.size(); ++k)
                {
                    const double asked = -20.0 * std::log10(harness.engine.laneGains[0][k + 1]);
                    worst = std::max(worst, std::abs(db[k] + asked));
                    deepest = std::max(deepest, -db[k]);
                }
            };
            harness.run(lead + static_cast<std::int64_t>(0.9 * rate), silence(), key.key, check);
            EXPECT_LE(worst, 0.25) << name;
            EXPECT_LE(deepest, settings.range + 0.5) << name;
            EXPECT_GT(deepest, 40.0) << name << ": the key asks for deep cuts";
        }
    }
}

} // namespace
} // namespace brisoll::vantrel::enginetest
