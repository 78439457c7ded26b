// A learned hit repeated at a tempo whose beat is not a whole number of chunks falls at a
// different place in the chunk every time: the cuts it gets must not depend on that place.

#include "KeyModelHarness.h"
#include "engine/MainEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace brisoll::vantrel::testing
{
namespace
{

/** The "Kick under bass" preset with the Key Model on. */
MainSettings kickUnderBass()
{
    MainSettings s;
    s.threshold = -30.0;
    s.range = 9.0;
    s.attack = 1.0;
    s.release = 90.0;
    s.windowLo = 30.0;
    s.windowHi = 300.0;
    s.knee = 3.0;
    s.keyModel = true;
    return s;
}

/** A kick over before the next beat (the last 20 ms faded), so that one kick's sound never
    reaches the next one. */
struct Kick
{
    const char* name;
    double amplitude;
    double from;   ///< Hz at the start of the body's fall
    double to;     ///< Hz it falls to
    double fall;   ///< s, time constant of the fall
    double attack; ///< s, time constant of the body's rise
    double decay;  ///< s
    double click;  ///< amplitude of a 3 kHz click
    double length; ///< s
};

void PrintTo(const Kick& kick, std::ostream* out)
{
    *out << kick.name;
}

Signal kickOf(const Kick& kick, double rate)
{
    const auto length = static_cast<long>(kick.length * rate);
    const auto fade = static_cast<long>(0.02 * rate);
    return [kick, rate, length, fade](long i)
    {
        if (i < 0 || i >= length)
        {
            return 0.0;
        }
        const double t = static_cast<double>(i) / rate;
        const double phase = twoPi * (kick.to * t + (kick.from - kick.to) * kick.fall *
                                                        (1.0 - std::exp(-t / kick.fall)));
        const double rise = kick.attack > 0.0 ? 1.0 - std::exp(-t / kick.attack) : 1.0;
        const double body = rise * std::exp(-t / kick.decay) * std::sin(phase);
        const double click = kick.click * std::exp(-t / 0.0005) * std::sin(twoPi * 3000.0 * t);
        const double tail =
            std::min(1.0, static_cast<double>(length - i) / static_cast<double>(fade));
        return (kick.amplitude * body + click) * tail;
    };
}

/** Runs the engine from sample `from` up to `to` over the key, taking into `deepest` each band's
    deepest cut (lane 0, dB) below 600 Hz from the chunks evaluated in [after, until). */
void runDeepest(MainEngine& engine, const Signal& key, long from, long to, long after, long until,
                std::vector<double>& deepest)
{
    deepest.assign(engine.lowBandCount, 0.0);
    for (long i = from; i < to; ++i)
    {
        const bool due = engine.chunkDue;
        double l = 0.0;
        double r = 0.0;
        const double k = key(i);
        engine.process(0.0, 0.0, k, k, l, r);
        if (due && i >= after && i < until)
        {
            for (std::size_t b = 0; b < engine.lowBandCount; ++b)
            {
                deepest[b] = std::max(deepest[b], -20.0 * std::log10(engine.laneGains[0][b + 1]));
            }
        }
    }
}

/** The largest difference, band by band, between the deepest cuts of any two hits. */
double worstSpread(const std::vector<std::vector<double>>& hits, std::size_t& band)
{
    double worst = 0.0;
    band = 0;
    for (std::size_t b = 0; !hits.empty() && b < hits[0].size(); ++b)
    {
        double low = hits[0][b];
        double high = hits[0][b];
        for (const auto& hit : hits)
        {
            low = std::min(low, hit[b]);
            high = std::max(high, hit[b]);
        }
        if (high - low > worst)
        {
            worst = high - low;
            band = b;
        }
    }
    return worst;
}

struct Tempo
{
    double rate;
    long beat; ///< samples between kicks, not a multiple of 64
};

void PrintTo(const Tempo& tempo, std::ostream* out)
{
    *out << tempo.beat << " samples at " << tempo.rate << " Hz";
}

class HitPhase : public ::testing::TestWithParam<std::tuple<Kick, Tempo, bool>>
{
};

TEST_P(HitPhase, EveryPlaceInTheChunkGetsTheSameCuts)
{
    const auto [shape, tempo, hd] = GetParam();
    ASSERT_NE(tempo.beat % 64, 0);
    const Signal kick = kickOf(shape, tempo.rate);
    constexpr int learning = 8;
    // Kicks on the beat from `first`, the one after the learned ones `late` samples late.
    const auto keyWith = [&](long first, long late)
    {
        return [&, first, late](long i)
        {
            double x = 0.0;
            for (int n = 0; n <= learning; ++n)
            {
                x += kick(i - first - n * tempo.beat - (n == learning ? late : 0));
            }
            return x;
        };
    };
    const auto place = [](const MainEngine& engine, long start)
    { return static_cast<long>(engine.keyModels[0].recognisedHit(0).start) - start; };

    // The pattern learned afresh at three places in the chunk; each kick is measured from its
    // start until its cuts have passed.
    std::vector<std::vector<double>> hits;
    std::unique_ptr<MainEngine> engine;
    long first = 0;
    long at = 0;
    long placed = 0;
    for (const long shift : {0L, 21L, 42L})
    {
        engine = preparedEngine(tempo.rate, hd);
        engine->setSettings(kickUnderBass());
        engine->reset();
        first = tempo.beat / 2 + shift;
        const Signal onTheBeat = keyWith(first, 0);
        const long span = static_cast<long>(0.3 * tempo.rate) + engine->alignment;
        at = 0;
        for (int n = 0; n < learning; ++n)
        {
            const long start = first + n * tempo.beat;
            std::vector<double> deepest;
            runDeepest(*engine, onTheBeat, at, start + tempo.beat, start, start + span, deepest);
            at = start + tempo.beat;
            // The first kicks teach the hit; from the fourth on it is recognised.
            if (n >= 4)
            {
                hits.push_back(deepest);
            }
        }
        ASSERT_GE(engine->keyModels[0].recognisedHits(), 4u);
        const long recognised = place(*engine, first + (learning - 1) * tempo.beat);
        if (shift == 0)
        {
            placed = recognised;
        }
        EXPECT_EQ(recognised, placed) << "learned at " << shift;
    }

    // The next kick at every place in the chunk, each from the same learned state.
    const long next = first + learning * tempo.beat;
    const long span = static_cast<long>(0.3 * tempo.rate) + engine->alignment;
    for (long shift = 0; shift < 64; ++shift)
    {
        MainEngine shifted = *engine;
        std::vector<double> deepest;
        const long start = next + shift;
        runDeepest(shifted, keyWith(first, shift), at, start + span, start, start + span, deepest);
        ASSERT_GE(shifted.keyModels[0].recognisedHits(), 4u);
        // Recognised where it is, to the sample.
        EXPECT_EQ(place(shifted, start), placed) << shift;
        hits.push_back(deepest);
    }

    std::size_t band = 0;
    const double spread = worstSpread(hits, band);
    EXPECT_LE(spread, 0.5) << "at " << engine->bandFrequencies[band] << " Hz";
    // The hits are cut at all, in the bands the kick sounds in.
    EXPECT_GT(hits[0][bandNearest(engine->bandFrequencies, 65.0)], 3.0);
}

// A kick with a click; a louder one rising softly (its onset is found later or earlier with
// the place of the search window in the chunk, and its rise shows in the low bands before the
// decision); and one rising softly out of the long tail of the one before (its jump may be
// seen a chunk late).
INSTANTIATE_TEST_SUITE_P(
    Tempi, HitPhase,
    ::testing::Combine(
        ::testing::Values(Kick{"Clicked", 0.8, 150.0, 50.0, 0.03, 0.0, 0.15, 0.3, 0.4},
                          Kick{"Soft", 1.6, 123.0, 48.0, 0.04, 0.002, 0.3, 0.0, 0.4},
                          Kick{"Boomy", 0.9, 123.0, 48.0, 0.04, 0.002, 0.3, 0.0, 0.45}),
        ::testing::Values(Tempo{44100.0, 22050}, Tempo{48000.0, 22500}), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Kick, Tempo, bool>>& param)
    {
        return std::string(std::get<0>(param.param).name) + "_" +
               std::to_string(static_cast<int>(std::get<1>(param.param).rate)) +
               (std::get<2>(param.param) ? "_HD" : "_Normal");
    });

} // namespace
} // namespace brisoll::vantrel::testing
