// Figures for the spectral engine at 48 kHz stereo with Key Model off: real-time factor
// (seconds of audio per CPU second) per quality, detection and Margin, and preparation times.

#include "engine/MainEngine.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{

using brisoll::vantrel::MainEngine;
using brisoll::vantrel::MainSettings;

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

double realTimeFactor(MainEngine& engine, const MainSettings& s, const Block& block, int seconds)
{
    engine.setSettings(s);
    engine.reset();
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
    return 0;
}
