// Where the engine's time goes: the share of each part of the work at 48 kHz on the processor
// bench's material (a kick every half second on the key, a noisy 55 Hz bass on the track), at
// the defaults and in HD, from a copy of the core built with its sections timed. The timers
// cost something of their own (printed), so read the shares, not the absolute speed.

#include "BenchMaterial.h"
#include "engine/MainEngine.h"
#include "numeric/SectionTimes.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
namespace sections = brisoll::vantrel::sections;
using sections::Section;

constexpr double rate = 48000.0;
constexpr std::size_t blockSize = 512;

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/** The processor bench's material, made sample by sample; `differingKey` puts a second kick,
    a quarter of a beat later and softer, on the right key channel. */
struct Material
{
    bool differingKey = false;
    std::int64_t position = 0;
    std::uint64_t noise = 3;

    double random()
    {
        noise = noise * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(noise >> 11) * 0x1.0p-53;
    }

    void next(double& trackL, double& trackR, double& keyL, double& keyR)
    {
        const double t = static_cast<double>(position++) / rate;
        const double bass = brisoll::vantrel::bench::bassAt(t);
        trackL = bass + 0.05 * (random() - 0.5);
        trackR = bass + 0.05 * (random() - 0.5);
        keyL = brisoll::vantrel::bench::kickAt(t);
        keyR = differingKey ? brisoll::vantrel::bench::laterKickAt(t) : keyL;
    }
};

/** Names as printed, in the order of Section. */
constexpr std::array<const char*, static_cast<std::size_t>(Section::count)> names{
    "detectors",     "bell chain",  "gain computer",         "several tones (analysis)",
    "tone trackers", "hit replays", "hit learning and rest", "combination"};

/** Ticks a timed scope costs by itself, for the overhead line. */
double ticksPerEmptyScope()
{
    sections::totals() = {};
    constexpr int count = 1000000;
    const std::uint64_t before = sections::ticksNow();
    for (int i = 0; i < count; ++i)
    {
        VANTREL_SECTION(combination);
        asm volatile("" ::: "memory");
    }
    return static_cast<double>(sections::ticksNow() - before) / count;
}

void profile(const char* name, bool hd, int detect, bool differingKey, double seconds,
             double emptyScope)
{
    auto engine = std::make_unique<MainEngine>();
    engine->prepare(rate, hd);
    MainSettings s;
    s.detect = detect;
    s.keyModel = true;
    engine->setSettings(s);

    Material material;
    material.differingKey = differingKey;
    std::vector<double> outL(blockSize), outR(blockSize);
    const auto runBlocks = [&](std::size_t blocks)
    {
        for (std::size_t b = 0; b < blocks; ++b)
        {
            for (std::size_t i = 0; i < blockSize; ++i)
            {
                double tl = 0.0, tr = 0.0, kl = 0.0, kr = 0.0;
                material.next(tl, tr, kl, kr);
                engine->push(tl, tr, kl, kr, &outL[i], &outR[i]);
            }
            engine->flush();
        }
    };
    // The first second learns the hit, untimed.
    runBlocks(static_cast<std::size_t>(rate / blockSize));

    sections::totals() = {};
    const auto blocks = static_cast<std::size_t>(seconds * rate / blockSize);
    const double cpuBefore = threadSeconds();
    const std::uint64_t ticksBefore = sections::ticksNow();
    runBlocks(blocks);
    const auto totalTicks = static_cast<double>(sections::ticksNow() - ticksBefore);
    const double cpu = threadSeconds() - cpuBefore;
    const double audio = static_cast<double>(blocks * blockSize) / rate;

    const auto& t = sections::totals();
    std::uint64_t entries = 0;
    double timed = 0.0;
    for (std::size_t k = 0; k < names.size(); ++k)
    {
        entries += t.entries[k];
        timed += static_cast<double>(t.ticks[k]);
    }
    std::printf("\n%s: %.1fx real time with the timers, of which the timers about %.0f %%\n", name,
                audio / cpu, 100.0 * emptyScope * static_cast<double>(entries) / totalTicks);
    std::printf("  %-26s %7s %14s\n", "section", "share", "calls/sample");
    for (std::size_t k = 0; k < names.size(); ++k)
        std::printf("  %-26s %6.1f%% %14.2f\n", names[k],
                    100.0 * static_cast<double>(t.ticks[k]) / totalTicks,
                    static_cast<double>(t.entries[k]) / (audio * rate));
    std::printf("  %-26s %6.1f%%\n", "outside these (and timers)",
                100.0 * (1.0 - timed / totalTicks));
}

} // namespace

int main(int argc, char** argv)
{
#if defined(__SSE__)
    // The processor flushes denormals for every block; so does the benchmark.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    // As the processor bench takes it: --seconds S (or S alone), 0.5 to 3600.
    double seconds = 10.0;
    const char* given = argc == 3 && std::strcmp(argv[1], "--seconds") == 0 ? argv[2]
                        : argc == 2 && argv[1][0] != '-'                    ? argv[1]
                                                                            : nullptr;
    if (argc > 1)
    {
        char* end = nullptr;
        const double value = given != nullptr ? std::strtod(given, &end) : 0.0;
        if (given == nullptr || end == given || *end != '\0' || !(value >= 0.5 && value <= 3600.0))
        {
            const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
            std::fprintf(help ? stdout : stderr,
                         "usage: vantrel_section_bench [--seconds S]\n"
                         "  --seconds S    audio per row, 0.5 to 3600 (default 10)\n");
            return help ? 0 : 2;
        }
        seconds = value;
    }
    std::printf("Share of the engine's time per section, 48 kHz, block %zu, Key Model on, a "
                "learned kick; %g s per row, one thread. A section's time excludes the sections "
                "it calls: hit replays are the hit detectors' filtering, hit learning the key "
                "model's own per-sample work (onsets, repeats, bookkeeping)\n",
                blockSize, seconds);
    const double emptyScope = ticksPerEmptyScope();
    profile("Normal, Detect Mono (the defaults)", false, 0, false, seconds, emptyScope);
    profile("Normal, Detect Stereo, stereo key", false, 1, true, seconds, emptyScope);
    profile("Normal, Detect Stereo, dual-mono key", false, 1, false, seconds, emptyScope);
    profile("HD, Detect Mono", true, 0, false, seconds, emptyScope);
    return 0;
}
