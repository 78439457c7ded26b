#include "engine/BandPlan.h"
#include "engine/BandStage.h"
#include "engine/MainEngine.h"
#include "engine/RateLags.h"
#include "keymodel/KeyModel.h"
#include "keymodel/ToneOnset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

// Threads are counted where the dynamic linker lets a test stand in front of the thread
// library, and no sanitizer's interceptor already does.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VANTREL_THREADS_COUNTED 1

#include <dlfcn.h>
#include <pthread.h>

namespace
{
// Counts thread creations in the whole process and is never set back, so a test must compare
// readings taken before and after. Atomic because threads may be created from several threads at
// once.
std::atomic<long> threadsStarted{0};
} // namespace

// Interposed for the test that preparing starts no thread; forwards to the thread library.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT searches the objects after this one and so finds the thread library's function;
    // the default search could return this very function and recurse without end. The static keeps
    // the lookup to the first call.
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    // Counted before forwarding, so a creation that fails counts as well.
    threadsStarted.fetch_add(1);
    return create(thread, attributes, start, argument);
}
#endif

namespace brisoll::vantrel::enginetest
{
namespace
{

constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double topFrequency = 19912.12695821318;

// What preparation derives from the rate: the lag tables and both chains as designed. -------

struct Preparation
{
    // In the per-quality arrays index 0 is Normal and 1 is HD. Both entries are filled whichever
    // quality the engine was prepared for.
    std::array<std::vector<int>, 2> preciseLags;
    // Zero for bands from 600 Hz up, where no tone lag is simulated.
    std::array<std::vector<int>, 2> keyLags;
    std::array<std::vector<double>, 2> narrowers;
    std::array<std::int32_t, 2> plainAlignment{};
    std::array<std::int32_t, 2> marginAlignment{};
    std::int32_t quickAlignment = 0;
    double preparedRate = 0.0;
    // Tells which quality the chain and spreads belong to; expectSamePreparation compares those
    // two only between snapshots of one quality.
    bool hd = false;
    /** The chain of the engine's quality: the only one it holds. */
    BellChain chain;
    // A copy of the lists, not the engine's pointer, so a snapshot keeps its content when the
    // engine is prepared again.
    SpreadLists spreads;
};

// The initialisers match the fields of Preparation by position. A new field must be added at the
// same place in both, since neighbours of one type, such as the two alignment arrays, could be
// swapped without a compile error.
Preparation preparationOf(const MainEngine& e)
{
    return {e.preciseLags,
            e.keyLags,
            e.narrowers,
            e.qualityPlainAlignment,
            e.qualityMarginAlignment,
            e.quickAlignment,
            e.preparedRate,
            e.hdActive,
            e.chain(),
            *e.spreads};
}

/** Every field of every bell, lane 0 then lane 1. */
std::vector<double> bellValues(const BellChain& chain)
{
    std::vector<double> values;
    for (const BellChain::Bell& b : chain.bells)
        for (const PairedDouble& p :
             {b.a1, b.a2, b.a3, b.m1, b.da1, b.da2, b.da3, b.dm1, b.ic1, b.ic2, b.ratio})
        {
            // Each bell adds 11 fields of two lanes, 22 values, so a reported index can be traced
            // back: entry 47 is 2 * 22 + 3, which is bell 2, field 1 (a2), lane 1.
            values.push_back(p[0]);
            values.push_back(p[1]);
        }
    return values;
}

/** Equal bit for bit; reports the first entry that differs. */
template <typename T>
void expectSameBits(const std::vector<T>& a, const std::vector<T>& b, const std::string& what)
{
    // Ends this comparison before the loop could index past the shorter vector. The caller carries
    // on, so the other tables are still checked.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        // Comparing bytes tells 0.0 from -0.0 and accepts a NaN of the same bits, neither of which
        // == does. T must therefore be a plain type without padding.
        const bool same = std::memcmp(&a[i], &b[i], sizeof(T)) == 0;
        if (!same)
        {
            ADD_FAILURE() << what << " differs first at " << i << ": " << a[i] << " vs " << b[i];
            // One report for each table is enough; a table that is off throughout would otherwise
            // flood the log.
            return;
        }
    }
}

// Compares the running state (bells, targets, last gains, corrections, resting) along with the
// design, so a chain that has been given an order no longer matches a freshly designed one. The
// sharing test relies on this. A field added to BellChain goes unchecked until it is listed here.
void expectSameChain(const BellChain& a, const BellChain& b, const std::string& which)
{
    EXPECT_EQ(a.rate, b.rate) << which;
    EXPECT_EQ(a.reach, b.reach) << which;
    EXPECT_EQ(a.fitReach, b.fitReach) << which;
    EXPECT_EQ(a.correctionReach, b.correctionReach) << which;
    EXPECT_EQ(a.bandCount, b.bandCount) << which;
    EXPECT_EQ(a.resting, b.resting) << which;
    EXPECT_EQ(a.responseDriven, b.responseDriven) << which;
    expectSameBits(a.tangents.values(), b.tangents.values(), which + " tangents");
    expectSameBits(a.qualities.values(), b.qualities.values(), which + " qualities");
    expectSameBits(a.inverseRows.values(), b.inverseRows.values(), which + " inverse rows");
    expectSameBits(a.excessLinear.values(), b.excessLinear.values(), which + " excess, linear");
    expectSameBits(a.excessSquare.values(), b.excessSquare.values(), which + " excess, square");
    EXPECT_EQ(a.exactReach, b.exactReach) << which;
    EXPECT_EQ(a.wideFrom, b.wideFrom) << which;
    expectSameBits(a.exactSpreads.values(), b.exactSpreads.values(), which + " exact spreads");
    expectSameBits(a.wideSpreads.values(), b.wideSpreads.values(), which + " wide spreads");
    expectSameBits(a.farSteps.values(), b.farSteps.values(), which + " far steps");
    expectSameBits(a.farSpans.values(), b.farSpans.values(), which + " far spans");
    expectSameBits(bellValues(a), bellValues(b), which + " bells");
    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        const std::string laneName = which + " lane " + std::to_string(lane);
        expectSameBits(a.targetA1[lane], b.targetA1[lane], laneName + " a1 targets");
        expectSameBits(a.targetM1[lane], b.targetM1[lane], laneName + " m1 targets");
        expectSameBits(a.lastGains[lane], b.lastGains[lane], laneName + " gains");
        expectSameBits(a.corrections[lane], b.corrections[lane], laneName + " corrections");
    }
}

