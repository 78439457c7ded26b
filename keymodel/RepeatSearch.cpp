#include "keymodel/KeyModel.h"
#include "keymodel/VectorSums.h"

#include <algorithm>
#include <cmath>

namespace brisoll::vantrel
{

bool KeyModel::repeatSearchOpen() const
{
    // The energy limit also keeps findRepeat's division by headDiffEnergy away from zero.
    return hasHit && analysed && !irregular && warmStart < 0 && now >= repeatBlockedUntil &&
           headDiffEnergy > 1e-20;
}

void KeyModel::findRepeat(Feeds& feeds)
{
    if (!repeatSearchOpen())
    {
        return;
    }
    const auto step = static_cast<std::int64_t>(searchStep);
    const auto head = static_cast<std::int64_t>(headSamples);
    const std::int64_t first = now - head - 62;
    const std::int64_t last = now - head + 1;
    const auto diff = [this, step](std::int64_t s) { return keyAt(s) - keyAt(s - step); };

    // The key from first to now laid out in order, and its differences at the stride (index j
    // for sample first + j; those below step are never read): each difference is taken once,
    // as diff() takes it, instead of once per candidate that reads it.
    const auto span = static_cast<std::size_t>(now - first + 1);
    {
        std::size_t slot = historySlot(std::max<std::int64_t>(first, 0));
        for (std::size_t j = 0; j < span; ++j)
        {
            if (first + static_cast<std::int64_t>(j) < 0)
            {
                repeatKeys[j] = 0.0;
                continue;
            }
            repeatKeys[j] = keyHistory[slot];
            slot = slot + 1 == historyLength ? 0 : slot + 1;
        }
    }
    const auto stride = static_cast<std::size_t>(step);
    for (std::size_t j = stride; j < span; ++j)
    {
        repeatDiffs[j] = repeatKeys[j] - repeatKeys[j - stride];
    }

    // A best start at the newest candidate of the last chunk was put off to this one, whose
    // candidates follow it: a later start must do better.
    double best = 0.995;
    std::int64_t found = -1;
    bool foundRise = false;
    double foundGain = 0.0;
    if (edgeStart >= 0 && edgeStart == first - 1)
    {
        best = edgeCorrelation;
        found = edgeStart;
        foundRise = edgeRise;
        foundGain = edgeGain;
    }
    edgeStart = -1;

    // Too little movement in the recent key to hold the head at any gain in the window.
    double recent = 0.0;
    for (std::size_t j = stride; j < span; ++j)
    {
        const double d = repeatDiffs[j];
        recent += d * d;
    }
    if (recent <= headDiffEnergy / 16.0)
    {
        if (found >= 0)
        {
            warmRepeat(found, foundRise, -1, foundGain, feeds);
        }
        return;
    }

    // Every candidate's sums at once; the candidates skipped below are scored but not read.
    const auto candidates = static_cast<std::size_t>(last - first + 1);
    headScores(repeatDiffs.data(), headDiffs.data(), stride, headSamples, candidates,
               repeatCross.data(), repeatEnergy.data());

    const int newest = newestHit();
    const auto pre = static_cast<std::int64_t>(preSamples);
    const auto gap = static_cast<std::int64_t>(gapSamples);
    const auto reach = static_cast<std::int64_t>(searchReach);
    for (std::int64_t i = first; i <= last; ++i)
    {
        if (i < repeatBlockedUntil ||
            (newest >= 0 && i - hits[static_cast<std::size_t>(newest)].start < minHitSpacing))
        {
            continue;
        }
        const auto c = static_cast<std::size_t>(i - first);
        const double cross = repeatCross[c];
        const double energy = repeatEnergy[c];
        const double gain = cross / headDiffEnergy;
        if (!(gain > 0.25 && gain < 4.0))
        {
            continue;
        }
        const double correlation = cross / std::max(std::sqrt(headDiffEnergy * energy), 1e-300);
        if (!(correlation > best))
        {
            continue;
        }
        // The key rose into the head: its differences just before are far weaker.
        double before = 0.0;
        const std::int64_t end = i - gap - step;
        for (std::int64_t r = 0; r < pre; r += step)
        {
            const double d = diff(end - r);
            before += d * d;
        }
        const bool rise =
            energy * static_cast<double>(pre) > 4.0 * before * static_cast<double>(head - step);
        bool nearOnset = false;
        for (std::size_t o = 0; o < onsetCount; ++o)
        {
            nearOnset =
                nearOnset || (onsets[o].detector >= 0 && std::abs(onsets[o].start - i) <= reach);
        }
        if (!rise && !nearOnset)
        {
            continue;
        }
        best = correlation;
        found = i;
        foundRise = rise;
        foundGain = gain;
    }
    if (found == last)
    {
        // Still the best at the newest start the key allows: the true start may lie beyond.
        edgeStart = found;
        edgeCorrelation = best;
        edgeRise = foundRise;
        edgeGain = foundGain;
        return;
    }
    if (found >= 0)
    {
        warmRepeat(found, foundRise, -1, foundGain, feeds);
    }
}

void KeyModel::findSupportedRepeat(std::int64_t onset, Feeds& feeds)
{
    const std::int64_t reach = supportedReach();
    const auto span = static_cast<std::int64_t>(supportedHeadLength);
    if (!repeatSearchOpen() || reach <= 0 || now < onset + reach + span - 1)
    {
        return;
    }
    const auto step = static_cast<std::int64_t>(searchStep);
    double learnedEnergy = 0.0;
    for (std::int64_t k = 0; k < span; k += step)
    {
        learnedEnergy += learnedAt(k) * learnedAt(k);
    }
    const int newest = newestHit();
    double best = 0.8944271909999159; // the square root of 0.8
    std::int64_t found = -1;
    double foundGain = 0.0;
    for (std::int64_t i = std::max<std::int64_t>(onset - reach, 0); i <= onset + reach; ++i)
    {
        if (newest >= 0 && i - hits[static_cast<std::size_t>(newest)].start < minHitSpacing)
        {
            continue;
        }
        double cross = 0.0;
        double energy = 0.0;
        for (std::int64_t k = 0; k < span; k += step)
        {
            const double x = keyAt(i + k);
            cross += x * learnedAt(k);
            energy += x * x;
        }
        const double correlation = cross / std::max(std::sqrt(energy * learnedEnergy), 1e-300);
        const double gain = cross / std::max(learnedEnergy, 1e-300);
        if (correlation > best && gain > 0.25 && gain < 4.0)
        {
            best = correlation;
            found = i;
            foundGain = gain;
        }
    }
    // Only a start whose replay can still catch up before its decision.
    const auto decisionSpan = static_cast<std::int64_t>(headLength + searchReach);
    if (found >= 0 && std::max<std::int64_t>(1, decisionSpan + found - now) >= now - found)
    {
        warmRepeat(found, false, onset, foundGain, feeds);
    }
}

void KeyModel::aimReplays(Feeds& feeds)
{
    // The readings show a hit before its onset is decided: the onset's replay moves to the warm
    // repeat's start, catches up at once and is taken out of them at the repeat's gain until the
    // decision gives its own.
    if (warmStart < 0)
        return;
    const auto reach = static_cast<std::int64_t>(searchReach);
    for (std::size_t o = 0; o < onsetCount; ++o)
    {
        const int detector = onsets[o].detector;
        if (detector < 0 || detector > 1 ||
            (std::abs(onsets[o].start - warmStart) > reach && onsets[o].start != warmOnset))
            continue;
        Replay& replay = replays[static_cast<std::size_t>(detector)];
        if (replay.amplitude != 0.0)
            continue;
        if (replay.start != warmStart)
        {
            const auto length =
                static_cast<std::size_t>(std::max<std::int64_t>(replay.end - replay.start, 0));
            beginReplay(detector, warmStart, length, true, feeds);
        }
        replay.amplitude = warmGain;
    }
}

void KeyModel::warmRepeat(std::int64_t at, bool rose, std::int64_t onset, double gain, Feeds& feeds)
{
    warmStart = at;
    warmGain = gain;
    warmRose = rose;
    warmOnset = onset;
    warmSupported = false;
    for (std::size_t o = 0; o < onsetCount; ++o)
    {
        warmSupported =
            warmSupported || (onsets[o].counted && (std::abs(onsets[o].start - at) <=
                                                        static_cast<std::int64_t>(searchReach) ||
                                                    onsets[o].start == onset));
    }
    const int newest = newestHit();
    warmHitStart = newest >= 0 ? hits[static_cast<std::size_t>(newest)].start : -1;
    warmHitEnd = newest >= 0 ? hits[static_cast<std::size_t>(newest)].end : -1;
    repeatBlockedUntil = at + minHitSpacing;
    beginReplay(2, at, hitLength, false, feeds);
    aimReplays(feeds);
}

void KeyModel::abandonWarmRepeat(Feeds& feeds)
{
    dropDetector(2, feeds);
    warmStart = -1;
}

void KeyModel::finishRepeat(Feeds& feeds)
{
    if (warmStart < 0)
    {
        return;
    }
    const std::int64_t a = warmStart;
    const int newest = newestHit();
    // Another hit may have been added close to this start during the trial; keeping both would
    // break the minimum spacing.
    if (!hasHit ||
        (newest >= 0 && std::abs(a - hits[static_cast<std::size_t>(newest)].start) < minHitSpacing))
    {
        abandonWarmRepeat(feeds);
        return;
    }
    for (std::size_t o = 0; o < onsetCount; ++o)
    {
        if (warmOnset >= 0 && onsets[o].start == warmOnset)
        {
            return; // its own onset is decided first
        }
    }
    const auto head = static_cast<std::int64_t>(headLength);
    const auto reach = static_cast<std::int64_t>(searchReach);
    // The lower limit of 64 makes the wait below last until at least head + reach samples from a
    // onwards have arrived, which covers the low-passed head read later.
    const std::int64_t settle =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(alignment) - head - reach, 64, 128);
    if (now < head + reach + a + settle - 65)
    {
        return;
    }

