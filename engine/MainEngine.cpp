/*
 * Runs the engine one sample at a time and moves it between rest, waking and a full restart. A
 * sample first evaluates the chunk that the one before it completed, then feeds the detectors and
 * key models, passes the track through its delay and hands a lane pair to the bell chain. The
 * chain takes that pair at once or later as part of a queued span. Chunk clock, queue and pending
 * display steps are shared state, so every entry point that touches the chain flushes the queue
 * first and keeps the order start of sample, work, end of sample.
 */
#include "engine/MainEngine.h"
#include "numeric/SectionTimes.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <utility>

namespace brisoll::vantrel
{

double MainEngine::shownGain(std::size_t lane, std::size_t entry) const noexcept
{
    double gain = shownGains[lane][entry];
    const double step = shownSteps[lane][entry];
    // Repeated addition keeps the rounding of a sample-by-sample ramp, which a product would not:
    // ten steps of 0.1 from 0 give 0.9999999999999999, not 1.
    for (std::int32_t n = 0; n < shownPending; ++n)
        gain += step;
    return gain;
}

void MainEngine::settleShown() noexcept
{
    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        double* gains = shownGains[lane].data();
        const double* steps = shownSteps[lane].data();
        const std::size_t size = shownGains[lane].size();
        // Sixteen bands at a time take all their steps in registers, side by side (the
        // compiler makes vectors of them), each gain still adding its step once per sample.
        constexpr std::size_t width = 16;
        std::size_t i = 0;
        for (; i + width <= size; i += width)
        {
            std::array<double, width> g;
            std::copy_n(gains + i, width, g.begin());
            for (std::int32_t n = 0; n < shownPending; ++n)
                for (std::size_t j = 0; j < width; ++j)
                    g[j] += steps[i + j];
            std::copy_n(g.begin(), width, gains + i);
        }
        // Entries left over from the blocks of 16: with 40 entries, the last 8.
        for (; i < size; ++i)
            for (std::int32_t n = 0; n < shownPending; ++n)
                gains[i] += steps[i];
    }
    // The steps are now in shownGains; a count left standing would add them again on the next
    // read.
    shownPending = 0;
}

void MainEngine::startOfSample() noexcept
{
    if (!chunkDue)
        return;
    chunkDue = false;
    // Steps still pending are dropped, not taken: the display restarts from laneGains exactly, so
    // a ramp's rounding never carries into the next chunk. This has to precede endOfChunk, which
    // computes the new gains.
    for (std::size_t lane = 0; lane < 2; ++lane)
        std::copy(laneGains[lane].begin(), laneGains[lane].end(), shownGains[lane].begin());
    shownPending = 0;
    endOfChunk();
}

void MainEngine::endOfSample() noexcept
{
    // Positions run from 0 to 63. The 64th sample only marks the chunk; its evaluation waits for
    // startOfSample of the next one.
    if (++chunkPosition == chunkLength)
    {
        chunkPosition = 0;
        chunkDue = true;
        holdArmed = settings.holdTime > 0.0;
    }
}

namespace
{

/** The two analysis channels of a stereo pair: the sum alone, left and right, or mid and side. */
std::pair<double, double> analysisChannels(double left, double right, bool twoChannels,
                                           bool midSide) noexcept
{
    // Mono wins over midSide. The 0 is a placeholder that analyse feeds to no detector, model or
    // watch. For left 1.0 and right 0.5, Mono gives 0.75 and Mid-Side gives 0.75 and 0.25.
    if (!twoChannels)
        return {(left + right) / 2.0, 0.0};
    if (midSide)
        return {(left + right) / 2.0, (left - right) / 2.0};
    return {left, right};
}

} // namespace