void expectSamePreparation(const Preparation& a, const Preparation& b)
{
    for (std::size_t q = 0; q < 2; ++q)
    {
        const std::string quality = q == 0 ? "Normal" : "HD";
        expectSameBits(a.preciseLags[q], b.preciseLags[q], quality + " precise lags");
        expectSameBits(a.keyLags[q], b.keyLags[q], quality + " key lags");
        expectSameBits(a.narrowers[q], b.narrowers[q], quality + " narrowers");
    }
    EXPECT_EQ(a.plainAlignment, b.plainAlignment);
    EXPECT_EQ(a.marginAlignment, b.marginAlignment);
    EXPECT_EQ(a.quickAlignment, b.quickAlignment);
    EXPECT_EQ(a.preparedRate, b.preparedRate);
    // A Normal and an HD engine hold different chains and spreads, so these are skipped for a
    // mixed pair. The lag tables and alignments above cover both qualities and must agree in any
    // case.
    if (a.hd == b.hd)
    {
        expectSameChain(a.chain, b.chain, a.hd ? "HD chain" : "Normal chain");
        expectSameBits(a.spreads.start, b.spreads.start, "spread starts");
        expectSameBits(a.spreads.band, b.spreads.band, "spread bands");
        expectSameBits(a.spreads.weight, b.spreads.weight, "spread weights");
    }
}

std::unique_ptr<MainEngine> preparedAt(double rate, bool hd)
{
    auto engine = std::make_unique<MainEngine>();
    engine->prepare(rate, hd);
    return engine;
}

// The plain forms of the lag simulations, sample by sample through the real tracker and band
// detector, for checking the shared and paired forms that preparation uses. -----------------

