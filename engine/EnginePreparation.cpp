/*
 * Sizes every buffer and computes the coefficients the engine needs for one sample rate and
 * quality, then maps the user's settings onto each band. prepare() does the allocating and ends by
 * calling derive(), which turns the stored settings into window weights, attack and release
 * coefficients and lead times. setSettings() runs the same derive() after a change, and also
 * recomputes the alignment and starts a fade when the track delay moves. Work is counted in chunks
 * of 64 samples, so lags and hold times are mostly divided by 64. The results live in the engine's
 * members, which is why leadLimit and the alignments must be set before the code that reads them.
 */
#include "engine/BandPlan.h"
#include "engine/BandStage.h"
#include "engine/MainEngine.h"
#include "engine/RateLags.h"
#include "engine/RateTables.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace brisoll::vantrel
{

namespace
{

constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double lowestBand = 16.351597831287414; // C0

// Halves go away from zero: 4.5 gives 5 and -4.5 gives -5.
int rounded(double x)
{
    return static_cast<int>(std::round(x));
}

} // namespace

// The lag of the lowest band plus a fixed 96 samples. Margin adds 1% of the rate, which is 10 ms
// or 480 samples at 48000. The 2.0 for hd matches the narrowing that prepare() applies to its
// detectors.
int MainEngine::alignmentAt(double rate, bool margin, bool hd)
{
    return preciseLag(lowestBand, rate, hd ? 2.0 : 1.0) + 96 + (margin ? rounded(0.01 * rate) : 0);
}

// At 48000 this is 28.8 rounded to 29, plus 96, so 125 samples. prepare() repeats the formula for
// quickAlignment, so the two must change together.
int MainEngine::quickAlignmentAt(double rate)
{
    return rounded(0.0006 * rate) + 96;
}

// About 60 ms, rounded to whole chunks: 45 chunks or 2880 samples at 48000, 41 chunks or 2624
// samples at 44100. It equals leadLimit * 64 as set in prepare().
int MainEngine::leadSamplesAt(double rate)
{
    return rounded(0.06 * rate / 64.0) * 64;
}

// Rounds up, so a hold is not shorter than asked: 25 ms at 48000 is 18.75 chunks and gives 19. The
// small subtraction keeps an exact count from being pushed up by floating-point error, so 4 ms
// stays at 3.
int MainEngine::holdChunks(double ms, double rate)
{
    return static_cast<int>(std::ceil(ms * rate / 64000.0 - 1e-9));
}

// Reads the alignments and leadLimit that prepare() stores, so it gives a meaningful result only
// once those are set for the current rate.
int MainEngine::alignmentFor(const MainSettings& s) const
{
    return (s.marginOn ? marginAlignment : plainAlignment) + (s.lowLookahead ? leadLimit * 64 : 0);
}

void MainEngine::prepare(double newRate, bool hd)
{
    queuedCount = 0; // whatever was queued belonged to the caller's old buffers
    rate = newRate;
    hdActive = hd;
    bandFrequencies = bandPlan(rate, hd);
    bandCount = bandFrequencies.size();
    // One spare slot at each end: band k sits at index k + 1 in the padded arrays, so its
    // neighbours can be read without a bounds test. Arrays sized with bandCount are indexed by k
    // directly.
    paddedCount = bandCount + 2;
    lowBandCount = keyModelBandsOf(bandFrequencies);
    const std::size_t n = bandCount;
    const std::size_t q = hd ? 1 : 0;
    const double narrowing = hd ? 2.0 : 1.0;

    // Only this quality's chain is held: the processor keeps an engine per quality, and an
    // engine prepared for the other one takes that chain from the shared tables (sharing its
    // design, with states of its own).
    const std::array<std::vector<double>, 2> plans{bandPlan(rate, false), bandPlan(rate, true)};
    BellChain& own = hd ? hdChain : normalChain;
    (hd ? normalChain : hdChain) = BellChain{};
    const bool chainStale = own.rate != rate || own.bandCount != plans[q].size();
    // The null test must come before tables->rate is read. Preparing again with the same rate and
    // quality skips the lookup and keeps the chain already held.
    if (chainStale || rate != preparedRate || tables == nullptr || tables->rate != rate)
    {
        tables = rateTablesAt(rate, plans);
        if (chainStale)
            own = q == 1 ? tables->hdChain : tables->normalChain;
        // These values cover both qualities and depend on the rate alone, so a change of quality
        // just picks the other index q below.
        if (rate != preparedRate)
        {
            preciseLags = tables->preciseLags;
            keyLags = tables->keyLags;
            narrowers = tables->narrowers;
            qualityPlainAlignment = tables->plainAlignment;
            qualityMarginAlignment = tables->marginAlignment;
            quickAlignment = rounded(0.0006 * rate) + 96;
            preparedRate = rate;
        }
    }

    orderCuts.assign(n, 0.0);
    // Applied per sample with a 1 ms time constant, unlike the coefficients with -64.0 in the
    // exponent, which step once per chunk.
    riseCoefficient = 1.0 - std::exp(-1.0 / (0.001 * rate));

    plainAlignment = qualityPlainAlignment[q];
    marginAlignment = qualityMarginAlignment[q];

    // Detector constants; every band's readings are held back to line up with band 0's.
    const auto& lags = preciseLags[q];
    // Each band becomes a complex pole of radius d at angle omega, with gain 1 - d. The frequency
    // is held below half the rate, and hd halves the bandwidth, which moves d closer to 1 and
    // makes the band slower. If band 0 lags by 2000 samples and band k by 720, band k is held back
    // 1280 / 64 = 20 chunks.
    preciseBands.resize(n);
    delayChunks.resize(n);
    for (std::size_t k = 0; k < n; ++k)
    {
        const double fc = std::min(bandFrequencies[k], 0.49 * rate);
        const double d = std::exp(-twoPi * detail::erb(fc) / (0.982 * narrowing) / rate);
        const double omega = twoPi * fc / rate;
        preciseBands[k] = {1.0 - d, d * std::cos(omega), d * std::sin(omega)};
        // A band slower than band 0 cannot be held back by a negative delay.
        delayChunks[k] = static_cast<std::size_t>(
            std::max(0, rounded(static_cast<double>(lags[0] - lags[k]) / 64.0)));
    }
    // Rounds up so a partly filled last block still exists; its unused lanes keep their initial
    // values. The loop copies the same coefficients from one struct per band into one array per
    // coefficient.
    const std::size_t blocks = (n + bandsPerBlock - 1) / bandsPerBlock;
    preciseBlocks.assign(blocks, PreciseBandBlock{});
    for (std::size_t k = 0; k < n; ++k)
    {
        auto& block = preciseBlocks[k / bandsPerBlock];
        block.gain[k % bandsPerBlock] = preciseBands[k].gain;
        block.poleRe[k % bandsPerBlock] = preciseBands[k].poleRe;
        block.poleIm[k % bandsPerBlock] = preciseBands[k].poleIm;
    }
    analyticCoefficients = analyticPairOf(rate);

    // Margin delays only the track, not the band readings: the broadband decision takes the
    // plain lag in every mode.
    quickLag = rounded(static_cast<double>(plainAlignment - quickAlignment) / 64.0);

    // The history has to reach back as far as its longest reader: the band delays, the quick lag
    // or the key model's catch-up. The extra row holds the present reading, so a longest delay of
    // 20 needs 21 rows.
    std::size_t longest = 0;
    for (const std::size_t delay : delayChunks)
        longest = std::max(longest, delay);
    longest = std::max(longest, static_cast<std::size_t>(std::max(quickLag, 0)));
    longest =
        std::max(longest, static_cast<std::size_t>(std::max(KeyModel::catchUpChunks(rate), 0)));
    historyLength = longest + 1;
    for (auto& history : keyHistories)
        history.assign(n * historyLength, nothingRead);
    historyRow = 0;

    // Margin neighbourhoods: the spread neighbours whose leakage can explain a band's key
    // reading (shared), and the half-ERB neighbourhood over which a band's need caps the cut.
    spreads = &tables->spreads[q];
    nearLow.resize(n);
    nearHigh.resize(n);
    // Walks outward from band k and stops at the first neighbour too far away, measured by the
    // neighbour's own ERB rather than band k's. Both ends are inclusive, so an isolated band gets
    // nearLow = nearHigh = k.
    for (std::size_t k = 0; k < n; ++k)
    {
        const double fk = bandFrequencies[k];
        std::size_t j = k;
        while (j > 0 &&
               std::abs(fk - bandFrequencies[j - 1]) <= 0.5 * detail::erb(bandFrequencies[j - 1]))
            --j;
        nearLow[k] = j;
        j = k;
        while (j + 1 < n &&
               std::abs(fk - bandFrequencies[j + 1]) <= 0.5 * detail::erb(bandFrequencies[j + 1]))
            ++j;
        nearHigh[k] = j;
    }

    marginNeed.assign(n, 0.0);
    for (auto& cap : caps)
        cap.assign(paddedCount, 0.0);
    for (auto& watch : watches)
    {
        // At least one entry, even when quickLag is zero or negative.
        watch.jumpRing.assign(static_cast<std::size_t>(std::max(quickLag, 1)), 0);
        watch.jumpRingRow = 0;
    }

    rearmLength = holdChunks(25.0, rate);
    // Per-chunk smoothing with time constants of 3 ms and 60 ms. At 48000 the fast one is 1 -
    // exp(-64 / 144), about 0.36, and the slow one about 0.022.
    fastCoefficient = 1.0 - std::exp(-64.0 / (0.003 * rate));
    slowCoefficient = 1.0 - std::exp(-64.0 / (0.06 * rate));

    // Gives a detector cleared state for the given number of bands. The cut is sized by
    // paddedCount whatever that number is, and the hit detectors go without one.
    auto sizeDetector = [&](DetectorState& d, std::size_t bands, bool withCut)
    {
        d.stages.assign((bands + bandsPerBlock - 1) / bandsPerBlock, PreciseStageBlock{});
        d.front = AnalyticState{};
        d.levels.assign(bands, 0.0);
        sizeReadingMemo(d, bands);
        if (withCut)
            d.cut.assign(paddedCount, 0.0);
        d.waitingRe.assign(chunkLength, 0.0);
        d.waitingIm.assign(chunkLength, 0.0);
        d.waiting = 0;
    };
    shownPending = 0;
    sizeGainMemos();
    if (toneScratch == nullptr)
        toneScratch = std::make_shared<SeveralTonesScratch>();
    // The key and track models of both channels share one scratch object, created on the first
    // call and kept by later ones.
    for (std::size_t c = 0; c < 2; ++c)
    {
        keyModels[c].shareToneScratch(toneScratch);
        trackModels[c].shareToneScratch(toneScratch);
        shownGains[c].assign(paddedCount, 1.0);
        shownSteps[c].assign(paddedCount, 0.0);
        laneGains[c].assign(paddedCount, 1.0);
        sizeDetector(keyDetectors[c], n, true);
        sizeDetector(trackDetectors[c], n, true);
        trackReadings[c].assign(paddedCount, 0.0);
        trackHistories[c].assign(n * historyLength, nothingRead);
        for (std::size_t i = 0; i < 3; ++i)
        {
            // Replays of the learned hit read the key model's bands alone.
            sizeDetector(hitDetectors[c][i], lowBandCount, false);
            leaveReplay(hitDetectors[c][i]);
            hitReadings[c][i].assign(paddedCount, nothingRead);
            hitHistories[c][i].assign(lowBandCount * historyLength, nothingRead);
        }
        keyModels[c].prepare(rate, bandFrequencies, hd, lags.empty() ? 0 : lags[0], keyLags[q],
                             narrowers[q]);
        // The track is only read for its tones; it never teaches a hit.
        trackModels[c].prepare(rate, bandFrequencies, hd, lags.empty() ? 0 : lags[0], keyLags[q],
                               narrowers[q], false);
        trackSmooth[c].assign(paddedCount, 0.0);

        // Replays reach a little past the hit, while their release tails still read.
        ReplayCache& cache = replayCaches[c];
        // Read after the key model has been prepared for this rate. The reach is a quarter longer
        // than the hit, up to reachLimit: a capacity of 8000 gives 10000 when the limit allows.
        const std::size_t hitCapacity = keyModels[c].maxHitLength;
        const std::size_t replayReach = std::min(hitCapacity + hitCapacity / 4,
                                                 static_cast<std::size_t>(ReplayCache::reachLimit));
        const auto spacing = static_cast<std::size_t>(ReplayCache::snapshotSpacing);
        // With no low bands there is nothing to replay, so reach and both capacities become zero.
        const bool used = lowBandCount > 0;
        cache.reach = used ? static_cast<std::int64_t>(replayReach) : 0;
        cache.bands = lowBandCount;
        cache.blocks = (lowBandCount + bandsPerBlock - 1) / bandsPerBlock;
        cache.rowCapacity = used ? replayReach / chunkLength + 1 : 0;
        cache.snapshotCapacity = used ? replayReach / spacing + 1 : 0;
        cache.hit.assign(std::min(hitCapacity, replayReach), 0.0);
        cache.levels.assign(cache.rowCapacity * cache.bands, 0.0);
        cache.stages.assign(cache.snapshotCapacity * cache.blocks, PreciseStageBlock{});
        cache.fronts.assign(cache.snapshotCapacity, AnalyticState{});
        cache.snapshotLevels.assign(cache.snapshotCapacity * cache.bands, 0.0);
        cache.length = -1;
        cache.reached = 0;
        cache.rows = 0;
        cache.snapshots = 0;
        // Counted up rather than cleared, so a generation number noted before this call no longer
        // matches.
        ++cache.generation;
    }
    hitScratch.assign(paddedCount, nothingRead);
    trackScratch.assign(paddedCount, nothingRead);

    windowWeights.assign(paddedCount, 0.0);
    attackCoefficients.assign(paddedCount, 1.0);
    releaseCoefficients.assign(paddedCount, 1.0);
    for (auto& readings : keyReadings)
        readings.assign(paddedCount, 0.0);
    for (auto& cut : cuts)
        cut.assign(paddedCount, 0.0);

    // Must be set before alignmentFor() and derive() below, which both read it. The order history
    // gets one row more than this, enough for the longest lead plus the present row.
    leadLimit = rounded(0.06 * rate / 64.0);
    leadFull = rounded(0.006 * rate / 64.0);
    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        orderHistory[lane].assign(n * static_cast<std::size_t>(leadLimit + 1), 0.0);
        orderNow[lane].assign(n, 0.0);
    }
    leadChunks.assign(n, 0);
    orderRow = 0;
    bassActive = settings.lowLookahead;

    alignment = alignmentFor(settings);

    // Room for the longest alignment of either quality, Bass Lookahead and 10 ms of Lookahead.
    const std::size_t delaySize =
        static_cast<std::size_t>(0.011 * rate) +
        static_cast<std::size_t>(std::max(qualityMarginAlignment[0], qualityMarginAlignment[1])) +
        static_cast<std::size_t>(leadLimit) * 64 + 5;
    for (auto& delay : trackDelays)
        delay.assign(delaySize, 0.0);
    // A 10 ms fade, 480 samples at 48000, and never shorter than one. Setting fadePosition to
    // fadeLength marks the fade as finished; setSettings() starts one by setting it to 0.
    fadeLength = std::max(rounded(0.01 * rate), 1);
    delayWrite = 0;
    delayBefore = delayNow;
    fadePosition = fadeLength;

    prepareKeyTwins();
    derive();
    reset();
}

