/*
 * Turns each chunk's detector readings into a cut in dB per band, and those cuts into linear gains
 * and filter orders. endOfChunk drives the path: readings are taken and held back, combined with
 * the key models if enabled, turned into target cuts, smoothed over time, spread across
 * neighbouring bands, routed to two lanes and handed to the bell chain. The steps pass data
 * through member arrays, so their order matters. Readings, cuts and gains hold band k at index k +
 * 1, while orders and band lists count from 0.
 */
#include "engine/MainEngine.h"
#include "numeric/SectionTimes.h"

#include <algorithm>
#include <cmath>

namespace brisoll::vantrel
{

namespace
{

// A linear gain becomes a positive cut in dB: gain 1 gives 0 and gain 0.5 gives about 6.02. The
// gain must be above zero for a finite result.
double cutOf(double gain) noexcept
{
    return -20.0 * std::log10(gain);
}

/** The gain of a cut, given as −cut / 20. */
double gainOf(double exponent) noexcept
{
    // A 6 dB cut arrives as −0.3 and gives a gain of about 0.501.
    return std::pow(10.0, exponent);
}

} // namespace

void MainEngine::endOfChunk() noexcept
{
    VANTREL_SECTION(gainComputer);
    if (!prepared())
        return;
    const std::size_t n = bandCount;
    const std::size_t channels = channelCount();
    const bool withModel = settings.keyModel;
    // Mono runs channel 0 on alone; twins read channel 0's key analysis for both channels.
    if (keyTwins && channels == 1)
        partKeyTwins();
    const std::size_t keyChannels = keyTwins ? 1 : channels;

    for (std::size_t c = 0; c < channels; ++c)
    {
        if (c < keyChannels)
        {
            runWaiting(keyDetectors[c], n);
            readingsOf(keyDetectors[c], keyReadings[c], n);
        }
        if (trackAnalysed)
        {
            runWaiting(trackDetectors[c], n);
            readingsOf(trackDetectors[c], trackReadings[c], n);
        }
        if (withModel && c < keyChannels)
            for (std::size_t i = 0; i < 3; ++i)
            {
                settleHitDetector(c, hitDetectors[c][i]);
                readingsOf(hitDetectors[c][i], hitReadings[c][i], lowBandCount);
            }
    }

    loudest = {noBands, noBands};
    for (std::size_t c = 0; c < channels; ++c)
    {
        if (c < keyChannels)
            loudest[c] = heldBack(keyHistories[c], keyReadings[c], delayChunks, n);
        if (trackAnalysed)
            heldBack(trackHistories[c], trackReadings[c], delayChunks, n);
        if (withModel && c < keyChannels)
            for (std::size_t i = 0; i < 3; ++i)
                heldBack(hitHistories[c][i], hitReadings[c][i], delayChunks, lowBandCount);
    }
    // Moves on once per chunk, after the last heldBack call and not between channels.
    historyRow = (historyRow + 1) % historyLength;

    if (withModel)
        combineKeyModels();
    if (keyChannels < channels)
    {
        // Follows combineKeyModels, so channel 1 receives channel 0's readings and loudest band as
        // the key models left them.
        std::copy(keyReadings[0].begin(), keyReadings[0].end(), keyReadings[1].begin());
        loudest[1] = loudest[0];
        twinBehind = true;
        mirrorTwin();
    }
    automaticThreshold();

    // Caps must be ready before targetOf reads them below; the mask branch does not use them.
    if (settings.marginOn)
        for (std::size_t c = 0; c < channels; ++c)
            marginCaps(keyReadings[c], trackReadings[c], caps[c]);
    for (std::size_t c = 0; c < channels; ++c)
    {
        if (settings.mask)
            maskTargetOf(keyReadings[c], trackReadings[c], cuts[c]);
        else
            targetOf(keyReadings[c], settings.marginOn ? &caps[c] : nullptr, thresholds[c],
                     cuts[c]);
    }
    // The larger cut wins in both channels: 3 dB and 5 dB become 5 dB twice. This links the
    // targets, while smoothing still runs on each channel's own state.
    if (channels == 2 && settings.stereoLink)
        for (std::size_t i = 1; i <= n; ++i)
            cuts[0][i] = cuts[1][i] = std::max(cuts[0][i], cuts[1][i]);

    transientWatch();

    for (std::size_t c = 0; c < channels; ++c)
    {
        smoothCuts(c);
        spreadIntoGains(c);
    }
    // Routing, display and orders work on two lanes, so mono fills the second with a copy.
    if (channels == 1)
        std::copy(laneGains[0].begin(), laneGains[0].end(), laneGains[1].begin());

    routeAndBalance();
    displayRamps();

    if (bassActive)
        ordersWithLookahead();
    else
        ordersWithoutLookahead();
}

void MainEngine::combineKeyModels() noexcept
{
    const std::size_t channels = channelCount();
    for (std::size_t c = 0; c < (keyTwins ? 1 : channels); ++c)
        loudest[c] = keyModels[c].combine(keyReadings[c], {&hitReadings[c][0], &hitReadings[c][1]});
    if (!trackAnalysed)
        return;

    // The track is read like the key: where the key model found a tone, the track's reading
    // leans on its own model, held up by a fast-rise, 20 ms-fall envelope.
    for (std::size_t c = 0; c < channels; ++c)
    {
        std::vector<double>& readings = trackReadings[c];
        // Keeps the plain readings, because combine overwrites them in place and the blend below
        // needs both versions.
        std::copy(readings.begin(), readings.end(), trackScratch.begin());
        trackModels[c].combine(readings, {nullptr, nullptr});
        const std::vector<double>& shares = keyModelOf(c).tonalShares;
        std::vector<double>& smooth = trackSmooth[c];
        const std::size_t bands = std::min(shares.size(), bandCount);
        for (std::size_t k = 0; k < bands; ++k)
        {
            const double w = shares[k];
            const double a = std::pow(10.0, readings[k + 1] / 20.0);
            if (a <= smooth[k])
                smooth[k] += (a - smooth[k]) * trackFallCoefficient;
            else
                smooth[k] = a;
            // Blends powers, not dB: share 0 keeps the plain reading, share 1 takes the envelope.
            // A plain reading of −20 dB (0.01), an envelope of 0.2 (0.04) and a share of 0.5 give
            // 0.025, about −16 dB.
            const double p =
                (1.0 - w) * std::pow(10.0, trackScratch[k + 1] / 10.0) + w * smooth[k] * smooth[k];
            // The 1e-300 keeps the logarithm finite at zero power; the result then never drops
            // below nothingRead.
            readings[k + 1] = std::max(10.0 * std::log10(std::max(p, 1e-300)), nothingRead);
        }
    }
}

// Limits each band's cut to what puts the key the margin amount above the track. The first pass
// finds each band's own need, the second widens it to nearby bands, so every need must be known
// before the second starts.
void MainEngine::marginCaps(const std::vector<double>& keyReadingsIn,
                            const std::vector<double>& trackReadingsIn,
                            std::vector<double>& capsOut) noexcept
{
    const std::size_t n = bandCount;
    const double amount = settings.marginAmount;
    const SpreadLists& lists = *spreads;
    for (std::size_t k = 0; k < n; ++k)
    {
        const double key = keyReadingsIn[k + 1];
        const std::size_t begin = lists.start[k];
        const std::size_t end = lists.start[k + 1];
        // A key reading no stronger than its neighbours' leakage means the key is absent here.
        bool present = begin == end;
        // A band with an empty spread list has no leakage to compare with and counts as present.
        if (!present)
        {
            double leakage = -HUGE_VAL;
            // Weights are in dB and add to the neighbour's reading. A neighbour at −30 with weight
            // −12 leaks −42, so the key must exceed −39 to count as present.
            for (std::size_t i = begin; i < end; ++i)
                leakage = std::max(leakage, keyReadingsIn[lists.band[i] + 1] + lists.weight[i]);
            present = key > leakage + 3.0;
        }
        // With the track at −20, the key at −26 and an amount of 3, the need is 9 dB. An absent
        // key, or one already far enough above the track, needs 0.
        marginNeed[k] = present ? std::max(0.0, trackReadingsIn[k + 1] - key + amount) : 0.0;
    }
    for (std::size_t k = 0; k < n; ++k)
    {
        double cap = 0.0;
        // Both ends of the neighbourhood are included, and the largest need in it becomes the cap.
        for (std::size_t j = nearLow[k]; j <= nearHigh[k]; ++j)
            cap = std::max(cap, marginNeed[j]);
        capsOut[k + 1] = cap;
    }
}

void MainEngine::targetOf(const std::vector<double>& readings, const std::vector<double>* capsIn,
                          double threshold, std::vector<double>& cutsOut) const noexcept
{
    const MainSettings& s = settings;
    const double knee = s.knee;
    for (std::size_t i = 1; i <= bandCount; ++i)
    {
        const double over = readings[i] - threshold;
        double x = 0.0;
        if (knee > 0.0)
        {
            if (over > knee / 2.0)
                x = over;
            else if (over >= -knee / 2.0)
                x = (over + knee / 2.0) * (over + knee / 2.0) / (2.0 * knee);
        }
        else
        {
            x = std::max(over, 0.0);
        }
        // The range bounds the excess before weight and depth scale it: an excess of 20 with range
        // 12, weight 1 and depth 0.5 gives a 6 dB cut. The cap is applied afterwards, to the final
        // cut.
        x = std::min(x, s.range);
        double cut = windowWeights[i] * s.depthScale * x;
        if (capsIn != nullptr)
            cut = std::min(cut, (*capsIn)[i]);
        cutsOut[i] = cut;
    }
}

void MainEngine::maskTargetOf(const std::vector<double>& keyReadingsIn,
                              const std::vector<double>& trackReadingsIn,
                              std::vector<double>& cutsOut) const noexcept
{
    const MainSettings& s = settings;
    // The range as a lowest gain: 12 dB gives about 0.251.
    const double floor = std::pow(10.0, -s.range / 20.0);
    for (std::size_t i = 1; i <= bandCount; ++i)
    {
        const double key = keyReadingsIn[i];
        // The track's power against its own plus four times the key's.
        const double g = key > nothingRead
                             ? 1.0 / (1.0 + 4.0 * std::pow(10.0, (key - trackReadingsIn[i]) / 10.0))
                             : 1.0;
        // Equal key and track give g = 0.2; at depth 0.5 that becomes 0.6, a cut of about 4.4 dB.
        // The floor also keeps cutOf's argument positive if the depth scale exceeds 1. The window
        // weight then scales the dB value, not the gain.
        const double scaled = std::max(floor, 1.0 - (1.0 - g) * s.depthScale);
        cutsOut[i] = windowWeights[i] * cutOf(scaled);
    }
}

void MainEngine::smoothCuts(std::size_t c) noexcept
{
    // The smoothed cut lives in the key detector and carries over from chunk to chunk;
    // spreadIntoGains reads it next.
    std::vector<double>& smoothed = keyDetectors[c].cut;
    const std::vector<double>& target = cuts[c];
    const bool hold = held[c];
    for (std::size_t i = 1; i <= bandCount; ++i)
    {
        const double s = smoothed[i];
        // A non-finite target (readings gone bad) is no cut rather than a cut stuck for good.
        const double t = std::isfinite(target[i]) ? target[i] : 0.0;
        // A growing cut uses the attack coefficient, a falling one the release. From 2 dB towards
        // 10 dB with a coefficient of 0.25, the cut moves to 4 dB.
        const double coefficient = s < t ? attackCoefficients[i] : releaseCoefficients[i];
        // A held channel's cut may fall but not grow.
        if (t <= s || !hold)
            smoothed[i] = s + (t - s) * coefficient;
    }
}

// Smooths cuts across bands in dB before converting to gain. A lone 6 dB cut well inside the range
// becomes 2.25 dB, with 1.5 dB beside it and 0.375 dB two bands away. In band 1 the divisor is 11
// instead of 16, so edge cuts are not diluted by bands that do not exist.
void MainEngine::spreadIntoGains(std::size_t c) noexcept
{
    const std::vector<double>& s = keyDetectors[c].cut;
    std::vector<double>& gains = laneGains[c];
    BandMemo& memo = spreadMemos[c];
    const std::size_t n = bandCount;
    // Kernel 1, 4, 6, 4, 1 over the bands that exist, normalised by the weights used.
    for (std::size_t i = 1; i <= n; ++i)
    {
        double sum = 0.0;
        double divisor = 0.0;
        if (i >= 3)
        {
            sum += s[i - 2];
            divisor += 1.0;
        }
        if (i >= 2)
        {
            sum += 4.0 * s[i - 1];
            divisor += 4.0;
        }
        sum += 6.0 * s[i];
        divisor += 6.0;
        if (i + 1 <= n)
        {
            sum += 4.0 * s[i + 1];
            divisor += 4.0;
        }
        if (i + 2 <= n)
        {
            sum += s[i + 2];
            divisor += 1.0;
        }
        gains[i] = memo(i, -(sum / divisor) / 20.0, gainOf);
    }
    // The padding slot above the last band repeats its gain.
    gains[n + 1] = gains[n];
}

void MainEngine::sizeGainMemos()
{
    for (std::size_t c = 0; c < 2; ++c)
    {
        // Both memos start at no cut in their own input unit: exponent 0 for gainOf, gain 1 for
        // cutOf.
        spreadMemos[c].assign(paddedCount, 0.0, gainOf);
        cutMemos[c].assign(paddedCount, 1.0, cutOf);
    }
}

void MainEngine::routeAndBalance() noexcept
{
    const MainSettings& s = settings;
    std::vector<double>& first = laneGains[0];
    std::vector<double>& second = laneGains[1];
    if (s.route != 0)
    {
        // The smaller gain is the deeper cut. It must be shared before one lane is reset to 1, or
        // that lane's cut would be lost.
        if (s.detect == 1)
            for (std::size_t i = 0; i < paddedCount; ++i)
                first[i] = second[i] = std::min(first[i], second[i]);
        if (s.route == 1)
            std::fill(second.begin(), second.end(), 1.0);
        else if (s.route == 2)
            std::fill(first.begin(), first.end(), 1.0);
    }
    // A positive balance shrinks the second lane's cut, a negative one the first's. At 0.5, a
    // second-lane gain of 0.4 becomes 0.7; at 1 it becomes 1, no cut.
    const double p = std::max(s.balance, 0.0);
    const double q = std::max(-s.balance, 0.0);
    for (std::size_t i = 0; i < paddedCount; ++i)
    {
        first[i] = 1.0 - (1.0 - first[i]) * (1.0 - q);
        second[i] = 1.0 - (1.0 - second[i]) * (1.0 - p);
    }
}

void MainEngine::displayRamps() noexcept
{
    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        const std::vector<double>& gains = laneGains[lane];
        std::vector<double>& shown = shownGains[lane];
        std::vector<double>& steps = shownSteps[lane];
        for (std::size_t i = 0; i < paddedCount; ++i)
        {
            // One sixty-fourth of the way to the new gain, with the start set half a step back.
            // Going from 1.0 to 0.36, the step is −0.01 and the start 1.005, so adding the step
            // before each read yields midpoints from 0.995 to 0.365.
            steps[i] = (gains[i] - shown[i]) / 64.0;
            shown[i] -= 0.5 * steps[i];
        }
    }
}