int plainToneLag(double frequency, double rate, double narrower)
{
    // Rounds a time to whole samples, with 2 as the shortest length. At 48000 Hz, 0.002 s gives 96
    // and 0.005 s gives 240.
    const auto ringLength = [rate](double seconds)
    {
        const auto length = static_cast<int>(std::lround(seconds * rate));
        return length < 3 ? 2 : length;
    };
    const int levelLength = ringLength(0.002);
    KeyModel::Tone tracker;
    KeyModel::setUp(tracker, rate, levelLength, ringLength(0.005));
    const auto coefficients = analyticPairFor<10>(rate, 25.0);
    const int count = static_cast<int>(0.3 * rate);
    // The settled level is taken over the last 0.05 s of a 0.3 s run: 2400 of 14400 samples at
    // 48000 Hz. The clamp needs count to be at least 1.
    const int settleCount = std::clamp(static_cast<int>(0.05 * rate), 1, count);
    const double erb = 24.7 * (4.37 * frequency / 1000.0 + 1.0);
    // The pole radius of a one-pole band: dividing by a larger narrower shrinks the bandwidth and
    // moves the pole towards 1, so the band responds more slowly.
    const double pole = std::exp(-twoPi * erb / (0.982 * narrower) / rate);

    std::vector<double> readings(static_cast<std::size_t>(count));
    int onsets = 0;
    // The onset depends on the phase at which the tone starts, so it is measured from a sine and
    // from a cosine start and averaged.
    for (const bool sine : {false, true})
    {
        // Without this the second run would start with the levels and phase left by the first, and
        // its onset would come too early.
        KeyModel::clear(tracker);
        for (int i = 0; i < count; ++i)
        {
            const double angle = twoPi * frequency * i / rate;
            KeyModel::runTone(tracker, coefficients, sine ? std::sin(angle) : std::cos(angle));
            // How far the tracked frequency is off the tone, as an angle per sample. While the
            // tracker is still finding the tone this is large and holds the reading down.
            const double theta = twoPi * (frequency - KeyModel::frequency(tracker, rate)) / rate;
            // The gain of the one-pole band at that offset, scaled to 1 for theta 0, where the
            // hypot is just 1 - pole.
            const double g =
                (1.0 - pole) / std::hypot(1.0 - pole * std::cos(theta), pole * std::sin(theta));
            const double v = g * g;
            // The tracker's RMS level times the fourth power of g, as four equal stages in a row
            // would weigh it. The max keeps the root from giving NaN if the sum falls a hair below
            // zero.
            readings[static_cast<std::size_t>(i)] =
                std::sqrt(std::max(tracker.powerSum, 0.0) / levelLength) * v * v;
        }
        double settled = 0.0;
        for (int i = count - settleCount; i < count; ++i)
            settled += readings[static_cast<std::size_t>(i)];
        settled /= settleCount;
        // Count stands for "not found yet", which also ends the search at the first reading that
        // reaches a tenth of the settled level.
        int onset = count;
        for (int i = 0; i < count && onset == count; ++i)
            if (readings[static_cast<std::size_t>(i)] >= 0.1 * settled)
                onset = i;
        onsets += onset;
    }
    // Integer division drops the half: onsets of 101 and 104 give 102.
    return onsets / 2;
}

// Feeds a tone of amplitude 1 at the band's own frequency through the analytic pair and the band
// detector, and returns the sample at which the smoothed magnitude reaches 0.1, averaged over a
// sine and a cosine start. The threshold is absolute, whereas plainToneLag measures against the
// settled level.
int plainPreciseLag(double frequency, double rate, double narrowing)
{
    // Keeps the band below half the rate. The test case of 30000 Hz at 48000 Hz runs at 23520 Hz
    // here, and the tone fed in follows the capped frequency too.
    const double fc = std::min(frequency, 0.49 * rate);
    const double d = std::exp(-twoPi * detail::erb(fc) / (0.982 * narrowing) / rate);
    const double omega = twoPi * fc / rate;
    // The last two values are the real and imaginary parts of a pole of radius d at angle omega;
    // the first, 1 - d, offsets the gain such a pole has at its own frequency.
    const MainEngine::PreciseBand band{1.0 - d, d * std::cos(omega), d * std::sin(omega)};
    const auto coefficients = MainEngine::analyticPairOf(rate);
    // The step of a 1 ms exponential rise, about 0.0206 for each sample at 48000 Hz.
    const double rise = 1.0 - std::exp(-1.0 / (0.001 * rate));
    // Ten seconds of samples. A start that never reaches the threshold counts as this many.
    const long limit = static_cast<long>(10.0 * rate);
    long onsets = 0;
    for (const bool sine : {false, true})
    {
        // Declared inside the loop so that the cosine start does not inherit filter state from the
        // sine start.
        MainEngine::AnalyticState front;
        MainEngine::PreciseStages stages;
        double level = 0.0;
        long onset = limit;
        for (long n = 0; n < limit && onset == limit; ++n)
        {
            const double phase = omega * static_cast<double>(n);
            double im = 0.0;
            const double re = MainEngine::analytic(coefficients, front,
                                                   sine ? std::sin(phase) : std::cos(phase), im);
            const double m = detail::bandMagnitude(band, stages, re, im);
            // The level only climbs, so ripple in the magnitude cannot pull it back down before it
            // reaches the threshold.
            if (m > level)
                level += (m - level) * rise;
            if (level >= 0.1)
                onset = n;
        }
        onsets += onset;
    }
    return static_cast<int>(onsets / 2);
}

