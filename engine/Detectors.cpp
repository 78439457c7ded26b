#include "engine/BandStage.h"
#include "engine/MainEngine.h"
#include "numeric/CpuDispatch.h"
#include "numeric/SectionTimes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace brisoll::vantrel
{

namespace
{

/** One second-order all-pass section y[n] = c·(u[n] + y[n−2]) − u[n−2]. */
inline double allPass(const std::array<double, 6>& c, MainEngine::AnalyticState& s, std::size_t i,
                      double u) noexcept
{
    const double y = c[i] * (u + s.y2[i]) - s.x2[i];
    s.x2[i] = s.x1[i];
    s.x1[i] = u;
    s.y2[i] = s.y1[i];
    s.y1[i] = y;
    return y;
}

#if defined(__GNUC__)
using Lanes = double __attribute__((vector_size(sizeof(double) * MainEngine::bandsPerBlock)));

// By reference: a 32-byte vector passed by value would change the calling convention
// between the AVX2 and the plain build of the caller.
void load(Lanes& lanes, const std::array<double, MainEngine::bandsPerBlock>& values) noexcept
{
    std::memcpy(&lanes, values.data(), sizeof lanes);
}

void store(std::array<double, MainEngine::bandsPerBlock>& values, const Lanes& lanes) noexcept
{
    std::memcpy(values.data(), &lanes, sizeof lanes);
}

/** A block's four complex stages for one analytic sample; the last stage's squared
    magnitudes, band for band what the one-band form computes. */
[[gnu::always_inline]] inline void runStages(const MainEngine::PreciseBandBlock& band,
                                             MainEngine::PreciseStageBlock& stages,
                                             const Lanes& inputRe, const Lanes& inputIm,
                                             Lanes& squared) noexcept
{
    Lanes g;
    Lanes pr;
    Lanes pi;
    load(g, band.gain);
    load(pr, band.poleRe);
    load(pi, band.poleIm);
    Lanes xr = inputRe;
    Lanes xi = inputIm;
    for (std::size_t j = 0; j < 4; ++j)
    {
        Lanes stateRe;
        Lanes stateIm;
        load(stateRe, stages.re[j]);
        load(stateIm, stages.im[j]);
        const Lanes nextRe = pr * stateRe - pi * stateIm + g * xr;
        const Lanes nextIm = pi * stateRe + pr * stateIm + g * xi;
        store(stages.re[j], nextRe);
        store(stages.im[j], nextIm);
        xr = nextRe;
        xi = nextIm;
    }
    squared = xr * xr + xi * xi;
}

/** One full block's four complex stages and level followers, as the one-band form runs them. */
[[gnu::always_inline]] inline void runFullBlock(const MainEngine::PreciseBandBlock& band,
                                                MainEngine::PreciseStageBlock& stages,
                                                double* levels, const Lanes& inputRe,
                                                const Lanes& inputIm, const Lanes& riseLanes,
                                                const Lanes& fallLanes) noexcept
{
    Lanes squared;
    runStages(band, stages, inputRe, inputIm, squared);
    // IEEE square roots and one select: lane for lane what the scalar tail computes.
    Lanes m;
    for (std::size_t lane = 0; lane < MainEngine::bandsPerBlock; ++lane)
        m[lane] = __builtin_sqrt(squared[lane]);
    Lanes level;
    std::memcpy(&level, levels, sizeof level);
    const Lanes coefficient = m > level ? riseLanes : fallLanes;
    level = level + (m - level) * coefficient;
    std::memcpy(levels, &level, sizeof level);
}

/** The last block, filled only in its first `lanes` bands, for one analytic sample: the
    levels follow scalar square roots, as the one-band form takes them. */
[[gnu::always_inline]] inline void runPartialBlock(const MainEngine::PreciseBandBlock& band,
                                                   MainEngine::PreciseStageBlock& stages,
                                                   double* levels, std::size_t lanes,
                                                   const Lanes& inputRe, const Lanes& inputIm,
                                                   double rise, double fall) noexcept
{
    Lanes squared;
    runStages(band, stages, inputRe, inputIm, squared);
    for (std::size_t lane = 0; lane < lanes; ++lane)
    {
        const double m = std::sqrt(squared[lane]);
        double& level = levels[lane];
        level = level + (m - level) * (m > level ? rise : fall);
    }
}

/**
 * Every band's four complex stages and level follower for one analytic sample, four bands to a
 * vector: each band sees exactly the operations, in the order, of the one-band form in
 * BandStage.h. Built for AVX2 where the processor has it and for plain SSE2 otherwise.
 */
VANTREL_CLONES_AVX2 void runBandBlocks(const MainEngine::PreciseBandBlock* bandBlocks,
                                       MainEngine::PreciseStageBlock* stageBlocks, double* levels,
                                       std::size_t bands, double re, double im, double rise,
                                       double fall) noexcept
{
    constexpr std::size_t width = MainEngine::bandsPerBlock;
    const Lanes inputRe = Lanes{} + re;
    const Lanes inputIm = Lanes{} + im;
    const Lanes riseLanes = Lanes{} + rise;
    const Lanes fallLanes = Lanes{} + fall;
    const std::size_t full = bands / width;
    std::size_t b = 0;
    // Two independent blocks in one straight run, so that one's chain of stages fills the
    // other's waits.
    for (; b + 2 <= full; b += 2)
    {
        runFullBlock(bandBlocks[b], stageBlocks[b], levels + b * width, inputRe, inputIm, riseLanes,
                     fallLanes);
        runFullBlock(bandBlocks[b + 1], stageBlocks[b + 1], levels + (b + 1) * width, inputRe,
                     inputIm, riseLanes, fallLanes);
    }
    for (; b < full; ++b)
        runFullBlock(bandBlocks[b], stageBlocks[b], levels + b * width, inputRe, inputIm, riseLanes,
                     fallLanes);
    if (full * width != bands)
        runPartialBlock(bandBlocks[full], stageBlocks[full], levels + full * width,
                        bands - full * width, inputRe, inputIm, rise, fall);
}

/**
 * One full block's four complex stages and level followers over a span of analytic samples,
 * software-pipelined: at step s stage j takes sample s − j, which stage j − 1 finished at step
 * s − 1; the magnitude takes sample s − 4 and the level follower s − 5. The parts of a step do
 * not wait for each other, and the states stay in registers from step to step; band for band,
 * each sample still meets the operations, in the order, of `runFullBlock`. `Vector` holds one
 * block (`Lanes`) or two neighbouring blocks side by side (`PairLanes`), the second's lanes
 * high: two blocks in one vector take one instruction where two were, and their chains of
 * waits run side by side.
 */
template <typename Vector>
struct BlockPipeline
{
    static constexpr std::size_t width = sizeof(Vector) / sizeof(double);
    static constexpr std::size_t blocks = width / MainEngine::bandsPerBlock;

    Vector g;
    Vector pr;
    Vector pi;
    std::array<Vector, 4> stateRe;
    std::array<Vector, 4> stateIm;
    Vector magnitude{};
    Vector level;

    /** The four stages, the magnitude (a step of its own, so that the square root's wait
        overlaps the next step) and the level follower. */
    static constexpr std::size_t depth = 6;

    /** One row (a constant or a state of `bandsPerBlock` bands) of each of the `blocks`
        consecutive blocks from `first` on, block i at lanes i·bandsPerBlock on. */
    template <typename Block, typename Row>
    [[gnu::always_inline]] static inline void gather(Vector& v, Block* first, Row row) noexcept
    {
        constexpr std::size_t bytes = sizeof(double) * MainEngine::bandsPerBlock;
        for (std::size_t i = 0; i < blocks; ++i)
            std::memcpy(reinterpret_cast<char*>(&v) + i * bytes, row(first[i]).data(), bytes);
    }

    template <typename Row>
    [[gnu::always_inline]] static inline void
    scatter(const Vector& v, MainEngine::PreciseStageBlock* first, Row row) noexcept
    {
        constexpr std::size_t bytes = sizeof(double) * MainEngine::bandsPerBlock;
        for (std::size_t i = 0; i < blocks; ++i)
            std::memcpy(row(first[i]).data(), reinterpret_cast<const char*>(&v) + i * bytes, bytes);
    }

    /** The constants and states of the blocks from `band` and `stages` on; `levels` holds
        their levels in a row. */
    [[gnu::always_inline]] inline void load(const MainEngine::PreciseBandBlock* band,
                                            MainEngine::PreciseStageBlock* stages,
                                            const double* levels) noexcept
    {
        gather(
            g, band, [](const auto& b) -> const auto& { return b.gain; });
        gather(
            pr, band, [](const auto& b) -> const auto& { return b.poleRe; });
        gather(
            pi, band, [](const auto& b) -> const auto& { return b.poleIm; });
        for (std::size_t j = 0; j < 4; ++j)
        {
            gather(
                stateRe[j], stages, [j](const auto& b) -> const auto& { return b.re[j]; });
            gather(
                stateIm[j], stages, [j](const auto& b) -> const auto& { return b.im[j]; });
        }
        std::memcpy(&level, levels, sizeof level);
    }

    [[gnu::always_inline]] inline void store(MainEngine::PreciseStageBlock* stages,
                                             double* levels) const noexcept
    {
        for (std::size_t j = 0; j < 4; ++j)
        {
            scatter(
                stateRe[j], stages, [j](auto& b) -> auto& { return b.re[j]; });
            scatter(
                stateIm[j], stages, [j](auto& b) -> auto& { return b.im[j]; });
        }
        std::memcpy(levels, &level, sizeof level);
    }

    /** Whether the part of the pipeline `lag` samples behind has a sample at step s. */
    static bool has(std::size_t s, std::size_t lag, std::size_t count) noexcept
    {
        return s >= lag && s - lag < count;
    }

    /** One step, the latest part first, so that each reads what its predecessor left at the
        step before. */
    template <bool Checked>
    [[gnu::always_inline]] inline void step(const double* re, const double* im, std::size_t s,
                                            std::size_t count, const Vector& riseLanes,
                                            const Vector& fallLanes) noexcept
    {
        if (!Checked || has(s, 5, count))
        {
            const Vector coefficient = magnitude > level ? riseLanes : fallLanes;
            level = level + (magnitude - level) * coefficient;
        }
        if (!Checked || has(s, 4, count))
        {
            const Vector squared = stateRe[3] * stateRe[3] + stateIm[3] * stateIm[3];
            // IEEE square roots and one select: lane for lane what the scalar tail computes.
            for (std::size_t lane = 0; lane < width; ++lane)
                magnitude[lane] = __builtin_sqrt(squared[lane]);
        }
        for (std::size_t j = 4; j-- > 0;)
        {
            if (Checked && !has(s, j, count))
                continue;
            const Vector xr = j == 0 ? Vector{} + re[s] : stateRe[j - 1];
            const Vector xi = j == 0 ? Vector{} + im[s] : stateIm[j - 1];
            const Vector nextRe = pr * stateRe[j] - pi * stateIm[j] + g * xr;
            const Vector nextIm = pi * stateRe[j] + pr * stateIm[j] + g * xi;
            stateRe[j] = nextRe;
            stateIm[j] = nextIm;
        }
    }

    [[gnu::always_inline]] inline void run(const double* re, const double* im, std::size_t count,
                                           double rise, double fall) noexcept
    {
        const Vector riseLanes = Vector{} + rise;
        const Vector fallLanes = Vector{} + fall;
        const std::size_t steps = count + depth - 1;
        std::size_t s = 0;
        // Every part is busy in the steps from depth − 1 up to count; the edges check.
        for (; s < steps && (s + 1 < depth || s >= count); ++s)
            step<true>(re, im, s, count, riseLanes, fallLanes);
        for (; s < count; ++s)
            step<false>(re, im, s, count, riseLanes, fallLanes);
        for (; s < steps; ++s)
            step<true>(re, im, s, count, riseLanes, fallLanes);
    }
};

/** `BlockPipeline` over the blocks from `first` on, their levels at `levels`; `bands` short of
    the blocks' lanes, the levels go through a copy whose unused lanes (constants 0) follow
    levels of their own, which nobody reads. */
template <typename Vector>
[[gnu::always_inline]] inline void runPipeline(const MainEngine::PreciseBandBlock* bandBlocks,
                                               MainEngine::PreciseStageBlock* stageBlocks,
                                               double* levels, std::size_t first, std::size_t bands,
                                               const double* re, const double* im,
                                               std::size_t count, double rise, double fall) noexcept
{
    using Pipeline = BlockPipeline<Vector>;
    std::array<double, Pipeline::width> tail{};
    const bool partial = bands < Pipeline::width;
    double* at = partial ? tail.data() : levels;
    if (partial)
        std::copy_n(levels, bands, tail.begin());
    Pipeline pipeline;
    pipeline.load(bandBlocks + first, stageBlocks + first, at);
    pipeline.run(re, im, count, rise, fall);
    pipeline.store(stageBlocks + first, at);
    if (partial)
        std::copy_n(tail.begin(), bands, levels);
}

/**
 * `runBandBlocks` for `count` analytic samples in a row, `Vector`'s blocks at a time and a
 * block at a time for those left over: each band meets the samples in order with the same
 * operations, so the levels and states come out the same. A partly filled last block takes
 * the same pipeline; lane for lane its used lanes see what the scalar tail of the one-sample
 * form computes.
 */
template <typename Vector>
[[gnu::always_inline]] inline void
runBandSpanWith(const MainEngine::PreciseBandBlock* bandBlocks,
                MainEngine::PreciseStageBlock* stageBlocks, double* levels, std::size_t bands,
                const double* re, const double* im, std::size_t count, double rise,
                double fall) noexcept
{
    constexpr std::size_t width = MainEngine::bandsPerBlock;
    constexpr std::size_t wide = BlockPipeline<Vector>::width;
    std::size_t b = 0;
    // The last blocks go together whenever they fill the wide vector's blocks, partly or not.
    for (; b * width + wide - width < bands; b += wide / width)
        runPipeline<Vector>(bandBlocks, stageBlocks, levels + b * width, b,
                            std::min(bands - b * width, wide), re, im, count, rise, fall);
    for (; b * width < bands; ++b)
        runPipeline<Lanes>(bandBlocks, stageBlocks, levels + b * width, b,
                           std::min(bands - b * width, width), re, im, count, rise, fall);
}

#if VANTREL_X86_FORMS
/** Two neighbouring blocks in one vector. */
using PairLanes =
    double __attribute__((vector_size(2 * sizeof(double) * MainEngine::bandsPerBlock)));

/** `runBandSpanWith` two blocks to a vector: AVX-512's registers hold both blocks' states. */
VANTREL_TARGET_X86_64_V4 void runBandSpanAvx512(const MainEngine::PreciseBandBlock* bandBlocks,
                                                MainEngine::PreciseStageBlock* stageBlocks,
                                                double* levels, std::size_t bands, const double* re,
                                                const double* im, std::size_t count, double rise,
                                                double fall) noexcept
{
    runBandSpanWith<PairLanes>(bandBlocks, stageBlocks, levels, bands, re, im, count, rise, fall);
}
#endif

/** `runBandSpanWith` a block to a vector, for AVX2 and for plain SSE2. */
VANTREL_CLONES_AVX2 void runBandSpanNarrow(const MainEngine::PreciseBandBlock* bandBlocks,
                                           MainEngine::PreciseStageBlock* stageBlocks,
                                           double* levels, std::size_t bands, const double* re,
                                           const double* im, std::size_t count, double rise,
                                           double fall) noexcept
{
    runBandSpanWith<Lanes>(bandBlocks, stageBlocks, levels, bands, re, im, count, rise, fall);
}

/** The widest form this processor runs; settled before any audio runs. The AVX-512 form is
    built for the whole x86-64-v4 level (its masks take AVX512DQ), so it needs all of it. */
#if VANTREL_X86_FORMS
const auto runBandSpan = []
{ return cpu::runsX86_64V4() ? runBandSpanAvx512 : runBandSpanNarrow; }();
#else
constexpr auto runBandSpan = runBandSpanNarrow;
#endif
#else
void runBandBlocks(const MainEngine::PreciseBandBlock* bandBlocks,
                   MainEngine::PreciseStageBlock* stageBlocks, double* levels, std::size_t bands,
                   double re, double im, double rise, double fall) noexcept
{
    constexpr std::size_t width = MainEngine::bandsPerBlock;
    for (std::size_t first = 0; first < bands; first += width)
    {
        const auto& band = bandBlocks[first / width];
        auto& stages = stageBlocks[first / width];
        for (std::size_t lane = 0; lane < std::min(width, bands - first); ++lane)
        {
            double xr = re;
            double xi = im;
            for (std::size_t j = 0; j < 4; ++j)
            {
                const double nextRe = band.poleRe[lane] * stages.re[j][lane] -
                                      band.poleIm[lane] * stages.im[j][lane] + band.gain[lane] * xr;
                const double nextIm = band.poleIm[lane] * stages.re[j][lane] +
                                      band.poleRe[lane] * stages.im[j][lane] + band.gain[lane] * xi;
                stages.re[j][lane] = nextRe;
                stages.im[j][lane] = nextIm;
                xr = nextRe;
                xi = nextIm;
            }
            const double m = std::sqrt(xr * xr + xi * xi);
            double& level = levels[first + lane];
            level = level + (m - level) * (m > level ? rise : fall);
        }
    }
}

void runBandSpan(const MainEngine::PreciseBandBlock* bandBlocks,
                 MainEngine::PreciseStageBlock* stageBlocks, double* levels, std::size_t bands,
                 const double* re, const double* im, std::size_t count, double rise,
                 double fall) noexcept
{
    for (std::size_t t = 0; t < count; ++t)
        runBandBlocks(bandBlocks, stageBlocks, levels, bands, re[t], im[t], rise, fall);
}
#endif

/** x mod m in [0, m). */
std::int64_t wrapped(std::int64_t x, std::int64_t m) noexcept
{
    const std::int64_t r = x % m;
    return r < 0 ? r + m : r;
}

/** log10 of a band's level (floored), the part of its reading that `readingsOf` keeps. */
double logOfLevel(double level) noexcept
{
    return std::log10(level);
}

} // namespace

double MainEngine::analytic(const std::array<double, 6>& c, AnalyticState& s, double x,
                            double& imaginary) noexcept
{
    const double a = allPass(c, s, 4, allPass(c, s, 2, allPass(c, s, 0, x)));
    const double b = allPass(c, s, 5, allPass(c, s, 3, allPass(c, s, 1, x)));
    imaginary = s.delayedB;
    s.delayedB = b;
    return a;
}

void MainEngine::runKey(DetectorState& d, double x, std::size_t bands) const noexcept
{
    double imaginary = 0.0;
    const double re = analytic(analyticCoefficients, d.front, x, imaginary);
    runBandBlocks(preciseBlocks.data(), d.stages.data(), d.levels.data(), bands, re, imaginary,
                  riseCoefficient, fallCoefficient);
}

void MainEngine::queueKey(DetectorState& d, double x, std::size_t bands) const noexcept
{
    if (d.waitingRe.empty())
    {
        runKey(d, x, bands);
        return;
    }
    if (d.waiting == d.waitingRe.size())
        runWaiting(d, bands);
    double imaginary = 0.0;
    d.waitingRe[d.waiting] = analytic(analyticCoefficients, d.front, x, imaginary);
    d.waitingIm[d.waiting] = imaginary;
    ++d.waiting;
}

void MainEngine::queueAnalysed(DetectorState& d, double x, std::size_t bands) const noexcept
{
    // Zeros into a cleared detector leave every state zero and every level +0. Only the signs
    // of some zero states would differ from running them, and nothing can show those: the
    // stages only add, subtract, multiply and take square roots, so every later value that is
    // not zero comes out the same, and a level is never -0.
    if (d.resting)
    {
        if (x == 0.0)
            return;
        d.resting = false;
    }
    queueKey(d, x, bands);
}

void MainEngine::runWaiting(DetectorState& d, std::size_t bands) const noexcept
{
    VANTREL_SECTION_EITHER(&d >= &hitDetectors[0][0] && &d <= &hitDetectors[1][2], hitReplays,
                           detectors);
    if (d.waiting == 0)
        return;
    runBandSpan(preciseBlocks.data(), d.stages.data(), d.levels.data(), bands, d.waitingRe.data(),
                d.waitingIm.data(), d.waiting, riseCoefficient, fallCoefficient);
    d.waiting = 0;
}

void MainEngine::runWaitingIn(DetectorState& d, std::size_t bands, bool widest) const noexcept
{
#if defined(__GNUC__)
    if (!widest)
    {
        runBandSpanNarrow(preciseBlocks.data(), d.stages.data(), d.levels.data(), bands,
                          d.waitingRe.data(), d.waitingIm.data(), d.waiting, riseCoefficient,
                          fallCoefficient);
        d.waiting = 0;
        return;
    }
#else
    static_cast<void>(widest);
#endif
    runWaiting(d, bands);
}

bool MainEngine::pairsBlocksOfBands() noexcept
{
#if defined(__GNUC__) && VANTREL_X86_FORMS
    return runBandSpan == runBandSpanAvx512;
#else
    return false;
#endif
}

void MainEngine::sizeReadingMemo(DetectorState& d, std::size_t bands)
{
    d.logLevels.assign(bands, 1.0, logOfLevel);
}

double MainEngine::readingsOf(DetectorState& d, std::vector<double>& readings,
                              std::size_t bands) const noexcept
{
    VANTREL_SECTION_EITHER(&d >= &hitDetectors[0][0] && &d <= &hitDetectors[1][2], hitReplays,
                           detectors);
    double loudestReading = noBands;
    for (std::size_t k = 0; k < bands; ++k)
    {
        const double reading =
            readingOffset + 20.0 * d.logLevels(k, std::max(d.levels[k], 1e-12), logOfLevel);
        readings[k + 1] = reading;
        loudestReading = std::max(loudestReading, reading);
    }
    return loudestReading;
}

double MainEngine::heldBack(std::vector<double>& history, std::vector<double>& readings,
                            const std::vector<std::size_t>& delays,
                            std::size_t bands) const noexcept
{
    double* row = history.data() + historyRow * bands;
    double loudestReading = noBands;
    for (std::size_t k = 0; k < bands; ++k)
    {
        row[k] = readings[k + 1];
        const std::size_t from =
            ringPosition(historyLength + historyRow - delays[k], historyLength);
        const double reading = history[from * bands + k];
        readings[k + 1] = reading;
        loudestReading = std::max(loudestReading, reading);
    }
    return loudestReading;
}

void MainEngine::clearDetector(DetectorState& d) noexcept
{
    d.waiting = 0;
    std::fill(d.stages.begin(), d.stages.end(), PreciseStageBlock{});
    d.front = AnalyticState{};
    std::fill(d.levels.begin(), d.levels.end(), 0.0);
    d.resting = true;
}

void MainEngine::fileHitReadings(DetectorState& d, std::vector<double>& history,
                                 std::int64_t t) noexcept
{
    // A sample t samples back that is the last of an earlier chunk closes that chunk's row.
    const std::int64_t sinceChunk = t - chunkPosition - 1;
    if (sinceChunk < 0 || sinceChunk % chunkLength != 0)
        return;
    const auto back = static_cast<std::size_t>(sinceChunk / chunkLength);
    if (back >= historyLength)
        return; // older than any row still kept
    const std::size_t row = (historyLength + historyRow - 1 - back) % historyLength;
    runWaiting(d, lowBandCount);
    readingsOf(d, hitScratch, lowBandCount);
    double* target = history.data() + row * lowBandCount;
    for (std::size_t k = 0; k < lowBandCount; ++k)
        target[k] = hitScratch[k + 1];
}

void MainEngine::runKeyModel(std::size_t channel, double x) noexcept
{
    VANTREL_SECTION(hitReplays);
    KeyModel& model = keyModels[channel];
    feeds.fill(KeyModel::Feed{});
    model.process(x, feeds);

    auto& detectors = hitDetectors[channel];
    auto& histories = hitHistories[channel];
    auto& readings = hitReadings[channel];
    if (model.detectorSwap >= 0 && model.detectorSwap < 2)
    {
        const auto i = static_cast<std::size_t>(model.detectorSwap);
        std::swap(detectors[i], detectors[2]);
        std::swap(histories[i], histories[2]);
        std::swap(readings[i], readings[2]);
    }

    const std::vector<double>& hit = model.learnedHit;
    const auto hitSize = static_cast<std::int64_t>(hit.size());
    for (std::size_t i = 0; i < 3; ++i)
    {
        const KeyModel::Feed& f = feeds[i];
        DetectorState& d = detectors[i];
        if (f.restart)
        {
            clearDetector(d);
            leaveReplay(d);
            std::fill(histories[i].begin(), histories[i].end(), nothingRead);
            if (f.samples > 0 && f.from == 0)
                startCachedReplay(channel, d, f.length,
                                  static_cast<std::int64_t>(f.lag) + f.samples - 1);
        }
        for (std::int32_t j = 0; j < f.samples; ++j)
        {
            const std::int64_t index = f.from + j;
            const double sample = index >= 0 && index < f.length && index < hitSize
                                      ? hit[static_cast<std::size_t>(index)]
                                      : 0.0;
            runHitSample(channel, d, index, f.length,
                         static_cast<std::int64_t>(f.lag) + f.samples - 1 - j, sample,
                         histories[i]);
        }
    }
}

void MainEngine::leaveReplay(DetectorState& d) noexcept
{
    d.replayed = -1;
    d.cached = false;
    d.filling = false;
}

void MainEngine::startCachedReplay(std::size_t channel, DetectorState& d, std::int64_t length,
                                   std::int64_t back) noexcept
{
    ReplayCache& cache = replayCaches[channel];
    if (!replayCacheOn || cache.rowCapacity == 0 || length < 0)
        return;
    const KeyModel& model = keyModels[channel];
    d.replayed = 0;
    d.replayLength = length;
    d.replayStamp = model.hitSamplesStamp;
    d.replayPhase = wrapped(back - chunkPosition - 1, chunkLength);

    const std::vector<double>& hit = model.learnedHit;
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(
        length, static_cast<std::int64_t>(std::min(hit.size(), cache.hit.size()))));
    const auto used = hit.begin() + static_cast<std::ptrdiff_t>(count);
    if (cache.length == length && cache.phase == d.replayPhase && cache.stamp == d.replayStamp &&
        std::equal(hit.begin(), used, cache.hit.begin()))
    {
        d.replayGeneration = cache.generation;
        return;
    }
    for (const DetectorState& other : hitDetectors[channel])
    {
        if (&other != &d && (other.cached || other.filling))
        {
            // The cache serves another replay: this one runs on its own.
            d.replayed = -1;
            return;
        }
    }
    cache.stamp = d.replayStamp;
    cache.length = length;
    cache.phase = d.replayPhase;
    std::copy(hit.begin(), used, cache.hit.begin());
    cache.reached = 0;
    cache.rows = 0;
    cache.snapshots = 0;
    d.replayGeneration = ++cache.generation;
}