void MainEngine::derive() noexcept
{
    // Settings can arrive before prepare(), when there are no bands and bandFrequencies[0] would
    // read an empty vector.
    if (paddedCount == 0)
        return;
    const MainSettings& s = settings;
    const std::size_t n = bandCount;

    // Positions inside the window run from 0 to 1 on a log frequency scale. a and b are the shares
    // taken by the low and high tapers. If they overlap, both shrink in proportion until they
    // meet: a = 0.8 and b = 0.6 put loEnd and hiStart both at 0.571.
    const double span = s.windowHi > s.windowLo ? std::log(s.windowHi / s.windowLo) : 0.0;
    const double a = 1.0 - s.loSlope;
    const double b = 1.0 - s.hiSlope;
    const double sum = a + b;
    const double loEnd = sum > 1.0 ? a / sum : a;
    const double hiStart = sum > 1.0 ? a / sum : 1.0 - b;

    const double curveGain = s.curve == 1 ? 4.0 : s.curve == 2 ? 8.0 : 0.0;
    const double curveFrom = std::log(1.0 + bandFrequencies[0]);
    const double curveSpan = std::log(1.0 + bandFrequencies[n - 1]) - curveFrom;
    const double erbAt1k = detail::erb(1000.0);
    const BellChain& active = chain();

    for (std::size_t k = 0; k < n; ++k)
    {
        const double f = bandFrequencies[k];
        const bool inWindow = f >= s.windowLo && f <= s.windowHi;
        const double pos = span > 0.0 ? std::clamp(std::log(f / s.windowLo) / span, 0.0, 1.0) : 0.0;
        // Raised-cosine tapers: halfway up the low one the weight is 0.5. Neither division can be
        // by zero, because pos stays within 0 to 1 and so passes its test only when that taper has
        // some width.
        double w = 1.0;
        if (pos < loEnd)
            w = std::min(w, 0.5 - 0.5 * std::cos(std::numbers::pi * pos / loEnd));
        if (pos > hiStart)
            w = std::min(w, 0.5 - 0.5 * std::cos(std::numbers::pi * (1.0 - pos) / (1.0 - hiStart)));
        windowWeights[k + 1] = inWindow ? std::clamp(w, 0.0, 1.0) : 0.0;

        // v is a speed factor, and a larger one shortens both attack and release. bio takes
        // precedence over the curve and gives 1 at 1 kHz; curves 1 and 2 climb to 5 and 9 at the
        // top band.
        double v = 1.0;
        if (s.bio)
            v = detail::erb(f) / erbAt1k;
        else if (curveSpan > 0.0)
            v = 1.0 + curveGain * std::clamp((std::log(1.0 + f) - curveFrom) / curveSpan, 0.0, 1.0);
        // A positive tilt speeds up the top of the window, a negative one the bottom. At 0.5 the
        // favoured end runs 1 + 8 * 0.5 = 5 times faster.
        if (s.timeTilt != 0.0)
        {
            const double t = s.timeTilt > 0.0 ? pos : 1.0 - pos;
            v = v * (1.0 + 8.0 * std::abs(s.timeTilt) * t);
        }

        // A coefficient of 1 reaches its target in a single step, so attack and release times have
        // no effect in this mode.
        if (s.mask)
        {
            attackCoefficients[k + 1] = 1.0;
            releaseCoefficients[k + 1] = 1.0;
        }
        else
        {
            attackCoefficients[k + 1] = 1.0 - std::exp(-64.0 * v / (0.001 * s.attack * rate));
            releaseCoefficients[k + 1] = 1.0 - std::exp(-64.0 * v / (0.001 * s.release * rate));
        }

        // A fast band starts its cut early by its bell's ring time.
        leadChunks[k] = 0;
        // The test asks whether the band's effective attack, s.attack / v, is under 10 ms. A bell
        // of quality 4 at 100 Hz and a rate of 48000 rings for about 611 samples, giving a lead of
        // 10 chunks. The cap at leadLimit keeps the lead within the rows of orderHistory.
        if (s.attack < 10.0 * v && k < active.qualities.size())
        {
            const double ring = rate * active.qualities[k] / (std::numbers::pi * f) / 64.0;
            leadChunks[k] = std::min(leadLimit, rounded(ring));
        }
    }

    // The detector fall is applied per sample, while the two coefficients after it step once per
    // chunk.
    fallCoefficient = 1.0 - std::exp(-1.0 / (0.001 * s.detectorRelease * rate));
    trackFallCoefficient = 1.0 - std::exp(-64.0 / (0.02 * rate));
    autoReturnCoefficient = 1.0 - std::exp(-64.0 / (0.001 * s.autoReturn * rate));
    holdLength = holdChunks(s.holdTime, rate);
}