// Sharing between instances -----------------------------------------------------------------

TEST(PreparationSharing, ASecondEngineAtARateGetsWhatTheFirstOneGot)
{
    struct Case
    {
        double rate;
        bool hd;
    };
    for (const Case c : {Case{44100.0, false}, Case{96000.0, true}})
    {
        SCOPED_TRACE(std::to_string(c.rate) + (c.hd ? " Hz HD" : " Hz Normal"));
        const auto first = preparedAt(c.rate, c.hd);
        const auto second = preparedAt(c.rate, c.hd);
        expectSamePreparation(preparationOf(*first), preparationOf(*second));

        // One set of tables serves both, and each holds the chain of its own quality alone,
        // whose design they share.
        EXPECT_EQ(first->tables.get(), second->tables.get());
        // Compares the pointers, not the lists, so equal but separate copies would fail.
        EXPECT_EQ(first->spreads, second->spreads);
        EXPECT_TRUE(first->chain().inverseRows.sharedWith(second->chain().inverseRows));
        EXPECT_TRUE(first->chain().exactSpreads.sharedWith(second->chain().exactSpreads));
        EXPECT_TRUE((c.hd ? first->normalChain : first->hdChain).bells.empty());

        // What was shared is what designing the chain afresh gives.
        BellChain designed;
        // These arguments must follow the ones preparation uses for each quality; when a chain's
        // design changes there, this copy has to change with it.
        if (c.hd)
            designed.design(c.rate, bandPlan(c.rate, true), 21.6, 72, topFrequency, 36, 12);
        else
            designed.design(c.rate, bandPlan(c.rate, false), 7.2, 24, topFrequency, 18, 8);
        expectSameChain(first->chain(), designed, "chain");

        // Each instance orders and runs its own copy.
        std::vector<double> cuts(second->bandCount, 12.0);
        second->chain().setOrder(0, cuts.data(), 64);
        double left = 1.0, right = 1.0;
        second->chain().process(left, right);
        // Shows that the order and the processed sample really changed the second chain. If it
        // were still at rest, the comparison below would hold without proving that the running
        // state is separate.
        EXPECT_FALSE(second->chain().resting[0]);
        expectSameChain(first->chain(), designed, "chain after the other ordered");
    }
}

TEST(PreparationSharing, EnginesAtDifferentRatesKeepTheirOwnTables)
{
    const auto at44 = preparedAt(44100.0, false);
    // Taken before the 48000 Hz engine exists, so the last comparison of this test shows that
    // preparing the other engine changed nothing in this one.
    const Preparation before = preparationOf(*at44);
    const auto at48 = preparedAt(48000.0, false);

    EXPECT_NE(at44->tables.get(), at48->tables.get());
    EXPECT_EQ(at44->chain().rate, 44100.0);
    EXPECT_EQ(at48->chain().rate, 48000.0);
    // Both engines are Normal, yet the shared tables carry the HD design as well, at the rate of
    // their own set.
    EXPECT_EQ(at44->tables->hdChain.rate, 44100.0);
    EXPECT_EQ(at48->tables->hdChain.rate, 48000.0);
    // One entry more than the 123 bands at 44100 Hz, just as 125 goes with 124 bands at 48000 Hz.
    // These counts follow from the band plan and change with it.
    EXPECT_EQ(at44->spreads->start.size(), 124u);
    EXPECT_EQ(at48->spreads->start.size(), 125u);
    EXPECT_EQ(at44->preciseLags[0].size(), 123u);
    EXPECT_EQ(at48->preciseLags[0].size(), 124u);
    // Lags are counted in samples, so a table taken from the wrong rate would show up here.
    EXPECT_NE(at44->preciseLags[0][0], at48->preciseLags[0][0]);
    EXPECT_NE(at44->keyLags[1][0], at48->keyLags[1][0]);
    EXPECT_NE(at44->normalChain.tangents[0], at48->normalChain.tangents[0]);
    EXPECT_FALSE(at44->chain().tangents.sharedWith(at48->chain().tangents));
    expectSamePreparation(before, preparationOf(*at44));
}

