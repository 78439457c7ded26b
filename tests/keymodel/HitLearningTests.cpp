#include "KeyModelHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brisoll::vantrel::testing
{
namespace
{

constexpr double rate = 44100.0;
constexpr long spacing = 22050; // 0.5 s
constexpr long first = 2000;

long kickAt(int n)
{
    return first + n * spacing;
}

/** A run whose key model has learned the kick from three kicks 0.5 s apart. */
HitRun learnedRun(const Signal& kick)
{
    HitRun run(rate);
    for (int n = 0; n < 3; ++n)
    {
        run.add(kickAt(n), 1.0, kick);
    }
    run.runTo(kickAt(3) - 100);
    return run;
}

/** A short tone burst of a few partials, a sound that is not the kick. */
Signal burst(std::vector<double> partials, double decay)
{
    return [=](long i)
    {
        if (i < 0 || i > 15000)
        {
            return 0.0;
        }
        const double t = static_cast<double>(i) / rate;
        double x = 0.0;
        for (const double f : partials)
        {
            x += std::sin(twoPi * f * t);
        }
        return 0.8 * std::exp(-t / decay) * x / static_cast<double>(partials.size());
    };
}

TEST(HitLearning, ThreeIdenticalKicksAreLearnedAtTheThirdsCountingAndThenRecognised)
{
    const Signal kick = kickShape(rate);
    HitRun run(rate);
    for (int n = 0; n < 7; ++n)
    {
        run.add(kickAt(n), 1.0, kick);
    }
    // Nothing is learned before the third kick's head has been heard (15 ms).
    run.runTo(kickAt(2) + 600);
    EXPECT_FALSE(run.model.hasHit);
    EXPECT_EQ(run.model.hitVersion, 0);
    run.runTo(kickAt(2) + 700);
    ASSERT_TRUE(run.model.hasHit);
    EXPECT_EQ(run.model.hitVersion, 1);
    EXPECT_EQ(run.model.hitLength, run.model.maxHitLength);

    run.runTo(kickAt(7));
    EXPECT_EQ(run.model.hitVersion, 1);
    // The third kick and every later one, at gain 1 and all at the same point of the kick.
    ASSERT_EQ(run.recognised.size(), 5u);
    const long offset = static_cast<long>(run.recognised[0].start) - kickAt(2);
    EXPECT_GE(offset, 0);
    EXPECT_LT(offset, 30);
    for (std::size_t i = 0; i < run.recognised.size(); ++i)
    {
        EXPECT_EQ(run.recognised[i].start, kickAt(static_cast<int>(i) + 2) + offset) << i;
        EXPECT_NEAR(run.recognised[i].amplitude, 1.0, 1e-6) << i;
    }
    // The learned hit is the kick from its onset on.
    for (long k = 0; k < 10000; ++k)
    {
        ASSERT_NEAR(run.model.learnedHit[static_cast<std::size_t>(k)], kick(offset + k), 1e-9) << k;
    }
}

TEST(HitLearning, EachKickIsReplayedOnTheOtherDetectorInStepWithTheKey)
{
    HitRun run = learnedRun(kickShape(rate));
    for (int n = 3; n < 6; ++n)
    {
        run.add(kickAt(n), 1.0, kickShape(rate));
    }
    int previous = -1;
    for (int n = 3; n < 6; ++n)
    {
        // Follow the replay started at this kick's onset until it runs one sample per sample.
        run.runTo(kickAt(n) - 10);
        int detector = -1;
        std::int64_t fed = 0;
        std::int64_t replayStart = 0;
        long caughtUp = -1;
        for (long t = kickAt(n) - 10; t < kickAt(n) + 2000; ++t)
        {
            run.runTo(t + 1);
            for (int d = 0; d < 2; ++d)
            {
                const KeyModel::Feed& f = run.feeds[static_cast<std::size_t>(d)];
                if (f.restart && f.samples > 0)
                {
                    detector = d;
                    fed = 0;
                    replayStart = t - f.lag - f.samples + 1;
                }
            }
            if (detector < 0)
            {
                continue;
            }
            const KeyModel::Feed& f = run.feeds[static_cast<std::size_t>(detector)];
            ASSERT_EQ(f.from, fed) << "sample " << t;
            ASSERT_EQ(f.length, static_cast<std::int64_t>(run.model.hitLength));
            // Sample j of the burst belongs lag + (samples - 1 - j) samples back.
            ASSERT_EQ(t - f.lag - (fed + f.samples - 1), replayStart) << "sample " << t;
            fed += f.samples;
            if (caughtUp < 0 && f.lag == 0)
            {
                caughtUp = t;
            }
        }
        SCOPED_TRACE(n);
        ASSERT_GE(detector, 0);
        EXPECT_NE(detector, previous);
        previous = detector;
        EXPECT_LE(std::abs(replayStart - kickAt(n)), 30);
        // Caught up before the decision on the onset (15.7 ms after it).
        ASSERT_GE(caughtUp, 0);
        EXPECT_LT(caughtUp, replayStart + 694);
    }
}

TEST(HitLearning, LouderAndSofterCopiesAreAcceptedWithinAFactorOfFour)
{
    struct Case
    {
        double gain;
        bool accepted;
    };
    const Case cases[] = {{2.0, true},  {0.5, true},   {3.5, true},  {0.3, true},
                          {4.0, false}, {0.25, false}, {6.0, false}, {0.2, false}};
    for (const Case c : cases)
    {
        SCOPED_TRACE(c.gain);
        HitRun run = learnedRun(kickShape(rate));
        run.add(kickAt(3), c.gain, kickShape(rate));
        run.runTo(kickAt(3) + 3000);
        const auto found = run.recognisedNear(kickAt(3), 40);
        EXPECT_TRUE(run.model.hasHit); // one miss does not forget
        if (c.accepted)
        {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_NEAR(found[0].amplitude, c.gain, 0.001 * c.gain);
        }
        else
        {
            EXPECT_TRUE(found.empty());
        }
    }
}

TEST(HitLearning, FourOtherSoundsInARowForgetTheHitAndLearningStartsAtTheFourth)
{
    HitRun run = learnedRun(kickShape(rate));
    const Signal others[] = {burst({300.0}, 0.05), burst({200.0, 330.0}, 0.08),
                             burst({90.0, 180.0, 270.0}, 0.1)};
    const Signal fourth = burst({140.0, 210.0}, 0.06);
    for (int n = 0; n < 3; ++n)
    {
        run.add(kickAt(3 + n), 1.0, others[n]);
    }
    for (int n = 0; n < 3; ++n)
    {
        run.add(kickAt(6 + n), 1.0, fourth);
    }
    run.runTo(kickAt(6) - 100);
    EXPECT_TRUE(run.model.hasHit); // three misses keep it
    EXPECT_EQ(run.model.hitVersion, 1);
    run.runTo(kickAt(7) - 100);
    EXPECT_FALSE(run.model.hasHit);
    EXPECT_EQ(run.model.hitVersion, 2);
    // The fourth sound opened a piece, so its third occurrence teaches it.
    run.runTo(kickAt(8) + 700);
    ASSERT_TRUE(run.model.hasHit);
    EXPECT_EQ(run.model.hitVersion, 3);
    const long offset = static_cast<long>(run.recognised.back().start) - kickAt(8);
    EXPECT_LT(std::abs(offset), 30);
    for (long k = 0; k < 2000; ++k)
    {
        ASSERT_NEAR(run.model.learnedHit[static_cast<std::size_t>(k)], fourth(offset + k), 1e-9);
    }
}

TEST(HitLearning, QuietOnsetsAreNotCounted)
{
    const Signal kick = kickShape(rate);
    {
        // Below 0.001 RMS nothing is learned from them.
        HitRun run(rate);
        for (int n = 0; n < 5; ++n)
        {
            run.add(kickAt(n), 0.0005, kick);
        }
        run.runTo(kickAt(5));
        EXPECT_FALSE(run.model.hasHit);
        EXPECT_EQ(run.model.hitVersion, 0);
    }
    struct Case
    {
        double gain;
        bool kept; ///< five such kicks leave the hit in place
    };
    // 26 dB under the learned head they are passed over; 16 dB under, each is a miss.
    for (const Case c : {Case{0.05, true}, Case{0.15, false}})
    {
        SCOPED_TRACE(c.gain);
        HitRun run = learnedRun(kick);
        for (int n = 3; n < 8; ++n)
        {
            run.add(kickAt(n), c.gain, kick);
        }
        run.runTo(kickAt(8));
        EXPECT_EQ(run.model.hasHit, c.kept);
        EXPECT_EQ(run.recognised.size(), 1u); // only the third kick of the learning
    }
}

TEST(HitLearning, KicksFallingInPitchAndSteadyTonesAreRegular)
{
    const Signal rising = [](long i)
    {
        const double t = static_cast<double>(i) / rate;
        return std::exp(-t / 0.1) * std::sin(twoPi * (60.0 * t + 800.0 * t * t));
    };
    struct Case
    {
        const char* name;
        Signal shape;
        bool irregular;
    };
    const Case cases[] = {
        {"falling kick", kickShape(rate), false},
        {"steady tone", burst({250.0}, 0.1), false},
        {"wandering pitch", wanderingTone(rate), true},
        {"rising pitch", rising, true},
    };
    for (const auto& c : cases)
    {
        HitRun run(rate);
        const auto samples = samplesOf(c.shape, 12000);
        run.model.restore(samples.data(), samples.size());
        run.runTo(540);
        EXPECT_FALSE(run.model.hitAnalysed()) << c.name; // spread over 552 samples
        run.runTo(560);
        ASSERT_TRUE(run.model.hitAnalysed()) << c.name;
        EXPECT_EQ(run.model.hitIrregular(), c.irregular) << c.name;
    }
}

TEST(HitLearning, AHitOnTheTailOfAnotherIsJudgedByItsFidelityInBothQualities)
{
    // The fidelity compares the key with the hit at the sample behind the readings, the
    // engine's alignment back: HD's is the longer, and the key's history must reach it too.
    for (const double sampleRate : {44100.0, 48000.0, 96000.0})
    {
        for (const bool hd : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << sampleRate << (hd ? " Hz, HD" : " Hz, Normal"));
            const int alignment = engineAlignment(sampleRate, hd);
            HitRun run(sampleRate, hd, alignment);
            const Signal kick = kickShape(sampleRate, 0.03);
            const auto saved = samplesOf(kick, static_cast<std::size_t>(0.3 * sampleRate));
            run.model.restore(saved.data(), saved.size());
            // The third kick lands 0.15 s into the second, whose 0.3 s the hit spans.
            const auto at = [&](double seconds) { return std::lround(seconds * sampleRate); };
            const long third = at(0.75);
            for (const long start : {at(0.1), at(0.6), third})
            {
                run.add(start, 1.0, kick);
            }
            double fidelity = 0.0;
            for (long end = 64; end < third + at(0.1) + alignment; end += 64)
            {
                run.runTo(end);
                const long behind = end - 1 - alignment;
                if (behind >= third && behind < third + at(0.1))
                {
                    fidelity = std::max(fidelity, run.model.readingsFidelity());
                }
            }
            ASSERT_EQ(run.recognisedNear(third, 5).size(), 1u);
            EXPECT_GT(fidelity, 0.9);
        }
    }
}

TEST(HitLearning, RestoreAndPrepareHandOverTheHitTheKeyIsJudgedBy)
{
    const Signal kick = kickShape(rate);
    const Signal other = burst({240.0, 360.0}, 0.05);
    HitRun run = learnedRun(kick);
    const int learned = run.model.hitVersion;

    // A restored hit replaces the learned one at once.
    const auto saved = samplesOf(other, 15000);
    run.model.restore(saved.data(), saved.size());
    EXPECT_EQ(run.model.hitVersion, learned + 1);
    run.add(kickAt(3), 1.0, other);
    run.add(kickAt(4), 1.0, kick);
    run.runTo(kickAt(5));
    EXPECT_EQ(run.recognisedNear(kickAt(3), 5).size(), 1u);
    EXPECT_TRUE(run.recognisedNear(kickAt(4), 40).empty());

    // The same rate keeps it (analysed again for the new layout), another rate drops it.
    run.model.prepare(rate, bandPlan(rate, true), true, 1370, {}, {});
    EXPECT_TRUE(run.model.hasHit);
    EXPECT_EQ(run.model.hitVersion, learned + 2);
    EXPECT_EQ(run.model.learnedHit[500], static_cast<double>(saved[500]));
    run.model.prepare(48000.0, bandPlan(48000.0, false), false, 912, {}, {});
    EXPECT_FALSE(run.model.hasHit);
    EXPECT_EQ(run.model.recognisedHits(), 0u);
}

} // namespace
} // namespace brisoll::vantrel::testing