void MainEngine::applyModes() noexcept
{
    const MainSettings& s = settings;
    twoChannels = s.detect == 1 || s.detect == 2;
    midSideKey = s.detect == 2;
    // Mode 2 always works in mid/side. Mode 0 follows the rest of the settings, through mid/side
    // detection or a non-zero route. Other modes leave it off.
    midSideTrack = s.stereoMode == 2 || (s.stereoMode == 0 && (s.detect == 2 || s.route != 0));
    trackAnalysed = s.marginOn || s.mask;
}

// Adds in 64 bits so the sum cannot overflow an int. A negative total becomes 0, and before
// prepare() the line is empty and the total is returned unclamped.
int MainEngine::settledDelay() const noexcept
{
    // The delay line cannot give back more than its own length; a Lookahead beyond the room
    // prepared for it is held at the longest delay the line has.
    long long wanted = static_cast<long long>(alignment) + settings.lookaheadLength;
    const auto size = static_cast<long long>(trackDelays[0].size());
    if (size > 0)
        wanted = std::clamp(wanted, 0LL, size - 1);
    return static_cast<int>(wanted);
}

void MainEngine::setSettings(const MainSettings& incoming) noexcept
{
    // Comes first so that audio already queued is handled under the settings it arrived with.
    flush();
    // A non-finite field would stay in the smoothed cuts and the bells for good; the stored
    // record, finite from the defaults on, lends its value instead.
    const MainSettings s = incoming.finiteOver(settings).normalised();
    if (s == settings)
        return;
    const MainSettings before = settings;
    const bool ready = prepared();

    // Rests the track only when its analysis switches on. Moving between margin and mask keeps its
    // running state, since it was being analysed already.
    if (ready && (s.marginOn || s.mask) && !(before.marginOn || before.mask))
        restTrack();
    if (ready && s.lowLookahead && !before.lowLookahead)
    {
        // bassActive is raised before fillOrders() so the history is filled with the mode already
        // on.
        bassActive = true;
        fillOrders();
    }
    bassActive = s.lowLookahead;
    alignment = alignmentFor(s);

    if (ready && s.keyModel != before.keyModel)
    {
        for (std::size_t c = 0; c < 2; ++c)
        {
            keyModels[c].reset();
            trackModels[c].reset();
            std::fill(trackSmooth[c].begin(), trackSmooth[c].end(), 0.0);
        }
        restHitDetectors();
    }

    // settledDelay(), applyModes() and derive() all read the stored settings, so the new ones must
    // be in place first. The alignment was updated above for the same reason.
    settings = s;
    const int target = settledDelay();
    // The old delay is kept so the output can fade from it to the new one. An unchanged delay
    // leaves any fade already running alone.
    if (target != delayNow)
    {
        delayBefore = delayNow;
        delayNow = target;
        fadePosition = 0;
    }
    applyModes();
    derive();
}

} // namespace brisoll::vantrel