TEST(PreparationSharing, ReturningToARateRestoresItsPreparation)
{
    const auto moved = preparedAt(44100.0, false);
    const Preparation first = preparationOf(*moved);

    // Changes rate and quality in one call, so anything left over from the Normal preparation at
    // 44100 Hz would show against a new engine.
    moved->prepare(88200.0, true);
    expectSamePreparation(preparationOf(*moved), preparationOf(*preparedAt(88200.0, true)));
    EXPECT_EQ(moved->bandCount, 370u);

    moved->prepare(44100.0, false);
    expectSamePreparation(preparationOf(*moved), first);
    EXPECT_EQ(moved->bandCount, 123u);
    // The snapshot holds the alignments of both qualities but not the one in force, nor the band
    // count, so these two are checked on the engine itself.
    EXPECT_EQ(moved->alignment, 848);
}

TEST(PreparationSharing, EnginesPreparedTogetherAtANewRateAgree)
{
    // A rate no other test prepares, so that both threads find it new.
    constexpr double rate = 37800.0;
    MainEngine a;
    MainEngine b;
    std::atomic<int> ready{0};
    // A meeting point for exactly two threads: each reports in and waits for the other, so that
    // both calls to prepare start as nearly together as possible. If one side never called it, the
    // other would wait forever.
    const auto startTogether = [&ready]
    {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
    };
    std::thread other(
        [&]
        {
            startTogether();
            b.prepare(rate, true);
        });
    startTogether();
    a.prepare(rate, false);
    // The join makes what the other thread wrote to b visible here; nothing may read b before it.
    other.join();

    EXPECT_EQ(a.tables.get(), b.tables.get());
    const Preparation fromA = preparationOf(a);
    // One engine is Normal and the other HD, so this compares only the tables common to both. The
    // next two lines check each chain against an engine of its own quality.
    expectSamePreparation(fromA, preparationOf(b));
    expectSamePreparation(fromA, preparationOf(*preparedAt(rate, false)));
    expectSamePreparation(preparationOf(b), preparationOf(*preparedAt(rate, true)));
}

// The tables against their own definitions ----------------------------------------------------

TEST(PreparationTables, EveryBandGetsWhatItsOwnComputationGives)
{
    // Each band on its own, without the sharing between qualities and octaves.
    constexpr double rate = 32000.0;
    const auto e = preparedAt(rate, false);
    for (std::size_t q = 0; q < 2; ++q)
    {
        const bool hd = q == 1;
        const std::vector<double> plan = bandPlan(rate, hd);
        ASSERT_EQ(e->preciseLags[q].size(), plan.size());
        for (std::size_t k = 0; k < plan.size(); ++k)
        {
            SCOPED_TRACE((hd ? "HD band " : "Normal band ") + std::to_string(k));
            // Precise lags are sampled at bands 0, 5, 10 and so on, while the key lags and
            // narrowers below are checked at every band.
            if (k % 5 == 0)
            {
                EXPECT_EQ(e->preciseLags[q][k],
                          MainEngine::preciseLag(plan[k], rate, hd ? 2.0 : 1.0));
            }
            if (plan[k] >= 600.0)
            {
                EXPECT_EQ(e->keyLags[q][k], 0);
                EXPECT_EQ(e->narrowers[q][k], KeyModel::narrowerAt(plan[k], hd));
                continue;
            }
            // The fit for each band is given the precise lag of band 0, so an error in that one
            // entry would spread through the whole key table. Band 0 is among the bands checked
            // above.
            const auto fitted = KeyModel::fittedNarrower(plan[k], rate, hd, e->preciseLags[q][0]);
            EXPECT_EQ(e->narrowers[q][k], fitted.first);
            EXPECT_EQ(e->keyLags[q][k], fitted.second);
        }
        EXPECT_EQ(e->qualityPlainAlignment[q], MainEngine::alignmentAt(rate, false, hd));
        EXPECT_EQ(e->qualityMarginAlignment[q], MainEngine::alignmentAt(rate, true, hd));
    }
}