PairedDouble MainEngine::analyse(double trackL, double trackR, double keyL, double keyR) noexcept
{
    VANTREL_SECTION(detectors);
    // A non-finite sample would stay in the detectors' and bells' recursions for good.
    trackL = std::isfinite(trackL) ? trackL : 0.0;
    trackR = std::isfinite(trackR) ? trackR : 0.0;
    keyL = std::isfinite(keyL) ? keyL : 0.0;
    keyR = std::isfinite(keyR) ? keyR : 0.0;
    // Must run before anything below is fed, or the completed chunk would be evaluated with a 65th
    // sample in its detectors.
    startOfSample();

    const std::size_t n = bandCount;
    const bool withModel = settings.keyModel;

    // Key analysis: the sum in Mono, left and right in Stereo, mid and side in Mid-Side.
    const auto [k0, k1] = analysisChannels(keyL, keyR, twoChannels, midSideKey);
    // From here the analyses hold a sample again, so a wake without a new quiet leaves the twins
    // as they are.
    analysisCleared = false;
    // The recheck comes before the parting test, so models found alike again still part on this
    // very sample if the channels differ. That test compares bit patterns: a key of 0.5 on both
    // sides keeps twins in Stereo (0.5 and 0.5) but parts them in Mid-Side (0.5 and 0).
    if (twinRecheckDue)
        recheckTwins();
    // Twins part on the first sample that channel 1 would not analyse as channel 0 does; in
    // Mono channel 1 stands still while channel 0 runs on.
    if (keyTwins && (!shareDualKey || !twoChannels ||
                     std::bit_cast<std::uint64_t>(k0) != std::bit_cast<std::uint64_t>(k1)))
        partKeyTwins();
    // Nothing but separateKeyModels, or a change that a reset follows, may change one twin's
    // learned hit from outside.
    assert(!keyTwins || keyModels[0].hitVersion == keyModels[1].hitVersion);
    const bool secondKey = twoChannels && !keyTwins;
    queueAnalysed(keyDetectors[0], k0, n);
    if (secondKey)
        queueAnalysed(keyDetectors[1], k1, n);
    // Channel 0's model runs before followTwinHit, so a hit it learns on this sample shows on
    // channel 1 at once.
    if (withModel)
    {
        runKeyModel(0, k0);
        if (secondKey)
            runKeyModel(1, k1);
        else if (keyTwins)
            followTwinHit();
    }
    // Stays set until a catch-up or a restart that ends the sharing clears it; twins that part
    // before sharing a sample have nothing to copy.
    twinBehind = twinBehind || keyTwins;

    if (trackAnalysed)
    {
        const auto [t0, t1] = analysisChannels(trackL, trackR, twoChannels, midSideKey);
        queueAnalysed(trackDetectors[0], t0, n);
        if (twoChannels)
            queueAnalysed(trackDetectors[1], t1, n);
        if (withModel)
        {
            trackModels[0].processTones(t0);
            if (twoChannels)
                trackModels[1].processTones(t1);
        }
    }

    // The watches are not shared: channel 1's energy is summed here even while twins skip its
    // detectors.
    watches[0].chunkEnergy += k0 * k0;
    if (twoChannels)
        watches[1].chunkEnergy += k1 * k1;

    // Track delay, cross-faded linearly from the previous delay after a change.
    const std::size_t size = trackDelays[0].size();
    // Written before it is read, so a delay of 0 returns the current sample. Adding size keeps the
    // unsigned difference from wrapping: size 8, write position 2 and delay 5 read slot 5.
    trackDelays[0][delayWrite] = trackL;
    trackDelays[1][delayWrite] = trackR;
    const std::size_t now =
        ringPosition(delayWrite + size - static_cast<std::size_t>(delayNow), size);
    double dL = trackDelays[0][now];
    double dR = trackDelays[1][now];
    // With a fadeLength of 4, positions 0 to 3 give the new delay weights of 0, 0.25, 0.5 and
    // 0.75; from 4 on it is read alone.
    if (fadePosition < fadeLength)
    {
        const std::size_t before =
            ringPosition(delayWrite + size - static_cast<std::size_t>(delayBefore), size);
        const double oldL = trackDelays[0][before];
        const double oldR = trackDelays[1][before];
        dL = oldL + (dL - oldL) * fadePosition / fadeLength;
        dR = oldR + (dR - oldR) * fadePosition / fadeLength;
        ++fadePosition;
    }
    delayWrite = delayWrite + 1 == size ? 0 : delayWrite + 1;

    double a = dL;
    double b = dR;
    if (midSideTrack)
    {
        a = (dL + dR) / 2.0;
        b = (dL - dR) / 2.0;
    }

    ++shownPending;
    return PairedDouble{a, b};
}