void MainEngine::runHitSample(std::size_t channel, DetectorState& d, std::int64_t index,
                              std::int64_t length, std::int64_t back, double sample,
                              std::vector<double>& history) noexcept
{
    ReplayCache& cache = replayCaches[channel];
    if (d.replayed >= 0 &&
        (index != d.replayed || length != d.replayLength ||
         keyModels[channel].hitSamplesStamp != d.replayStamp || (d.cached && back != 0)))
    {
        // The detector now runs what no replay from a restart runs: from here on, its own.
        if (d.cached)
            resumeRunning(channel, d);
        leaveReplay(d);
    }
    const bool following = d.replayed >= 0 && d.replayGeneration == cache.generation;
    const std::int64_t sinceRow = index - cache.phase;
    const bool endsChunk = following && sinceRow >= 0 && sinceRow % chunkLength == 0;
    const auto row = endsChunk ? static_cast<std::size_t>(sinceRow / chunkLength) : 0;

    if (d.cached)
    {
        if (index < cache.reached)
        {
            d.replayed = index + 1;
            if (endsChunk)
                std::copy_n(cache.levels.data() + row * cache.bands, cache.bands, d.levels.data());
            fileHitReadings(d, history, back);
            return;
        }
        resumeRunning(channel, d);
    }

    if (following && !d.filling && index == cache.reached)
    {
        bool taken = false;
        for (const DetectorState& other : hitDetectors[channel])
            taken = taken || (&other != &d && other.filling);
        d.filling = !taken;
    }
    if (d.filling)
    {
        const auto spacing = ReplayCache::snapshotSpacing;
        const bool snapshot = index % spacing == 0;
        const auto s = static_cast<std::size_t>(index / spacing);
        if (index >= cache.reach || (snapshot && s >= cache.snapshotCapacity) ||
            (endsChunk && row >= cache.rowCapacity))
        {
            d.filling = false;
        }
        else if (snapshot && s == cache.snapshots)
        {
            runWaiting(d, lowBandCount);
            std::copy_n(d.stages.begin(), cache.blocks,
                        cache.stages.begin() + static_cast<std::ptrdiff_t>(s * cache.blocks));
            cache.fronts[s] = d.front;
            std::copy_n(d.levels.begin(), cache.bands,
                        cache.snapshotLevels.begin() +
                            static_cast<std::ptrdiff_t>(s * cache.bands));
            cache.snapshots = s + 1;
        }
    }

    queueKey(d, sample, lowBandCount);
    if (d.replayed >= 0)
        d.replayed = index + 1;
    if (d.filling)
    {
        if (endsChunk)
        {
            runWaiting(d, lowBandCount);
            std::copy_n(d.levels.begin(), cache.bands,
                        cache.levels.begin() + static_cast<std::ptrdiff_t>(row * cache.bands));
            cache.rows = row + 1;
        }
        cache.reached = index + 1;
    }
    fileHitReadings(d, history, back);

    // Caught up with the key and behind what the cache holds: read on from it.
    if (following && !d.filling && back == 0 && d.replayed < cache.reached)
    {
        if (endsChunk)
            std::copy_n(cache.levels.data() + row * cache.bands, cache.bands, d.levels.data());
        d.waiting = 0;
        d.cached = true;
    }
}