TEST(PreparationTables, LagSimulationsMatchTheirPlainForms)
{
    struct ToneCase
    {
        double frequency;
        double rate;
        double narrower;
    };
    // Frequencies below 600 Hz, the range in which preparation simulates tone lags, at rates from
    // 8000 to 96000 Hz.
    const ToneCase tones[] = {
        {16.351597831287414, 44100.0, 8.0},
        {61.7, 48000.0, 5.25},
        {250.0, 22050.0, 4.0},
        {599.0, 96000.0, 6.5},
        {100.0, 8000.0, 8.0},
    };
    for (const ToneCase& c : tones)
        EXPECT_EQ(KeyModel::toneLag(c.frequency, c.rate, c.narrower),
                  plainToneLag(c.frequency, c.rate, c.narrower))
            << c.frequency << " Hz at " << c.rate << " Hz, narrower " << c.narrower;

    // Following each octave of a chain in turn reuses the previous input.
    KeyModel::ToneOnset onset(44100.0);
    // Four octaves in turn, then 330 Hz, which is 1.5 times the last and so cannot take its input
    // from an octave below.
    for (const double frequency : {27.5, 55.0, 110.0, 220.0, 330.0})
    {
        onset.follow(frequency);
        // Asks twice after one follow, so a lag call that disturbed the stored input would fail at
        // the second narrower.
        for (const double narrower : {8.0, 4.5})
            EXPECT_EQ(onset.lag(narrower), plainToneLag(frequency, 44100.0, narrower))
                << frequency << " Hz, narrower " << narrower;
    }

    struct BandCase
    {
        double frequency;
        double rate;
        double narrowing;
    };
    // The last case lies above half its rate and exercises the frequency cap.
    const BandCase bands[] = {
        {16.351597831287414, 44100.0, 2.0}, {440.0, 48000.0, 1.0},   {5000.0, 88200.0, 2.0},
        {19912.12695821318, 44100.0, 1.0},  {30000.0, 48000.0, 1.0},
    };
    for (const BandCase& c : bands)
        EXPECT_EQ(MainEngine::preciseLag(c.frequency, c.rate, c.narrowing),
                  plainPreciseLag(c.frequency, c.rate, c.narrowing))
            << c.frequency << " Hz at " << c.rate << " Hz, narrowing " << c.narrowing;
}

TEST(PreparationTables, TheCommonRatesAreBuiltInWithWhatTheirComputationGives)
{
    const auto built = builtRateLags();
    ASSERT_EQ(built.size(), commonRates.size());
    for (std::size_t r = 0; r < commonRates.size(); ++r)
    {
        const double rate = commonRates[r];
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        ASSERT_EQ(built[r].rate, rate);
        // Simulated afresh, then held against both the built-in tables and what a prepared engine
        // ends up with. A change to the lag computation fails here until the built-in tables are
        // brought up to date.
        const RateLags computed = computeRateLags(rate);
        const auto engine = preparedAt(rate, false);
        for (std::size_t q = 0; q < 2; ++q)
        {
            const std::string quality = q == 0 ? "Normal" : "HD";
            // The parentheses matter: with braces, std::vector would hold the two iterators
            // instead of the elements between them.
            const auto copy = [](auto span) { return std::vector(span.begin(), span.end()); };
            expectSameBits(copy(built[r].preciseLags[q]), computed.preciseLags[q],
                           quality + " precise lags");
            expectSameBits(copy(built[r].keyLags[q]), computed.keyLags[q], quality + " key lags");
            expectSameBits(copy(built[r].narrowers[q]), computed.narrowers[q],
                           quality + " narrowers");
            expectSameBits(engine->preciseLags[q], computed.preciseLags[q],
                           quality + " prepared precise lags");
            expectSameBits(engine->keyLags[q], computed.keyLags[q], quality + " prepared key lags");
            expectSameBits(engine->narrowers[q], computed.narrowers[q],
                           quality + " prepared narrowers");
        }
    }
}

TEST(PreparationTables, PreparingStartsNoThread)
{
#if !defined(VANTREL_THREADS_COUNTED)
    GTEST_SKIP() << "threads are counted through the dynamic linker of Linux, without a sanitizer";
#else
    const long unstarted = threadsStarted.load();
    // Starts one thread on purpose; if the count does not rise by exactly one, the zeros expected
    // below would mean nothing.
    std::thread([] {}).join();
    ASSERT_EQ(threadsStarted.load() - unstarted, 1) << "the count misses threads";

    // A common rate takes the built tables, an uncommon one simulates them; neither may hand
    // work to threads of its own.
    for (const double rate : {48000.0, 41000.0})
    {
        // Read before the engine is constructed, so a thread started by the constructor would
        // count too.
        const long before = threadsStarted.load();
        MainEngine engine;
        engine.prepare(rate, true);
        engine.prepare(rate, false);
        EXPECT_EQ(threadsStarted.load() - before, 0) << rate << " Hz";
    }
#endif
}

} // namespace
} // namespace brisoll::vantrel::enginetest
