// Figures for the spectral engine at 48 kHz: real-time factor (seconds of audio per CPU second)
// per quality, detection and Margin with Key Model off, the cost of Key Model as a ratio to it
// (with and without a learned hit), the several-tones analysis's worst and average time, the
// bell chain's filtering and ordering while it ducks, and preparation times.

#include "engine/BellChain.h"
#include "engine/MainEngine.h"
#include "keymodel/KeyModel.h"
#include "keymodel/SeveralTones.h"
#include "numeric/Lanes.h"

#include <algorithm>
#include <array>
#include <complex>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{

using brisoll::vantrel::KeyModel;
using brisoll::vantrel::MainEngine;
using brisoll::vantrel::MainSettings;

/** CPU time of this thread: a preempted analysis is not charged for the time it waited. */
double threadMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e6 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_nsec);
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/** Deterministic white noise in [-1, 1). */
struct Noise
{
    std::uint64_t state;

    double operator()()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-52 - 1.0;
    }
};

struct Block
{
    std::vector<double> trackL, trackR, keyL, keyR;
};

/** A second of a noise track and a kick-and-hat key, computed ahead of timing. */
Block makeBlock(double rate)
{
    const auto n = static_cast<std::size_t>(rate);
    Block b{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n),
            std::vector<double>(n)};
    Noise noise{12345};
    const auto period = static_cast<std::size_t>(0.25 * rate);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i % period) / rate;
        const double kick = 0.8 * std::exp(-t / 0.1) * std::sin(2.0 * M_PI * 55.0 * t);
        const double hat = 0.05 * noise() * std::exp(-t / 0.02);
        b.trackL[i] = 0.3 * noise();
        b.trackR[i] = 0.3 * noise();
        b.keyL[i] = kick + hat;
        b.keyR[i] = kick - hat;
    }
    return b;
}

/** A second of a noise track and a key of four identical kick-and-hat hits per channel: the key
    models learn the hit from the first three and replay it on every later one. */
Block makeRepeatedBlock(double rate)
{
    const auto n = static_cast<std::size_t>(rate);
    Block b{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n),
            std::vector<double>(n)};
    Noise noise{4242};
    const auto period = static_cast<std::size_t>(0.25 * rate);
    std::vector<double> hat(period);
    for (double& x : hat)
        x = noise();
    for (std::size_t i = 0; i < n; ++i)
    {
        const std::size_t k = i % period;
        const double t = static_cast<double>(k) / rate;
        const double kick = 0.8 * std::exp(-t / 0.1) * std::sin(2.0 * M_PI * 55.0 * t);
        const double click = 0.05 * hat[k] * std::exp(-t / 0.02);
        b.trackL[i] = 0.3 * noise();
        b.trackR[i] = 0.3 * noise();
        b.keyL[i] = kick + click;
        b.keyR[i] = kick - click;
    }
    return b;
}

/** A second of a noise track and a key of two held notes below 600 Hz: nothing to learn. */
Block makeChordBlock(double rate)
{
    const auto n = static_cast<std::size_t>(rate);
    Block b{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n),
            std::vector<double>(n)};
    Noise noise{777};
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double chord =
            0.3 * std::sin(2.0 * M_PI * 110.0 * t) + 0.3 * std::sin(2.0 * M_PI * 164.81 * t + 1.0);
        b.trackL[i] = 0.3 * noise();
        b.trackR[i] = 0.3 * noise();
        b.keyL[i] = chord + 0.01 * noise();
        b.keyR[i] = chord - 0.01 * noise();
    }
    return b;
}

double realTimeFactor(MainEngine& engine, const MainSettings& s, const Block& block, int seconds)
{
    engine.setSettings(s);
    engine.reset();
    for (KeyModel& model : engine.keyModels)
        model.forget();
    double sink = 0.0;
    const std::size_t n = block.trackL.size();
    // One second to settle, untimed.
    auto runSecond = [&]
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            double l = 0.0;
            double r = 0.0;
            engine.process(block.trackL[i], block.trackR[i], block.keyL[i], block.keyR[i], l, r);
            sink += l - r;
        }
    };
    runSecond();
    const double start = cpuSeconds();
    for (int i = 0; i < seconds; ++i)
        runSecond();
    const double spent = cpuSeconds() - start;
    if (!std::isfinite(sink))
        std::printf("(non-finite output)\n");
    return seconds / spent;
}

} // namespace