    // The raw samples' least-squares fit, and the low-passed head's gain and correlation.
    double cross = 0.0;
    double keyEnergy = 0.0;
    double learnedEnergy = 0.0;
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(fitLength); ++k)
    {
        const double x = keyAt(a + k);
        const double h = learnedAt(k);
        cross += x * h;
        keyEnergy += x * x;
        learnedEnergy += h * h;
    }
    const double gain = cross / std::max(learnedEnergy, 1e-300);
    double headCross = 0.0;
    double headEnergy = 0.0;
    double lowEnergy = 0.0;
    for (std::size_t k = 0; k < headLength; ++k)
    {
        const double y = lowPassedAt(a + static_cast<std::int64_t>(k));
        headCross += y * learnedLowPassed[k];
        headEnergy += y * y;
        lowEnergy += learnedLowPassed[k] * learnedLowPassed[k];
    }
    const double headGain = headCross / std::max(lowEnergy, 1e-300);
    // A start taken from an onset needs the closest match, one merely supported by a counted onset
    // the loosest.
    const double floor = warmOnset >= 0 ? 0.99 : warmSupported ? 0.45 : 0.75;
    // The residual limit is a quarter of the fitted energy, which again means a squared
    // correlation of at least 0.8. Comparing headCross with a product avoids a division and fails
    // on silence.
    const bool accepted =
        (warmRose || warmSupported) && gain > 0.25 && gain < 4.0 &&
        std::max(keyEnergy - gain * cross, 0.0) <= 0.25 * gain * gain * learnedEnergy &&
        headGain > 0.25 && headGain < 4.0 && headEnergy >= static_cast<double>(headLength) * 1e-6 &&
        headCross > floor * std::sqrt(headEnergy * lowEnergy);
    if (!accepted)
    {
        abandonWarmRepeat(feeds);
        return;
    }

    // Onsets the repeat stands for are no longer needed.
    std::size_t o = 0;
    // The index stays put after a removal, because another onset may now occupy that slot.
    while (o < onsetCount)
    {
        if (std::abs(onsets[o].start - a) < minHitSpacing)
        {
            dropDetector(onsets[o].detector, feeds);
            removeOnset(o);
        }
        else
        {
            ++o;
        }
    }

    // The previous hit ends where the repeat begins; if a supporting onset cut it back before
    // the repeat was sure, its own end stands again.
    if (newest >= 0)
    {
        Hit& previous = hits[static_cast<std::size_t>(newest)];
        std::int64_t end = previous.end;
        const std::int64_t near = warmOnset >= 0 ? supportedReach() : reach;
        // For a = 5000, near = 20 and a saved end of 4800, the distance of 200 restores 4800. A
        // saved end of 9000 is restored as well, then cut to 5000 below.
        if (previous.start == warmHitStart && warmSupported && std::abs(warmHitEnd - a) > near)
        {
            end = warmHitEnd;
        }
        if (a < end)
        {
            // lastDetector still names the previous hit's detector here, so this must come before
            // it is reassigned.
            Replay& replay = replays[static_cast<std::size_t>(lastDetector)];
            replay.end = std::min(replay.end, now);
        }
        previous.end = std::min(a, end);
    }

    // Detector 2's replay moves to the detector the previous hit does not use.
    const int taker = 1 - lastDetector;
    // The swap relies on lastDetector being 0 or 1. Replay and feed are copied before detector 2
    // is idled, or the running trial would be lost.
    const auto d = static_cast<std::size_t>(taker);
    replays[d] = replays[2];
    feeds[d] = feeds[2];
    idleReplay(2);
    feeds[2] = Feed{0, 0, 0, true, 0};
    detectorSwap = taker;
    // Set after the copy, which would otherwise overwrite the fitted gain.
    replays[d].amplitude = gain;
    lastDetector = taker;

    addHit(Hit{a, a + static_cast<std::int64_t>(hitLength), gain});
    lastRepeat = a;
    misses = 0;
    // Ends the trial, though new searches still wait for repeatBlockedUntil.
    warmStart = -1;
}

} // namespace brisoll::vantrel