void MainEngine::resumeRunning(std::size_t channel, DetectorState& d) noexcept
{
    const ReplayCache& cache = replayCaches[channel];
    const auto spacing = ReplayCache::snapshotSpacing;
    const std::int64_t at = d.replayed;
    const auto s = std::min(static_cast<std::size_t>(at / spacing), cache.snapshots - 1);
    std::copy_n(cache.stages.begin() + static_cast<std::ptrdiff_t>(s * cache.blocks), cache.blocks,
                d.stages.begin());
    d.front = cache.fronts[s];
    std::copy_n(cache.snapshotLevels.begin() + static_cast<std::ptrdiff_t>(s * cache.bands),
                cache.bands, d.levels.begin());
    d.waiting = 0;
    const auto hitSize = static_cast<std::int64_t>(cache.hit.size());
    for (auto k = static_cast<std::int64_t>(s) * spacing; k < at; ++k)
        queueKey(d, k < cache.length && k < hitSize ? cache.hit[static_cast<std::size_t>(k)] : 0.0,
                 lowBandCount);
    d.cached = false;
}

void MainEngine::settleHitDetector(std::size_t channel, DetectorState& d) noexcept
{
    if (d.cached)
    {
        // The cache holds the levels only where a chunk ends in the replay.
        const std::int64_t sinceRow = d.replayed - 1 - replayCaches[channel].phase;
        if (sinceRow >= 0 && sinceRow % chunkLength == 0)
            return;
        resumeRunning(channel, d);
    }
    runWaiting(d, lowBandCount);
}

