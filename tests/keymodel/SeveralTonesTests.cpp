/*
 * Drives the several-tones finder with signals whose content is known and checks its settings, the
 * tones, fits and band powers it reports, and the state it carries between analyses. A
 * SeveralTonesRun takes a signal 64 samples at a time through a tracker, pushes one tracker output
 * per step of samples into the finder and ends the chunk; an analysis falls due once every hop
 * chunks, and its results are read through delayed() or latest(). Tests of accuracy compare with
 * tolerances. Tests of reset, late reading and shared storage run two finders side by side and
 * demand exactly equal results.
 */
#include "KeyModelHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>

namespace brisoll::vantrel::testing
{
namespace
{

const Signal silence = [](long) { return 0.0; };

/** Frequencies in Hz of the last analysis's tones, ascending. */
std::vector<double> toneHz(const SeveralTones::Outputs& found, double rate)
{
    // toneFrequencies holds radians per input sample, so 0.01922 at 48 kHz becomes 0.01922 · 48000
    // / 2π, about 146.8 Hz. Just the first toneCount entries are read, and sorting frees the
    // callers from the order in which the finder lists its tones.
    std::vector<double> hz;
    for (std::size_t k = 0; k < found.toneCount; ++k)
    {
        hz.push_back(found.toneFrequencies[k] * rate / twoPi);
    }
    std::sort(hz.begin(), hz.end());
    return hz;
}

TEST(SeveralTones, SettingsFollowTheRateAndAlignment)
{
    // The step is the decimation in samples, and at these rates it keeps the decimated rate
    // between 2000 and 3000 Hz: 44100 / 16 is 2756, 96000 / 32 and 192000 / 64 are both 3000, and
    // 8000 / 4 is 2000.
    EXPECT_EQ(SeveralTones::stepFor(44100.0), 16);
    EXPECT_EQ(SeveralTones::stepFor(48000.0), 16);
    EXPECT_EQ(SeveralTones::stepFor(96000.0), 32);
    EXPECT_EQ(SeveralTones::stepFor(192000.0), 64);
    EXPECT_EQ(SeveralTones::stepFor(8000.0), 4);
    // The hop counts chunks of 64 samples and keeps analyses some milliseconds apart: 4 chunks at
    // 44.1 kHz are 256 samples or 5.8 ms, 9 at 96 kHz are 576 samples or 6 ms, and a single chunk
    // at 8 kHz is already 8 ms.
    EXPECT_EQ(SeveralTones::hopFor(44100.0), 4);
    EXPECT_EQ(SeveralTones::hopFor(96000.0), 9);
    EXPECT_EQ(SeveralTones::hopFor(8000.0), 1);

    // The window spans twice the alignment, so its centre lines up with the readings.
    SeveralTonesRun run(44100.0, false, 848);
    // An alignment of 848 samples is 53 steps of 16, which gives half; the window is that many
    // decimated samples on either side of a centre one, 2 · 53 + 1 = 107.
    EXPECT_EQ(run.finder.windowLength, 107);
    EXPECT_EQ(run.finder.half, 53);
    EXPECT_EQ(run.finder.order, 54);
    EXPECT_EQ(run.finder.holdOutStart, 36);
    EXPECT_EQ(run.finder.holdOutLength, 35);
    EXPECT_EQ(run.finder.outputDelay, 0);
    EXPECT_EQ(run.finder.bands, 63);
    SeveralTonesRun shortWindow(44100.0, false, 100);
    // By the same sum an alignment of 100 would give 2 · 6 + 1 = 13 samples, so the 27 expected
    // here pins a lower bound on the window length.
    EXPECT_EQ(shortWindow.finder.windowLength, 27);
}

TEST(SeveralTones, SilenceGivesZeroPowersAndNoTrust)
{
    SeveralTonesRun run(44100.0, false, 848);
    for (int c = 0; c < 200; ++c)
    {
        // The comparison is with exactly zero on purpose: a fit formed as a ratio of energies
        // would be 0 / 0 on silence, and a NaN or a tiny residue would both fail here.
        ASSERT_EQ(run.chunk(silence), 0.0) << "chunk " << c;
        ASSERT_EQ(run.finder.delayed().fullFit, 0.0);
        for (std::int64_t k = 0; k < run.finder.bands; ++k)
        {
            ASSERT_EQ(run.finder.delayed().bandPowers[static_cast<std::size_t>(k)], 0.0);
        }
    }
}

TEST(SeveralTones, NothingIsAnalysedBeforeTheWindowHasFilled)
{
    SeveralTonesRun run(44100.0, false, 848);
    const Signal tone = sine(220.0, 0.5, 44100.0);
    // 107 decimated samples take 1712 samples: the analyses of chunks 3, 7 … 23 find nothing,
    // that of chunk 27 has a full window.
    for (int c = 0; c < 27; ++c)
    {
        ASSERT_EQ(run.chunk(tone), 0.0) << "chunk " << c;
    }
    // This call is chunk 27, counted from zero. Each chunk adds 64 / 16 = 4 decimated samples, so
    // the analysis of chunk 23 has 96 of the 107 it needs, while this one has 112.
    EXPECT_GT(run.chunk(tone), 0.9);
}

TEST(SeveralTones, OneSteadySineIsOneToneInItsBand)
{
    for (const bool hd : {false, true})
    {
        SCOPED_TRACE(hd ? "HD" : "Normal");
        const double rate = 44100.0;
        const double amplitude = 0.4;
        SeveralTonesRun run(rate, hd, hd ? 1370 : 848);
        run.runSeconds(sine(220.0, amplitude, rate), 0.3);
        const SeveralTones::Outputs& f = run.finder.latest();

        ASSERT_EQ(f.toneCount, 1u);
        // The tolerance is in radians per sample: 1e-6 at 44.1 kHz is about 0.007 Hz.
        EXPECT_NEAR(f.toneFrequencies[0], twoPi * 220.0 / rate, 1e-6);
        EXPECT_GT(f.crossFit, 0.99);
        EXPECT_GT(f.fullFit, 0.99);

        // The neighbours below are reached by unsigned arithmetic, so the tone must lie at least
        // three bands above the lowest one and three below the highest.
        const std::size_t at = bandNearest(run.bands, 220.0);
        const double expected = 0.49 * amplitude * amplitude;
        EXPECT_NEAR(f.bandPowers[at], expected, 0.01 * expected);
        // Neighbours read the tone through their modelled filters (a power gain of g²).
        for (const std::size_t k : {at - 1, at + 1, at - 3, at + 3})
        {
            // Each neighbour is judged against its own predicted reading, within 2 %, so an error
            // in the modelled filter shows even where the power is small. The gain depends on the
            // band's narrower as well as its frequency, which is why both are passed.
            const double g = KeyModel::narrowGain(run.bands[k], 220.0, rate, run.narrowers[k]);
            EXPECT_NEAR(f.bandPowers[k] / (expected * g * g), 1.0, 0.02) << "band " << k;
            EXPECT_LT(f.bandPowers[k], f.bandPowers[at]);
        }
    }
}

TEST(SeveralTones, TwoSinesASemitoneApartLightBothBands)
{
    const double rate = 48000.0;
    const double low = 146.8323839587038; // D3
    const double high = low * std::pow(2.0, 1.0 / 12.0);
    const Signal lowTone = sine(low, 0.3, rate);
    const Signal both = [&](long i)
    { return lowTone(i) + 0.3 * std::cos(twoPi * high * static_cast<double>(i) / rate + 1.0); };
    // Together from the start, and with the second joining once the subspace has settled on
    // the first alone (it enters through the re-seeded directions).
    const Signal joining = [&](long i) { return i < 24000 ? lowTone(i) : both(i); };
    // The joining signal brings in the second tone at sample 24000, half a second in; the run
    // lasts 0.8 s, so 0.3 s remain for the finder to pick it up before the results are read.
    for (const Signal* signal : {&both, &joining})
    {
        SCOPED_TRACE(signal == &both ? "together" : "joining");
        SeveralTonesRun run(rate, false, 912);
        run.runSeconds(*signal, 0.8);
        const SeveralTones::Outputs& f = run.finder.latest();
        const auto hz = toneHz(f, rate);
        // The tracker's analytic signal is not perfectly one-sided: for two tones this close
        // in so short a window that shows as a few hundredths of a hertz.
        ASSERT_EQ(hz.size(), 2u);
        EXPECT_NEAR(hz[0], low, 0.1);
        EXPECT_NEAR(hz[1], high, 0.1);
        EXPECT_GT(f.crossFit, 0.99);

        const double expected = 0.49 * 0.3 * 0.3;
        const std::size_t a = bandNearest(run.bands, low);
        const std::size_t b = bandNearest(run.bands, high);
        // The next checks rely on the bands being a semitone apart, so that the two notes fall in
        // adjacent bands and a - 2 and b + 2 lie two semitones outside the pair.
        ASSERT_EQ(b, a + 1);
        for (const std::size_t k : {a, b})
        {
            // Each of the two bands also reads some of the other tone through its filter, so the
            // tolerance is wide: 1.5 dB either way allows 0.031 to 0.062 around the expected
            // 0.0441.
            EXPECT_NEAR(10.0 * std::log10(f.bandPowers[k] / expected), 0.0, 1.5) << "band " << k;
        }
        // Two semitones beyond either note the bands hold little.
        EXPECT_LT(f.bandPowers[a - 2], 0.01 * expected);
        EXPECT_LT(f.bandPowers[b + 2], 0.01 * expected);
    }
}

TEST(SeveralTones, NoiseIsNotTrusted)
{
    SeveralTonesRun run(44100.0, false, 848);
    std::mt19937 generator(3);
    std::normal_distribution<double> noise(0.0, 0.3);
    // The signal ignores its index and draws a fresh value on each call, so it cannot be replayed
    // for a second run; the fixed seed makes the whole sequence repeatable.
    const Signal signal = [&](long) { return noise(generator); };
    run.runSeconds(signal, 0.1);
    // Low-passed noise is now and then predictable over a few milliseconds, but seldom.
    double sum = 0.0;
    const int chunks = 2000;
    for (int c = 0; c < chunks; ++c)
    {
        sum += run.chunk(signal);
        for (std::int64_t k = 0; k < run.finder.bands; ++k)
        {
            ASSERT_TRUE(std::isfinite(run.finder.latest().bandPowers[static_cast<std::size_t>(k)]));
        }
    }
    // The bound is on the mean over 2000 chunks, about 2.9 s, so single chunks may score high
    // without failing the test.
    EXPECT_LT(sum / chunks, 0.05);
}

TEST(SeveralTones, AtTheEnginesAlignmentColouredNoiseIsNotTrustedWhileNotesAre)
{
    // The engine prepares the finder with its own alignment, whose window in Normal (95
    // decimated samples at 44.1 kHz) is short enough for damped roots to fit coloured noise.
    struct Case
    {
        const char* name;
        std::function<Signal(double rate)> signal;
        double least; ///< bounds on the mean trust
        double most;
    };
    const auto noiseOf = [](Colour colour)
    {
        // The colour is captured by value because the returned function outlives this call. The
        // noise is made once the rate is known, and the shared pointer keeps its samples alive for
        // as long as the looped signal uses them.
        return [colour](double rate)
        {
            return looped(std::make_shared<const std::vector<double>>(
                colouredNoise(colour, rate, 2.0, 0.2, 5)));
        };
    };
    // Noise is bounded from above and notes from below. The moving line gets a looser floor than
    // the held note and the chord, since its notes change during the run.
    const Case cases[] = {
        {"pink noise", noiseOf(Colour::pink), 0.0, 0.25},
        {"brown noise", noiseOf(Colour::brown), 0.0, 0.25},
        {"bass-band noise", noiseOf(Colour::bass), 0.0, 0.25},
        {"held note", [](double rate) { return sine(110.0, 0.4, rate); }, 0.99, 1.0},
        {"chord",
         [](double rate)
         {
             return [rate](long i)
             {
                 const double t = static_cast<double>(i) / rate;
                 return 0.2 * (std::sin(twoPi * 110.0 * t) + std::sin(twoPi * 138.59 * t + 1.0) +
                               std::sin(twoPi * 164.81 * t + 2.0));
             };
         },
         0.99, 1.0},
        {"moving bass line", bassLine, 0.85, 1.0},
    };
    for (const double rate : {44100.0, 48000.0})
    {
        for (const bool hd : {false, true})
        {
            for (const Case& c : cases)
            {
                SCOPED_TRACE(::testing::Message()
                             << c.name << (hd ? ", HD, " : ", Normal, ") << rate << " Hz");
                SeveralTonesRun run(rate, hd, engineAlignment(rate, hd));
                const Signal signal = c.signal(rate);
                run.runSeconds(signal, 0.3);
                double sum = 0.0;
                const int chunks = 1500; // 2.2 s: the bass line's notes come round once
                for (int k = 0; k < chunks; ++k)
                {
                    sum += run.chunk(signal);
                }
                EXPECT_GE(sum / chunks, c.least);
                EXPECT_LE(sum / chunks, c.most);
            }
        }
    }
}

TEST(SeveralTones, ANonFiniteSampleFailsOnlyTheAnalysesThatHoldIt)
{
    const double rate = 44100.0;
    SeveralTones finder;
    const auto bands = bandPlan(rate, false);
    finder.prepare(rate, bands, 63, {}, 848, false);
    std::int64_t now = 0;
    auto chunk = [&](bool poisoned)
    {
        for (int i = 0; i < 4; ++i, now += 16)
        {
            // The finder is fed a complex exponential directly, without the tracker, whose own
            // state could carry the NaN on into later samples and blur which windows hold it.
            const double phase = twoPi * 220.0 * static_cast<double>(now) / rate;
            finder.push(poisoned && i == 2 ? std::complex<double>(std::nan(""), 0.0)
                                           : std::polar(0.3, phase));
        }
        finder.endOfChunk(now);
        return finder.delayed().crossFit;
    };
    for (int c = 0; c < 100; ++c)
    {
        chunk(false);
    }
    ASSERT_GT(finder.latest().crossFit, 0.99);
    // Chunk 100 pushes samples 400 to 403, and the third is the NaN. The window of chunk 123
    // covers pushes 389 to 495 and still holds 402; that of chunk 127 covers 405 to 511 and does
    // not.
    chunk(true); // chunk 100: the NaN is the window's push 402
    // Analyses run on chunks 3, 7, 11 …; those of chunks 103 to 123 hold the NaN in their 107
    // samples, that of chunk 127 no longer does.
    for (int c = 101; c < 131; ++c)
    {
        const double trust = chunk(false);
        SCOPED_TRACE(c);
        // Chunks 101 and 102 still report the analysis of chunk 99, so they keep their trust, and
        // chunks 124 to 126 still report the failed one of chunk 123.
        if (c >= 103 && c < 127)
        {
            ASSERT_EQ(trust, 0.0);
            for (const double p : finder.latest().bandPowers)
            {
                ASSERT_EQ(p, 0.0);
            }
        }
        else
        {
            ASSERT_GT(trust, 0.99);
        }
    }
    // Subtracting a NaN from a running sum never makes the sum finite again, so finding the tone
    // once more shows that none stayed in the state carried between analyses.
    EXPECT_EQ(finder.latest().toneCount, 1u);
}

TEST(SeveralTones, ResetForgetsTheWindowAndTheSubspace)
{
    const Signal tone = sine(300.0, 0.5, 44100.0);
    SeveralTonesRun used(44100.0, false, 848);
    std::mt19937 generator(8);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    used.runSeconds([&](long) { return noise(generator); }, 0.1);
    used.runSeconds(tone, 0.1);
    // Resetting the finder alone is not enough for a fair comparison. The tracker's filter state
    // must be cleared too, position makes the tone restart at sample 0, and now sets which samples
    // are pushed.
    used.finder.reset();
    KeyModel::clear(used.tracker.tone);
    used.tracker.position = 0;
    used.now = 0;
    SeveralTonesRun fresh(44100.0, false, 848);
    for (int c = 0; c < 100; ++c)
    {
        ASSERT_EQ(used.chunk(tone), fresh.chunk(tone)) << "chunk " << c;
        ASSERT_EQ(used.finder.latest().bandPowers, fresh.finder.latest().bandPowers)
            << "chunk " << c;
    }
}

TEST(SeveralTones, ReadingLateOrSeldomGivesWhatReadingEveryChunkGives)
{
    // The tones of an analysis are worked out when first read: from its own window and
    // subspace, however many samples and analyses have come since, and an analysis never read
    // still hands its subspace on. Each pattern reads on chunk c when it returns true.
    struct Pattern
    {
        const char* name;
        std::function<bool(int chunk, int hop)> reads;
    };
    // With a hop of 4 the first pattern reads on chunks 3, 7, 11 and the second on 2, 6, 10, when
    // the result is three chunks old. The bursts read chunks 80 to 119, then 200 to 239, leaving
    // many analyses unread between. The second pattern needs a hop of at least 2.
    const Pattern patterns[] = {
        {"the chunk of each analysis", [](int c, int hop) { return c % hop == hop - 1; }},
        {"the chunk before the next analysis", [](int c, int hop) { return c % hop == hop - 2; }},
        {"every seventh chunk", [](int c, int) { return c % 7 == 0; }},
        {"in bursts", [](int c, int) { return (c / 40) % 3 == 2; }},
    };
    for (const double rate : {44100.0, 96000.0})
    {
        for (const bool hd : {false, true})
        {
            const Signal line = bassLine(rate);
            std::mt19937 generator(11);
            std::normal_distribution<double> noise(0.0, 0.01);
            // The samples are worked out beforehand because the generator advances with each draw:
            // calling it from the signal would give the eager and lazy runs different noise.
            std::vector<double> key(static_cast<std::size_t>(0.6 * rate));
            for (std::size_t i = 0; i < key.size(); ++i)
            {
                key[i] = line(static_cast<long>(i)) + noise(generator);
            }
            const Signal signal = looped(std::make_shared<const std::vector<double>>(key));
            for (const Pattern& pattern : patterns)
            {
                SCOPED_TRACE(::testing::Message()
                             << pattern.name << (hd ? ", HD, " : ", Normal, ") << rate << " Hz");
                const int alignment = engineAlignment(rate, hd);
                SeveralTonesRun eager(rate, hd, alignment);
                SeveralTonesRun lazy(rate, hd, alignment);
                const int hop = eager.finder.hop;
                int trusted = 0;
                for (int c = 0; c < 600; ++c)
                {
                    const double trust = eager.chunk(signal);
                    trusted += trust > 0.5 ? 1 : 0;
                    // This does the work of a chunk by hand, since chunk() returns a fit and so
                    // reads the analysis each time, which is what the lazy run must avoid.
                    for (int i = 0; i < 64; ++i)
                    {
                        KeyModel::runTone(lazy.tracker.tone, lazy.tracker.coefficients,
                                          signal(lazy.tracker.position++));
                        // The push comes on the last sample of each step: with a step of 16, when
                        // now is 15, 31, 47 and 63. Both runs must push at the same instants or
                        // their windows would differ.
                        if (lazy.now % lazy.finder.step == lazy.finder.step - 1)
                        {
                            lazy.finder.push(lazy.tracker.tone.previous);
                        }
                        ++lazy.now;
                    }
                    lazy.finder.endOfChunk(lazy.now);
                    if (!pattern.reads(c, hop))
                    {
                        continue;
                    }
                    const SeveralTones::Outputs& late = lazy.finder.delayed();
                    const SeveralTones::Outputs& timely = eager.finder.delayed();
                    ASSERT_EQ(late.crossFit, timely.crossFit) << "chunk " << c;
                    ASSERT_EQ(late.fullFit, timely.fullFit) << "chunk " << c;
                    ASSERT_EQ(late.bandPowers, timely.bandPowers) << "chunk " << c;
                    ASSERT_EQ(late.toneCount, timely.toneCount) << "chunk " << c;
                }
                // The comparison is of found tones, not of zeros.
                EXPECT_GT(trusted, 300);
            }
        }
    }
}

TEST(SeveralTones, AnalysesThatShareTheirWorkingStorageFindWhatEachFindsAlone)
{
    // An instance's key and track models, of both qualities, run their analyses in turn in one
    // storage: nothing one analysis leaves there may reach another's tones, fits or powers.
    const double rate = 48000.0;
    const Signal line = bassLine(rate);
    const Signal chord = [rate](long n)
    {
        const double t = static_cast<double>(n) / rate;
        return 0.3 * std::sin(twoPi * 98.0 * t) + 0.2 * std::sin(twoPi * 147.0 * t + 1.0) +
               0.1 * std::sin(twoPi * 330.0 * t);
    };
    struct Member
    {
        bool hd;
        Signal signal;
    };
    // Neighbours in this order differ in quality, signal or both, the wrap from last to first
    // included, so leftovers in the storage never come from an identical analysis.
    const std::vector<Member> members{{false, line}, {true, chord}, {true, line}, {false, chord}};
    std::vector<std::unique_ptr<SeveralTonesRun>> shared;
    std::vector<std::unique_ptr<SeveralTonesRun>> alone;
    const auto storage = std::make_shared<SeveralTonesScratch>();
    for (const Member& m : members)
    {
        const int alignment = engineAlignment(rate, m.hd);
        shared.push_back(std::make_unique<SeveralTonesRun>(rate, m.hd, alignment));
        // The storage is handed over before prepare is called again, so that the finder is set up
        // with the shared storage in place.
        shared.back()->finder.shareScratch(storage);
        shared.back()->finder.prepare(rate, shared.back()->bands, shared.back()->lowBands,
                                      shared.back()->narrowers, alignment, m.hd);
        alone.push_back(std::make_unique<SeveralTonesRun>(rate, m.hd, alignment));
    }
    int trusted = 0;
    for (int c = 0; c < 400; ++c)
        for (std::size_t i = 0; i < members.size(); ++i)
        {
            SCOPED_TRACE(::testing::Message() << "analysis " << i << ", chunk " << c);
            const double fit = shared[i]->chunk(members[i].signal);
            // Comparing bit patterns is stricter than comparing doubles: it tells 0.0 from -0.0
            // and still accepts two identical NaNs.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(fit),
                      std::bit_cast<std::uint64_t>(alone[i]->chunk(members[i].signal)));
            const SeveralTones::Outputs& a = shared[i]->finder.delayed();
            const SeveralTones::Outputs& b = alone[i]->finder.delayed();
            ASSERT_EQ(a.toneCount, b.toneCount);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.fullFit),
                      std::bit_cast<std::uint64_t>(b.fullFit));
            for (std::size_t k = 0; k < a.bandPowers.size(); ++k)
                ASSERT_EQ(std::bit_cast<std::uint64_t>(a.bandPowers[k]),
                          std::bit_cast<std::uint64_t>(b.bandPowers[k]))
                    << "band " << k;
            trusted += fit > 0.5 ? 1 : 0;
        }
    // Four runs of 400 chunks give 1600 fits, of which more than a quarter must be trusted, so the
    // equality is not just that of empty results.
    EXPECT_GT(trusted, 400);
}

} // namespace
} // namespace brisoll::vantrel::testing