void MainEngine::writeOut(PairedDouble x, double& outL, double& outR) const noexcept
{
    // The halving was done in analyse, so plain sum and difference restore the sides: 0.75 and
    // 0.25 give 1.0 and 0.5. midSideTrack must still be what it was when the sample was analysed,
    // hence a flush before any mode change.
    if (midSideTrack)
    {
        outL = x[0] + x[1];
        outR = x[0] - x[1];
    }
    else
    {
        outL = x[0];
        outR = x[1];
    }
}

void MainEngine::process(double trackL, double trackR, double keyL, double keyR, double& outL,
                         double& outR) noexcept
{
    if (!prepared())
        return;
    // Samples pushed earlier must pass the chain's recursive filters before this one.
    flush();
    // Analysis comes first because it may evaluate a chunk, and this sample has to be filtered
    // with the resulting orders.
    const PairedDouble x = analyse(trackL, trackR, keyL, keyR);
    double a = x[0];
    double b = x[1];
    chain().process(a, b);
    writeOut(PairedDouble{a, b}, outL, outR);
    endOfSample();
}

void MainEngine::push(double trackL, double trackR, double keyL, double keyR, double* outL,
                      double* outR) noexcept
{
    if (!prepared())
        return;
    if (queuedCount > 0 && (outL != queuedOutL + queuedCount || outR != queuedOutR + queuedCount))
        flush();
    // Only the first addresses are kept and later samples are written at offsets from them, so
    // both output buffers must stay valid until the flush.
    if (queuedCount == 0)
    {
        queuedOutL = outL;
        queuedOutR = outR;
    }
    queued[queuedCount++] = analyse(trackL, trackR, keyL, keyR);
    endOfSample();
    // The next sample may start a chunk with new orders for the chain.
    if (chunkDue || queuedCount == queued.size())
        flush();
}

void MainEngine::flush() noexcept
{
    VANTREL_SECTION(bellChain);
    if (queuedCount == 0)
        return;
    chain().processSpan(queued.data(), queuedCount);
    for (std::size_t i = 0; i < queuedCount; ++i)
        writeOut(queued[i], queuedOutL[i], queuedOutR[i]);
    queuedCount = 0;
}

void MainEngine::idle() noexcept
{
    if (!prepared())
        return;
    flush();
    // A completed chunk is still evaluated at rest, but no sample is analysed, so analysisCleared
    // stays as quiet left it.
    startOfSample();
    ++shownPending;
    endOfSample();
}

void MainEngine::quiet() noexcept
{
    if (!prepared())
        return;
    flush();
    for (std::size_t c = 0; c < 2; ++c)
    {
        clearDetector(keyDetectors[c]);
        // Histories hold dB, so silence is nothingRead; a 0 would count as a loud band.
        std::fill(keyHistories[c].begin(), keyHistories[c].end(), nothingRead);
    }
    restTrack();
    restHitDetectors();
    for (KeyModel& model : keyModels)
        model.skipToNow();
    // Tells the next wake that both key channels start level and the sharing can be decided
    // afresh.
    analysisCleared = true;
}

