#include "keymodel/KeyModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brisoll::vantrel
{

void KeyModel::takeHit(std::size_t length)
{
    hitLength = std::min(length, maxHitLength);
    const auto sampleAt = [this](std::size_t k) { return k < hitLength ? learnedHit[k] : 0.0; };

    // Sample-to-sample differences of the head, at the search stride.
    std::fill(headDiffs.begin(), headDiffs.end(), 0.0);
    headDiffEnergy = 0.0;
    for (std::size_t k = searchStep; k < headSamples; k += searchStep)
    {
        const double diff = sampleAt(k) - sampleAt(k - searchStep);
        headDiffs[k] = diff;
        headDiffEnergy += diff * diff;
    }

    // The head as the key tracker's 600 Hz low-pass sees it, from rest.
    Tone::LowPass first = tone.section1;
    Tone::LowPass second = tone.section2;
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
    hitRms = headLength > 0 ? std::sqrt(energy / static_cast<double>(headLength)) : 0.0;

    analysisEnd = hitLength + maxBandLag + 1;
    clear(hitTone);
    analysisPosition = 0;
    irregular = false;
    analysed = false;
    analysisLimit =
        std::min(analysisEnd, static_cast<std::size_t>(std::max(0.0, 0.05 * sampleRate)));
    analysisDue = now + static_cast<std::int64_t>((analysisLimit + 3) / 4);

    hasHit = true;
    misses = 0;
    ++hitVersion;
}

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
    bool usable = samples != nullptr && count >= headLength + 1 && count <= staging.size();
    for (std::size_t k = 0; usable && k < count; ++k)
    {
        const double x = static_cast<double>(samples[k]);
        usable = std::isfinite(x);
        staging[k] = x;
    }
    if (!usable)
    {
        forget();
        return;
    }

    std::copy_n(staging.begin(), count, learnedHit.begin());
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

void KeyModel::clearMatch()
{
    cachedMatch = Match{};
    matchAmplitude = 1.0;
}

void KeyModel::endWarmRepeat()
{
    warmStart = -1;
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