int main()
{
#if defined(__SSE__)
    // The processor flushes denormals for every block; so does the benchmark.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    const double rate = 48000.0;
    auto engine = std::make_unique<MainEngine>();

    double start = cpuSeconds();
    engine->prepare(rate, false);
    const double firstPrepare = cpuSeconds() - start;
    start = cpuSeconds();
    engine->prepare(rate, true);
    const double knownPrepareHd = cpuSeconds() - start;
    start = cpuSeconds();
    engine->prepare(rate, false);
    const double knownPrepareNormal = cpuSeconds() - start;

    std::printf(
        "key model vector code: %s lanes\n",
        std::is_same_v<brisoll::vantrel::lanes::ChosenLanes, brisoll::vantrel::lanes::PortableLanes>
            ? "portable"
            : "built-in");
    std::printf("prepare at a new rate (48 kHz, both qualities' lags and chains): %.3f s\n",
                firstPrepare);
    std::printf("prepare at a known rate: Normal %.2f ms, HD %.2f ms\n", 1e3 * knownPrepareNormal,
                1e3 * knownPrepareHd);

    const Block block = makeBlock(rate);
    std::printf("\nreal-time factor, 48 kHz stereo, Key Model off (audio s per CPU s):\n");
    std::printf("%-8s %-8s %-8s %10s\n", "quality", "detect", "margin", "factor");
    for (const bool hd : {false, true})
    {
        engine->prepare(rate, hd);
        for (const int detect : {0, 1})
            for (const bool margin : {false, true})
            {
                MainSettings s;
                s.threshold = -40.0;
                s.range = 12.0;
                s.windowLo = 30.0;
                s.detect = detect;
                s.marginOn = margin;
                const double factor = realTimeFactor(*engine, s, block, hd ? 3 : 6);
                std::printf("%-8s %-8s %-8s %10.1f\n", hd ? "HD" : "Normal",
                            detect == 0 ? "Mono" : "Stereo", margin ? "on" : "off", factor);
            }
    }

    // Key Model: the cost as a ratio to Key Model off, with repeated kicks (a hit is learned in
    // the untimed first second and replayed on every kick after) and with held notes (no hit).
    const Block repeated = makeRepeatedBlock(rate);
    const Block chord = makeChordBlock(rate);
    std::printf("\nKey Model on, 48 kHz, Margin off (factor, and CPU time as a ratio to Key "
                "Model off):\n");
    std::printf("%-8s %-8s %-10s %10s %10s %8s\n", "quality", "detect", "key", "off", "on", "cost");
    for (const bool hd : {false, true})
    {
        engine->prepare(rate, hd);
        for (const int detect : {0, 1})
            for (const bool kicks : {true, false})
            {
                MainSettings s;
                s.threshold = -40.0;
                s.range = 12.0;
                s.windowLo = 30.0;
                s.detect = detect;
                const Block& key = kicks ? repeated : chord;
                const int seconds = hd ? 3 : 6;
                const double off = realTimeFactor(*engine, s, key, seconds);
                s.keyModel = true;
                const double on = realTimeFactor(*engine, s, key, seconds);
                const bool learned = engine->keyModels[0].hasHit;
                std::printf("%-8s %-8s %-10s %10.1f %10.1f %7.2fx\n", hd ? "HD" : "Normal",
                            detect == 0 ? "Mono" : "Stereo",
                            kicks ? (learned ? "kicks, hit" : "kicks, none") : "notes", off, on,
                            off / on);
            }
    }

    // The several-tones analysis alone, as a key model runs it every few chunks: worst and
    // average time of one analysis (the chunk that holds it pays all of it), and the average of
    // the part worked out only when read (the tones, fits and band powers).
    std::printf("\nseveral-tones analysis, 48 kHz, held notes and a little noise (thread CPU "
                "time of the chunk that analyses):\n");
    std::printf("%-8s %8s %12s %12s %12s %12s\n", "quality", "order", "average us", "worst us",
                "when read", "analyses");
    for (const bool hd : {false, true})
    {
        engine->prepare(rate, hd);
        const std::vector<double>& bands = engine->bandFrequencies;
        const std::size_t low = engine->lowBandCount;
        std::vector<double> narrowers(low);
        for (std::size_t k = 0; k < low; ++k)
            narrowers[k] = KeyModel::narrowerAt(bands[k], hd);
        brisoll::vantrel::SeveralTones finder;
        finder.prepare(rate, bands, low, narrowers, engine->preciseLags[hd ? 1 : 0][0], hd);
        KeyModel::Tone tone;
        const int levels = static_cast<int>(std::lround(0.002 * rate));
        const int shares = static_cast<int>(std::lround(0.005 * rate));
        KeyModel::setUp(tone, rate, levels, shares);
        const auto coefficients = brisoll::vantrel::analyticPairFor<10>(rate, 25.0);
        double worst = 0.0;
        double total = 0.0;
        double read = 0.0;
        long analyses = 0;
        std::int64_t now = 0;
        for (int second = 0; second < 10; ++second)
            for (std::size_t i = 0; i < chord.keyL.size(); ++i)
            {
                KeyModel::runTone(tone, coefficients, chord.keyL[i]);
                if (now % finder.step == finder.step - 1)
                    finder.push(tone.previous);
                ++now;
                if (now % 64 != 0)
                    continue;
                const double began = threadMicroseconds();
                finder.endOfChunk(now);
                const double tracked = threadMicroseconds();
                finder.latest();
                const double us = threadMicroseconds() - began;
                if ((now / 64 - 1) % finder.hop == finder.hop - 1 && now > 64 * 64)
                {
                    worst = std::max(worst, us);
                    total += us;
                    read += us - (tracked - began);
                    ++analyses;
                }
            }
        std::printf("%-8s %8lld %12.1f %12.1f %12.1f %12ld\n", hd ? "HD" : "Normal",
                    static_cast<long long>(finder.order), total / static_cast<double>(analyses),
                    worst, read / static_cast<double>(analyses), analyses);
    }

    // The chain alone while every chunk orders a new duck on both lanes, as under a key that
    // never lets go, and while one duck holds (the same order every chunk, as between a key's
    // hits): the filtering and the ordering, each the best of several runs.
    std::printf("\nbell chain, 48 kHz, a new order on both lanes every chunk, or one order held "
                "(thread CPU ns per sample, best of 9 runs of 3000 chunks):\n");
    std::printf("%-8s %8s %12s %12s %12s\n", "quality", "bells", "filtering", "ordering", "held");
    for (const bool hd : {false, true})
    {
        engine->prepare(rate, hd);
        brisoll::vantrel::BellChain chain = hd ? engine->hdChain : engine->normalChain;
        std::vector<std::vector<double>> orders(16, std::vector<double>(chain.bandCount));
        for (std::size_t c = 0; c < orders.size(); ++c)
            for (std::size_t k = 0; k < chain.bandCount; ++k)
                orders[c][k] = -3.0 - 3.0 * std::sin(0.1 * static_cast<double>(k) + 0.7 * c);
        Noise noise{5};
        std::vector<brisoll::vantrel::PairedDouble> input(64);
        for (auto& x : input)
            x = brisoll::vantrel::PairedDouble{0.3 * noise(), 0.3 * noise()};
        std::vector<brisoll::vantrel::PairedDouble> span(64);
        constexpr int chunks = 3000;
        const auto run = [&](std::size_t orderCount)
        {
            double filtering = 1e300;
            double ordering = 1e300;
            for (int attempt = 0; attempt < 9; ++attempt)
            {
                double filtered = 0.0;
                double ordered = 0.0;
                for (int c = 0; c < chunks; ++c)
                {
                    const double* cuts = orders[static_cast<std::size_t>(c) % orderCount].data();
                    const double began = threadMicroseconds();
                    chain.setOrder(0, cuts, 64);
                    chain.setOrder(1, cuts, 64);
                    const double between = threadMicroseconds();
                    span = input;
                    chain.processSpan(span.data(), span.size());
                    filtered += threadMicroseconds() - between;
                    ordered += between - began;
                }
                filtering = std::min(filtering, filtered);
                ordering = std::min(ordering, ordered);
            }
            return std::array<double, 2>{filtering, ordering};
        };
        const auto moving = run(orders.size());
        const auto held = run(1);
        const double perSample = 1e3 / (64.0 * chunks);
        std::printf("%-8s %8zu %12.1f %12.1f %12.1f\n", hd ? "HD" : "Normal", chain.bellCount(),
                    moving[0] * perSample, moving[1] * perSample, held[0] * perSample);
    }

    // One detector over all bands, every band a sample at a time (`runKey`), and in the waiting
    // form the engine's detectors use: every sample of a chunk through the analytic front,
    // then the bands block by block at the chunk's end.
    std::printf("\none detector over all bands, 48 kHz, noise (thread CPU ns per sample, best of 9 "
                "runs of 3000 chunks):\n");
    std::printf("%-8s %8s %12s %12s\n", "quality", "bands", "per sample", "waiting");
    for (const bool hd : {false, true})
    {
        engine->prepare(rate, hd);
        const std::size_t bands = engine->bandCount;
        Noise noise{9};
        std::vector<double> input(64);
        for (double& x : input)
            x = 0.3 * noise();
        constexpr int chunks = 3000;
        const auto best = [&](auto&& chunk)
        {
            brisoll::vantrel::MainEngine::DetectorState d = engine->keyDetectors[0];
            double fastest = 1e300;
            for (int run = 0; run < 9; ++run)
            {
                const double began = threadMicroseconds();
                for (int c = 0; c < chunks; ++c)
                    chunk(d);
                fastest = std::min(fastest, threadMicroseconds() - began);
            }
            return fastest * 1e3 / (64.0 * chunks);
        };
        const double single = best(
            [&](brisoll::vantrel::MainEngine::DetectorState& d)
            {
                for (const double x : input)
                    engine->runKey(d, x, bands);
            });
        const double waiting = best(
            [&](brisoll::vantrel::MainEngine::DetectorState& d)
            {
                for (const double x : input)
                    engine->queueKey(d, x, bands);
                engine->runWaiting(d, bands);
            });
        std::printf("%-8s %8zu %12.1f %12.1f\n", hd ? "HD" : "Normal", bands, single, waiting);
    }
    return 0;
}