void MainEngine::ordersWithoutLookahead() noexcept
{
    const std::size_t n = bandCount;
    // Exact comparison, so the slightest difference between lanes gives lane 1 its own order.
    const bool same = laneGains[0] == laneGains[1];
    BellChain& active = chain();
    for (std::size_t k = 0; k < n; ++k)
        orderCuts[k] = cutMemos[0](k, laneGains[0][k + 1], cutOf);
    active.setOrder(0, orderCuts.data(), chunkLength);
    // The first chunk with equal lanes still solves lane 1; later equal chunks copy it.
    if (same && lanesLinked)
    {
        active.copyOrder();
    }
    else
    {
        for (std::size_t k = 0; k < n; ++k)
            orderCuts[k] = cutMemos[1](k, laneGains[1][k + 1], cutOf);
        active.setOrder(1, orderCuts.data(), chunkLength);
    }
    lanesLinked = same;
}

// Keeps the last leadLimit + 1 chunks of cuts per lane in a ring, so that a cut can begin before
// the sound that caused it leaves.
void MainEngine::ordersWithLookahead() noexcept
{
    const std::size_t n = bandCount;
    const auto rows = static_cast<std::size_t>(leadLimit) + 1;
    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        double* row = orderHistory[lane].data() + orderRow * n;
        for (std::size_t k = 0; k < n; ++k)
            row[k] = cutMemos[lane](k, laneGains[lane][k + 1], cutOf);
    }
    // The row after the newest is the oldest. With 5 rows and orderRow 2 it is row 3, four chunks
    // back.
    const std::size_t oldest = (orderRow + 1) % rows;

    // The oldest row belongs with the sound leaving now; a band with a lead takes its cut
    // up to S chunks early, at full depth for the last F of them, fading in before that.
    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        const std::vector<double>& history = orderHistory[lane];
        for (std::size_t k = 0; k < n; ++k)
        {
            const std::int32_t lead = leadChunks[k];
            const std::int32_t full = std::min(lead, leadFull);
            // The leadLimit bound stops u from running past the newest row and wrapping round to
            // the oldest. A lead of 0 gives span 0, and the oldest row is used unchanged.
            const std::int32_t span = std::min(full + lead, leadLimit);
            double v = history[oldest * n + k];
            for (std::int32_t u = 1; u <= span; ++u)
            {
                // With lead 3, leadFull 2 and a leadLimit of at least 5, the span is 5: weights
                // are 1 for u = 1 and 2, then 0.75, 0.5 and 0.25.
                const double weight = u <= full ? 1.0
                                                : 1.0 - static_cast<double>(u - full) /
                                                            static_cast<double>(span - full + 1);
                const std::size_t row = (orderRow + static_cast<std::size_t>(u) + 1) % rows;
                v = std::max(v, weight * history[row * n + k]);
            }
            orderNow[lane][k] = v;
        }
    }
    // The row just used is overwritten by the next chunk.
    orderRow = oldest;

    BellChain& active = chain();
    if (orderNow[0] == orderNow[1])
    {
        active.setOrder(0, orderNow[0].data(), chunkLength);
        // Copying needs the lanes to have been equal in the previous chunk too; otherwise lane 1
        // gets its own order first.
        if (lanesLinked)
            active.copyOrder();
        else
            active.setOrder(1, orderNow[1].data(), chunkLength);
        lanesLinked = true;
    }
    else
    {
        active.setOrder(0, orderNow[0].data(), chunkLength);
        active.setOrder(1, orderNow[1].data(), chunkLength);
        lanesLinked = false;
    }
}

} // namespace brisoll::vantrel