void MainEngine::transientWatch() noexcept
{
    const std::size_t channels = channelCount();
    std::array<bool, 2> jumps{};
    for (std::size_t c = 0; c < channels; ++c)
    {
        TransientWatch& w = watches[c];
        const double energy = w.chunkEnergy;
        w.chunkEnergy = 0.0;
        if (!holdArmed)
            continue;

        const double mean = energy / 64.0;
        w.fastLevel += (mean - w.fastLevel) * fastCoefficient;
        bool jump = false;
        if (w.jumped)
        {
            w.calmChunks = w.fastLevel >= 2.0 * w.slowLevel ? 0 : w.calmChunks + 1;
            w.jumped = w.calmChunks < rearmLength;
        }
        else if (w.fastLevel > 1e-8 && w.fastLevel > 4.0 * w.slowLevel)
        {
            jump = true;
            w.jumped = true;
            w.calmChunks = 0;
        }
        w.slowLevel += (mean - w.slowLevel) * slowCoefficient;

        // Line the broadband decision up with the aligned band readings.
        if (quickLag > 0)
        {
            const bool delayed = w.jumpRing[w.jumpRingRow] != 0;
            w.jumpRing[w.jumpRingRow] = jump ? 1 : 0;
            w.jumpRingRow = (w.jumpRingRow + 1) % static_cast<std::size_t>(quickLag);
            jump = delayed;
        }
        jumps[c] = jump;
    }
    if (channels == 2 && settings.stereoLink)
        jumps[0] = jumps[1] = jumps[0] || jumps[1];

    for (std::size_t c = 0; c < 2; ++c)
    {
        TransientWatch& w = watches[c];
        held[c] = false;
        if (c >= channels)
            continue;
        if (jumps[c])
            w.holdLeft = holdLength;
        if (settings.holdTime > 0.0 && w.holdLeft > 0)
        {
            held[c] = true;
            --w.holdLeft;
        }
    }
}

void MainEngine::automaticThreshold() noexcept
{
    const MainSettings& s = settings;
    auto follow = [&](double& level, double loudestReading)
    {
        const double x = std::pow(10.0, loudestReading / 20.0);
        if (x <= level)
            level += (x - level) * autoReturnCoefficient;
        else
            level = x;
        return s.autoThresh ? 20.0 * std::log10(std::max(level, 1e-9)) - s.autoOffset : s.threshold;
    };
    if (!twoChannels || s.stereoLink)
    {
        const double t = follow(autoLevels[0], std::max(loudest[0], loudest[1]));
        thresholds = {t, t};
    }
    else
    {
        thresholds[0] = follow(autoLevels[0], loudest[0]);
        thresholds[1] = follow(autoLevels[1], loudest[1]);
    }
}

} // namespace brisoll::vantrel
