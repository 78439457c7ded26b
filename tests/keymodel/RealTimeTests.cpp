/*
 * Runs the linear routines, the key model and the whole engine between two readings of an
 * allocation counter and demands that the readings agree. Models, engines, signals and buffers are
 * built before the first reading, because the counter also sees what the test itself allocates.
 * Where the work depends on a hit being learned or repeated, further checks after the second
 * reading show that those paths were really taken.
 */
#include "KeyModelHarness.h"
#include "engine/MainEngine.h"
#include "keymodel/Linear.h"

#include <gtest/gtest.h>

#include "../common/AllocationCounter.h"

namespace brisoll::vantrel::testing
{
namespace
{

/** Allocations counted so far in this program. */
long counted()
{
    // The total includes setup and the test framework, so just the difference between two readings
    // means anything.
    return allocationCount();
}

TEST(KeyModelRealTime, LinearRoutinesAllocateNothing)
{
    // Without a working counter the difference would be zero whatever the code did, so the test is
    // skipped rather than passed.
    if (!testing::newAllocationsCounted)
        GTEST_SKIP() << testing::allocationsUncounted;
    // Fixed arrays for 12 × 12 matrices need no heap, so the test's own storage cannot disturb the
    // count.
    std::array<std::complex<double>, 144> a{};
    std::array<std::complex<double>, 144> b{};
    std::array<std::complex<double>, 144> vectors{};
    std::array<std::complex<double>, 12> values{};
    std::array<double, 12> real{};
    // The routines work in place, so each call gets fresh input. The refill runs inside the
    // counted span and therefore must not allocate either.
    auto fill = [&]
    {
        for (std::size_t i = 0; i < 144; ++i)
        {
            a[i] = {std::sin(1.0 + static_cast<double>(i)), std::cos(2.0 * static_cast<double>(i))};
            b[i] = {static_cast<double>(i % 7), 1.0};
        }
    };
    const long before = counted();
    fill();
    linear::orthonormalise(a.data(), 12, 12, 1e-9);
    fill();
    linear::solve(a.data(), b.data(), 12, 12);
    fill();
    linear::eigenvalues(a.data(), 12, values.data());
    fill();
    for (std::size_t i = 0; i < 12; ++i)
    {
        // hermitianEigen needs a Hermitian input: the upper triangle is mirrored into the lower
        // one, and index i * 13, which is i * 12 + i, makes the diagonal real.
        for (std::size_t j = 0; j < i; ++j)
        {
            a[i * 12 + j] = std::conj(a[j * 12 + i]);
        }
        a[i * 13] = a[i * 13].real();
    }
    linear::hermitianEigen(a.data(), 12, real.data(), vectors.data());
    EXPECT_EQ(counted() - before, 0);
}

TEST(KeyModelRealTime, HitLearningRepeatsAndSeveralTonesAllocateNothing)
{
    if (!testing::newAllocationsCounted)
        GTEST_SKIP() << testing::allocationsUncounted;
    // Kicks that are learned, recognised and repeated without onsets, over a chord that the
    // several-tones fit reads, with replay readings handed to combine.
    const Signal kick = kickShape(44100.0, 0.02, 0.5);
    const Signal chord = [](long i)
    {
        const double t = static_cast<double>(i) / 44100.0;
        return 0.05 * std::sin(twoPi * 98.0 * t) + 0.05 * std::sin(twoPi * 131.0 * t);
    };
    // Single kicks to learn from, then pairs 30 ms apart whose second makes no onset.
    std::vector<double> key(6 * 11025);
    for (std::size_t i = 0; i < key.size(); ++i)
    {
        const auto n = static_cast<long>(i);
        // A kick starts every 11025 samples, a quarter of a second. From the middle, 33075, each
        // is followed by another 1323 samples later: three single kicks, then three pairs.
        key[i] = chord(n) + kick(n % 11025) + (i > key.size() / 2 ? kick(n % 11025 - 1323) : 0.0);
    }
    for (const bool hd : {false, true})
    {
        ModelRun run(44100.0, hd, hd ? 1370 : 848);
        std::array<KeyModel::Feed, 3> feeds{};
        std::vector<double> replay(run.readings.size(), -30.0);
        // samplesOf returns a vector, so it has to run before the first reading.
        const std::vector<float> saved = samplesOf(kick, 11000);
        int swaps = 0;
        const long before = counted();
        for (std::size_t i = 0; i < key.size(); ++i)
        {
            if (i == key.size() / 2)
            {
                // Restoring halfway, where the pairs begin, puts a change of hit inside the
                // counted span.
                run.model.restore(saved.data(), saved.size());
            }
            run.model.process(key[i], feeds);
            // A negative detectorSwap means no swap at this sample.
            swaps += run.model.detectorSwap >= 0 ? 1 : 0;
            // True at samples 63, 127 and so on, so readings are combined once after every 64
            // samples.
            if (i % 64 == 63)
            {
                std::fill(run.readings.begin(), run.readings.end(), -20.0);
                run.model.combine(run.readings, {&replay, &replay});
            }
        }
        run.model.skipToNow();
        run.model.forget();
        run.model.reset();
        EXPECT_EQ(counted() - before, 0) << (hd ? "HD" : "Normal");
        // Read after forget and reset, so the version has to survive both. This and the swap count
        // keep the test from passing on a run where nothing was learned or repeated.
        EXPECT_GE(run.model.hitVersion, 2); // learned, then restored
        EXPECT_GT(swaps, 0);                // repeats were confirmed
    }
}

TEST(KeyModelRealTime, EngineWithKeyModelAllocatesNothing)
{
    if (!testing::newAllocationsCounted)
        GTEST_SKIP() << testing::allocationsUncounted;
    const double rate = 44100.0;
    const Signal kick = kickShape(rate, 0.05, 0.5);
    std::vector<double> key(4 * 11025);
    std::vector<double> track(key.size());
    for (std::size_t i = 0; i < key.size(); ++i)
    {
        const auto n = static_cast<long>(i);
        const double t = static_cast<double>(i) / rate;
        // The second kick comes 2000 samples, about 45 ms, after the first.
        key[i] = kick(n % 11025) + kick(n % 11025 - 2000) + 0.1 * std::sin(twoPi * 110.0 * t);
        track[i] = 0.2 * std::sin(twoPi * 97.0 * t) + 0.1 * std::sin(twoPi * 1234.0 * t);
    }
    for (const bool hd : {false, true})
    {
        auto engine = preparedEngine(rate, hd);
        std::vector<MainSettings> records(3);
        for (auto& s : records)
        {
            s.keyModel = true;
            s.threshold = -40.0;
        }
        // The first record keeps the default detection, and the other two vary it together with
        // the margin and the mask, so each switch of settings is counted as well.
        records[1].detect = 1;
        records[1].marginOn = true;
        records[2].detect = 2;
        records[2].mask = true;
        const long before = counted();
        double sum = 0.0;
        // The first record learns the hit from the kicks; the others (HD: one of them) run
        // shorter, replaying it.
        for (std::size_t r = 0; r < (hd ? 2u : records.size()); ++r)
        {
            engine->setSettings(records[r]);
            // One second for the learning record and a quarter for the others, which is one period
            // holding both kicks.
            const std::size_t length = r == 0 ? key.size() : key.size() / 4;
            for (std::size_t i = 0; i < length; ++i)
            {
                double l = 0.0;
                double right = 0.0;
                engine->process(track[i], -track[i], key[i], 0.5 * key[i], l, right);
                // Summing the outputs lets a single check at the end catch a NaN or an infinity
                // from any sample.
                sum += l + right;
            }
            engine->quiet();
            engine->wake();
        }
        EXPECT_EQ(counted() - before, 0) << (hd ? "HD" : "Normal");
        EXPECT_TRUE(std::isfinite(sum));
        // Shows that the hit was learned, so the count covers that work too.
        EXPECT_TRUE(engine->keyModels[0].hasHit);
    }
}

TEST(KeyModelRealTime, AudioPathAllocatesNothingOncePrepared)
{
    if (!testing::newAllocationsCounted)
        GTEST_SKIP() << testing::allocationsUncounted;
    ModelRun run(48000.0, true);
    const std::vector<float> hit(9000, 0.25f);
    // NaN samples make restore deal with unusable input, which must not allocate either.
    const std::vector<float> broken(9000, std::numeric_limits<float>::quiet_NaN());
    const Signal tone = sine(95.0, 0.5, 48000.0);
    std::array<KeyModel::Feed, 3> feeds{};
    std::vector<double> replay(run.readings.size(), -60.0);

    const long before = allocationCount();
    // Later rounds start from a model that was reset, so an allocation made on reuse would show as
    // well.
    for (int round = 0; round < 3; ++round)
    {
        for (int c = 0; c < 200; ++c)
        {
            for (int i = 0; i < 64; ++i)
            {
                // The position runs on across rounds, so the tone continues without a jump. A
                // round holds 200 × 64 = 12800 samples, about 0.27 s at 48000.
                const double x = tone(run.position++);
                run.model.process(x, feeds);
                run.model.processTones(x);
            }
            std::fill(run.readings.begin(), run.readings.end(), -10.0);
            run.model.combine(run.readings, {&replay, &replay});
        }
        run.model.restore(hit.data(), hit.size());
        run.model.skipToNow();
        run.model.restore(broken.data(), broken.size());
        run.model.forget();
        run.model.reset();
    }
    EXPECT_EQ(allocationCount() - before, 0);
}

} // namespace
} // namespace brisoll::vantrel::testing