void MainEngine::wake() noexcept
{
    if (!prepared())
        return;
    flush();
    chain().clearStates();
    for (auto& delay : trackDelays)
        std::fill(delay.begin(), delay.end(), 0.0);
    delayWrite = 0;
    // Equal delays and a finished fade: the lines are silent, so there is no earlier delay to fade
    // from.
    delayNow = delayBefore = settledDelay();
    fadePosition = fadeLength;
    for (std::size_t c = 0; c < 2; ++c)
    {
        keyModels[c].reset();
        trackModels[c].reset();
        std::fill(trackSmooth[c].begin(), trackSmooth[c].end(), 0.0);
    }
    // Out of a rest (or a reset) both key channels start from cleared analyses.
    if (analysisCleared)
        restartTwins();
    // Reads laneGains, so reset has to set those to unity before it calls wake.
    if (bassActive)
        fillOrders();
    chunkPosition = 0;
}

void MainEngine::reset() noexcept
{
    if (!prepared())
        return;
    flush();
    shownPending = 0;
    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        std::fill(shownGains[lane].begin(), shownGains[lane].end(), 1.0);
        std::fill(laneGains[lane].begin(), laneGains[lane].end(), 1.0);
        std::fill(shownSteps[lane].begin(), shownSteps[lane].end(), 0.0);
        std::fill(keyDetectors[lane].cut.begin(), keyDetectors[lane].cut.end(), 0.0);
    }
    normalChain.reset();
    hdChain.reset();
    lanesLinked = true;

    autoLevels = {0.0, 0.0};
    for (TransientWatch& w : watches)
    {
        w.chunkEnergy = 0.0;
        w.fastLevel = 0.0;
        w.slowLevel = 0.0;
        w.jumped = false;
        w.calmChunks = 0;
        w.holdLeft = 0;
        std::fill(w.jumpRing.begin(), w.jumpRing.end(), std::uint8_t{0});
        w.jumpRingRow = 0;
    }
    held = {false, false};
    holdArmed = false;
    // A chunk completed before the reset must not be evaluated on the first sample after it.
    chunkDue = false;

    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        std::fill(orderHistory[lane].begin(), orderHistory[lane].end(), 0.0);
        std::fill(orderNow[lane].begin(), orderNow[lane].end(), 0.0);
    }
    orderRow = 0;

    // quiet has to come first: it sets analysisCleared, without which wake would not restart the
    // twins.
    quiet();
    wake();
    chunkPosition = 0;
}

void MainEngine::restTrack() noexcept
{
    if (!prepared())
        return;
    for (std::size_t c = 0; c < 2; ++c)
    {
        clearDetector(trackDetectors[c]);
        std::fill(trackHistories[c].begin(), trackHistories[c].end(), nothingRead);
        trackModels[c].reset();
        std::fill(trackSmooth[c].begin(), trackSmooth[c].end(), 0.0);
    }
}

void MainEngine::restHitDetectors() noexcept
{
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < 3; ++i)
        {
            clearDetector(hitDetectors[c][i]);
            // Once cleared, the states no longer match any point of a replay, so the detector must
            // stop following the cache.
            leaveReplay(hitDetectors[c][i]);
            std::fill(hitHistories[c][i].begin(), hitHistories[c][i].end(), nothingRead);
        }
}

void MainEngine::fillOrders() noexcept
{
    const std::size_t n = bandCount;
    // Also keeps the row count below from dividing by zero.
    if (n == 0)
        return;
    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        std::vector<double>& history = orderHistory[lane];
        const std::size_t rows = history.size() / n;
        for (std::size_t k = 0; k < n; ++k)
        {
            // laneGains is padded, so band k sits at entry k + 1. A gain of 0.5 becomes a cut of
            // about 6.02 dB. Every row gets the same value, so orderRow can stay where it is.
            const double cut = -20.0 * std::log10(laneGains[lane][k + 1]);
            for (std::size_t r = 0; r < rows; ++r)
                history[r * n + k] = cut;
        }
    }
}

} // namespace brisoll::vantrel
