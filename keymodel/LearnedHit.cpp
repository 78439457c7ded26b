/*
 * Turns the samples in learnedHit into what is derived from a hit: head differences, a low-passed
 * head with its RMS, and per-position level and frequency tracks. takeHit computes the first two
 * at once and rewinds the tracks, which analysisStep then fills a little per call. decideFall
 * finishes whatever part of the tracks is still outstanding and judges from the median frequencies
 * whether the hit is irregular. restore and adoptHit write learnedHit first and then call takeHit,
 * while forget drops the hit and its match and repeat state.
 */
#include "keymodel/KeyModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brisoll::vantrel
{

// Expects learnedHit to hold the samples already; everything computed here replaces the values of
// the previous hit.
void KeyModel::takeHit(std::size_t length)
{
    hitLength = std::min(length, maxHitLength);
    ++bulkStamp;
    // Reads past the hit's end give silence, so the loops below may run over the full head even
    // for a short hit.
    const auto sampleAt = [this](std::size_t k) { return k < hitLength ? learnedHit[k] : 0.0; };

    // Sample-to-sample differences of the head, at the search stride.
    std::fill(headDiffs.begin(), headDiffs.end(), 0.0);
    headDiffEnergy = 0.0;
    for (std::size_t k = searchStep; k < headSamples; k += searchStep)
    {
        const double diff = sampleAt(k) - sampleAt(k - searchStep);
        // Only multiples of searchStep get a value; with a step of 4, entry 8 holds sample 8 minus
        // sample 4 and entries 5 to 7 stay zero.
        headDiffs[k] = diff;
        headDiffEnergy += diff * diff;
    }

    // The head as the key tracker's 600 Hz low-pass sees it, from rest.
    Tone::LowPass first = tone.section1;
    Tone::LowPass second = tone.section2;
    // Only the local copies are reset: they keep tone's coefficients, and tone's own running
    // filter state is left undisturbed.
    first.s1 = first.s2 = second.s1 = second.s2 = 0.0;
    std::fill(learnedLowPassed.begin(), learnedLowPassed.end(), 0.0);
    double energy = 0.0;
    const std::size_t rmsCount = std::min(hitLength, headLength);
    for (std::size_t k = 0; k < headLength && k < learnedLowPassed.size(); ++k)
    {
        const double x = sampleAt(k);
        const double y1 = first.b0 * x + first.s1;
        first.s1 = first.b1 * x - first.a1 * y1 + first.s2;
        first.s2 = first.b2 * x - first.a2 * y1;
        const double y2 = second.b0 * y1 + second.s1;
        second.s1 = second.b1 * y1 - second.a1 * y2 + second.s2;
        second.s2 = second.b2 * y1 - second.a2 * y2;
        learnedLowPassed[k] = y2;
        if (k < rmsCount)
        {
            energy += y2 * y2;
        }
    }
    // The sum stops at the hit's end but the divisor is the whole head, so a hit filling half of
    // headLength counts as if followed by silence.
    hitRms = headLength > 0 ? std::sqrt(energy / static_cast<double>(headLength)) : 0.0;

    // The tracks run on past the last sample, with zeros as input, to cover the largest band lag.
    analysisEnd = hitLength + maxBandLag + 1;
    clear(hitTone);
    analysisPosition = 0;
    irregular = false;
    analysed = false;
    analysisLimit =
        std::min(analysisEnd, static_cast<std::size_t>(std::max(0.0, 0.05 * sampleRate)));
    // Four positions per step, rounded up: at 48 kHz a limit of 2400 falls due 600 after now, and
    // a limit of 10 would take 3 steps.
    analysisDue = now + static_cast<std::int64_t>((analysisLimit + 3) / 4);

    hasHit = true;
    misses = 0;
    ++hitVersion;
}

// Resumes where the last call stopped and includes `position` itself. hitTone carries filter state
// from one position to the next, so positions must be run once each and in order; a position
// already covered costs nothing.
void KeyModel::analyseTo(std::size_t position)
{
    while (analysisPosition <= position && analysisPosition < analysisEnd)
    {
        const std::size_t p = analysisPosition++;
        // Only the hit's level and frequency are read, never its share.
        runTone(hitTone, analyticCoefficients, p < hitLength ? learnedHit[p] : 0.0, false);
        hitLevels[p] = level(hitTone, levelLength);
        hitFrequencies[p] = frequency(hitTone, sampleRate);
    }
}

void KeyModel::analysisStep()
{
    // Spread over the samples until the analysis is due: four positions per call.
    const std::size_t limit = std::min(analysisLimit, analysisEnd);
    for (int i = 0; i < 4 && analysisPosition < limit; ++i)
    {
        analyseTo(analysisPosition);
    }
}

namespace
{

/** The median of the first `count` values, reordering them. */
double medianInPlace(std::vector<double>& values, std::size_t count)
{
    const auto first = values.begin();
    const auto middle = first + static_cast<std::ptrdiff_t>(count / 2);
    const auto last = first + static_cast<std::ptrdiff_t>(count);
    // Afterwards nothing before `middle` exceeds it, so for an even count the largest of that part
    // is the other central value: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. The count must be at least
    // 1.
    std::nth_element(first, middle, last);
    if (count % 2 == 1)
    {
        return *middle;
    }
    return (*std::max_element(first, middle) + *middle) / 2.0;
}

} // namespace

// Takes the half-open range [from, to), which must be non-empty and already analysed. Works on a
// copy because the selection reorders its input; a range longer than the scratch is cut to its
// first part.
double KeyModel::median(std::size_t from, std::size_t to)
{
    const std::size_t count = std::min(to - from, medianScratch.size());
    std::copy_n(hitFrequencies.begin() + static_cast<std::ptrdiff_t>(from), count,
                medianScratch.begin());
    return medianInPlace(medianScratch, count);
}

// Median size of the log-frequency change across `offset` positions; `from` must be at least
// `offset`. Logs make the measure relative: 100 to 105 Hz gives about 0.049 at any pitch level.
// The floor of 1.0 keeps the logarithm finite for a zero frequency.
double KeyModel::absoluteStepMedian(std::size_t from, std::size_t to, std::size_t offset)
{
    const std::size_t count = std::min(to - from, medianScratch.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t at = from + i;
        medianScratch[i] = std::abs(std::log(std::max(hitFrequencies[at], 1.0)) -
                                    std::log(std::max(hitFrequencies[at - offset], 1.0)));
    }
    return medianInPlace(medianScratch, count);
}

void KeyModel::decideFall()
{
    if (analysisLimit > 0)
    {
        // The medians below read hitFrequencies up to the limit, so any positions the steps have
        // not reached are run now.
        analyseTo(analysisLimit - 1);
    }
    const auto at = [this](double seconds)
    { return static_cast<std::size_t>(std::max(0.0, seconds * sampleRate)); };

    // A kick's pitch drops: compare the tracked pitch at 10-20 ms with that from 40 ms on.
    bool falls = false;
    const std::size_t earlyFrom = std::min(analysisEnd, at(0.01));
    const std::size_t earlyTo = std::min(analysisEnd, at(0.02));
    // Both windows must be non-empty before a median is taken; a hit too short for the late one
    // cannot count as falling.
    if (at(0.01) < earlyTo && at(0.04) < analysisLimit)
    {
        const double early = median(earlyFrom, earlyTo);
        const double late = median(std::min(analysisEnd, at(0.04)), analysisLimit);
        // A drop from 90 to 60 Hz gives 1.5 and counts as a fall; the floor avoids dividing by
        // zero.
        falls = early / std::max(late, 1e-9) >= 1.3;
    }

    // Otherwise the pitch must hold still over 15-45 ms.
    const std::size_t offset = at(0.002);
    // Starting one offset later keeps the earlier value of each pair inside the window: the first
    // pair compares 17 ms with 15 ms.
    const std::size_t steadyFrom = offset + std::min(analysisEnd, at(0.015));
    const std::size_t steadyTo = std::min(analysisEnd, at(0.045));
    if (steadyFrom < steadyTo)
    {
        const double wander = absoluteStepMedian(steadyFrom, steadyTo, offset);
        irregular = !(falls || wander <= 0.05);
    }
    else
    {
        // With no room for the steadiness test, only a detected fall keeps the hit from being
        // irregular.
        irregular = !falls;
    }
    analysed = true;
}

// learnedHit keeps its old samples; clearing hasHit is what retires them, and the new hitVersion
// marks the change.
void KeyModel::forget()
{
    hasHit = false;
    misses = 0;
    storedCount = 0;
    clearMatch();
    endWarmRepeat();
    repeatBlockedUntil = now;
    ++hitVersion;
}

void KeyModel::restore(const float* samples, std::size_t count)
{
    count = std::min(count, maxHitLength);
    ++bulkStamp;
    // Checked whole before any sample is taken: an unusable hit writes nothing.
    bool usable = samples != nullptr && count >= headLength + 1 && count <= learnedHit.size();
    // The loop stops at the first non-finite sample, and never starts for a null pointer or an
    // unsuitable count.
    for (std::size_t k = 0; usable && k < count; ++k)
        usable = std::isfinite(static_cast<double>(samples[k]));
    if (!usable)
    {
        forget();
        return;
    }

    ++hitSamplesStamp;
    for (std::size_t k = 0; k < count; ++k)
        learnedHit[k] = static_cast<double>(samples[k]);
    // Clears what a longer earlier hit may have left beyond the new end.
    std::fill(learnedHit.begin() + static_cast<std::ptrdiff_t>(count), learnedHit.end(), 0.0);
    takeHit(count);
    storedCount = 0;
    pieceStart = -1;
    pieceLength = 0;
    clearMatch();
    hitCount = 0;
    onsetCount = 0;
    for (int d = 0; d < 3; ++d)
    {
        idleReplay(d);
    }
    endWarmRepeat();
    repeatBlockedUntil = now;
}

// Copies only the samples and rederives the rest through takeHit. Unlike restore, it leaves this
// model's match, repeat and replay state alone when a hit is taken over.
void KeyModel::adoptHit(const KeyModel& other)
{
    if (!other.hasHit)
    {
        // With no hit on either side nothing changes, so hitVersion does not advance.
        if (hasHit)
            forget();
        return;
    }
    const std::size_t count = std::min(other.hitLength, learnedHit.size());
    ++hitSamplesStamp;
    ++bulkStamp;
    std::copy_n(other.learnedHit.begin(), count, learnedHit.begin());
    std::fill(learnedHit.begin() + static_cast<std::ptrdiff_t>(count), learnedHit.end(), 0.0);
    takeHit(count);
}

void KeyModel::clearMatch()
{
    cachedMatch = Match{};
    matchAmplitude = 1.0;
}

void KeyModel::endWarmRepeat()
{
    warmStart = -1;
    edgeStart = -1;
    warmRose = false;
    warmSupported = false;
    lastRepeat = -1;
    warmOnset = -1;
    warmHitStart = -1;
    warmHitEnd = -1;
    idleReplay(2);
}

void KeyModel::idleReplay(int detector)
{
    replays[static_cast<std::size_t>(detector)] = Replay{0, -1, -1, 0.0, 0, 1};
}

} // namespace brisoll::vantrel
