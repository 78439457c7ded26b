/*
 * Sets up, restarts and drives a model that follows a key sample by sample, both as low-frequency
 * tones and as a learned hit that recurs. prepare derives every length from the sample rate and
 * ends in reset, which returns the running state to its start while keeping the learned hit. After
 * that, process takes one sample at a time: the tone tracker runs first, its low-passed output
 * goes into the histories, and the onset, repeat and replay steps then work from those and fill
 * the feeds. processTones runs the tone part alone. All of them share the sample counter now,
 * which also fixes where the 64-sample chunks begin and end.
 */
#include "keymodel/KeyModel.h"
#include "numeric/SectionTimes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brisoll::vantrel
{

namespace
{

std::size_t roundedLength(double samples)
{
    // Clamped before the cast, because a negative value would wrap to a huge unsigned length.
    return static_cast<std::size_t>(std::max(std::llround(samples), 0LL));
}

} // namespace

int KeyModel::catchUpChunks(double sampleRate)
{
    // At 48 kHz this is 96 + 128 = 224 samples against a head of 720, so the result is 720 / 64 +
    // 1 = 12 chunks.
    const auto replayReach = std::llround(0.002 * sampleRate) + 128;
    const auto head = std::llround(0.015 * sampleRate);
    return static_cast<int>(std::max(replayReach, head) / 64 + 1);
}

void KeyModel::prepare(double newSampleRate, const std::vector<double>& newBandFrequencies, bool hd,
                       int newAlignment, const std::vector<int>& newBandLags,
                       const std::vector<double>& newNarrowers, bool learnsHits)
{
    // Compared before sampleRate is overwritten below; the answer decides whether a learned hit
    // survives.
    const bool sameRate = prepared && newSampleRate == sampleRate;
    sampleRate = newSampleRate;
    alignment = newAlignment;
    analyticCoefficients = analyticPairFor<10>(sampleRate, 25.0);

    bandFrequencies = newBandFrequencies;
    const std::size_t bandCount = bandFrequencies.size();
    lowBands = 0;
    // Counting stops at the first band at or above 600 Hz, so the frequencies must come in
    // ascending order for every low band to be included.
    while (lowBands < bandCount && bandFrequencies[lowBands] < 600.0)
    {
        ++lowBands;
    }

    narrowers.assign(lowBands, 0.0);
    for (std::size_t k = 0; k < lowBands; ++k)
    {
        // A band without a supplied value falls back to 8.0 in hd, otherwise to the value for its
        // frequency.
        narrowers[k] = k < newNarrowers.size() ? newNarrowers[k]
                       : hd                    ? 8.0
                                               : narrowerAt(bandFrequencies[k], false);
    }

    bandPoles.assign(lowBands, 0.0);
    for (std::size_t k = 0; k < lowBands; ++k)
    {
        bandPoles[k] = narrowPole(bandFrequencies[k], sampleRate, narrowers[k]);
    }
    toneGains.assign(lowBands, 0.0);
    // NaN compares unequal to every frequency, so the zeroed gains cannot pass for ones already
    // worked out.
    toneGainFrequency = std::numeric_limits<double>::quiet_NaN();
    sizeCombinationMemos();

    bandLags = newBandLags;
    bandLags.resize(bandCount, 0);
    bandDelays.assign(bandCount, 0);
    int largestDelay = 0;
    for (std::size_t k = 0; k < lowBands; ++k)
    {
        // Rounded to whole chunks: alignment 1024 and lag 300 leave 724 samples, 11.3 chunks, so a
        // delay of 11. A lag beyond the alignment gives 0.
        const double chunks = static_cast<double>(alignment - bandLags[k]) / 64.0;
        bandDelays[k] = std::max(0, static_cast<int>(std::lround(chunks)));
        largestDelay = std::max(largestDelay, bandDelays[k]);
    }
    // One chunk more than the longest delay, so that the current chunk and the most delayed one
    // fit together.
    modelChunks = 1 + static_cast<std::size_t>(largestDelay);

    levelLength = ringLength(0.002, sampleRate);
    shareLength = ringLength(0.005, sampleRate);
    // Over 5 ms, noise whose spectrum is about as narrow as that span can resolve (brown
    // noise's low end) holds as steady as a low tone; only a tone stays so for longer. The
    // share counts once it has stayed above 0.875 for 12 ms, and through the dips of note
    // changes and beats for 45 ms after.
    steadyChunks = std::max(1, static_cast<int>(std::lround(0.012 * sampleRate / 64.0)));
    // At 48 kHz a share must hold for 9 chunks and is then kept for 34.
    steadyHold = static_cast<int>(std::lround(0.045 * sampleRate / 64.0));
    setUp(tone, sampleRate, levelLength, shareLength);
    severalTones.prepare(sampleRate, bandFrequencies, lowBands, narrowers, alignment, hd);

    tonePowers.assign(modelChunks * std::max<std::size_t>(lowBands, 1), 0.0);
    toneShares.assign(modelChunks, 0.0);
    tonalShares.assign(lowBands, 0.0);

    // Lengths of the hit learning.
    const double fs = sampleRate;
    maxHitLength = roundedLength(0.5 * fs);
    matchSpan = roundedLength(0.05 * fs);
    headLength = roundedLength(0.015 * fs);
    fitLength = roundedLength(0.01 * fs);
    searchReach = std::max<std::size_t>(roundedLength(32.0 * fs / 44100.0), 1);
    searchStep = std::max<std::size_t>(roundedLength(fs / 44100.0), 1);
    onsetDelay = static_cast<int>(std::llround(0.002 * fs));
    // 25 ms in chunks, rounded up: 18.75 becomes 19 at 48 kHz. The small subtraction keeps a
    // product just above a whole number from costing an extra chunk.
    rearmChunks = static_cast<int>(std::ceil(fs * 25.0 / 64000.0 - 1e-9));
    // The floors in searchStep keep these spans usable at low rates, where the rounded times could
    // shrink to nothing.
    headSamples = std::max(roundedLength(0.003 * fs), 2 * searchStep);
    preSamples = std::max(roundedLength(0.001 * fs), searchStep);
    gapSamples = std::max(roundedLength(0.0005 * fs), searchStep);
    minHitSpacing = static_cast<std::int64_t>(roundedLength(0.025 * fs));
    supportedHeadLength = static_cast<std::size_t>(ringLength(0.004, fs));
    // The fidelity of a hit reads the key from the sample behind the readings, alignment
    // samples back.
    historyLength = std::max(headLength + 2 * searchReach + roundedLength(0.002 * fs) + 268,
                             static_cast<std::size_t>(std::max(alignment, 0)) + 1);
    {
        const auto head = static_cast<std::int64_t>(headLength);
        const auto reach = static_cast<std::int64_t>(searchReach);
        const auto supported = static_cast<std::int64_t>(supportedHeadLength);
        // The tightest of three limits, never below 0. At 48 kHz with alignment 1024 they are 269,
        // 92 and 70, so 70 holds; with alignment 800 the first drops to 45 and takes over.
        supportedReachLength = std::max<std::int64_t>(
            0, std::min({static_cast<std::int64_t>(alignment) - head - reach,
                         (head + reach - 2 * supported) / 4,
                         static_cast<std::int64_t>(std::llround(64.0 * fs / 44100.0))}));
    }
    // Share of the way an exponential average moves in 64 samples, for time constants of 3 ms and
    // 60 ms: about 0.36 and 0.022 at 48 kHz.
    fastCoefficient = 1.0 - std::exp(-64.0 / (0.003 * fs));
    slowCoefficient = 1.0 - std::exp(-64.0 / (0.06 * fs));

    // A model that only follows tones holds no hit-learning buffer at all.
    const auto size = [learnsHits](std::vector<double>& buffer, std::size_t length, double value)
    {
        if (learnsHits)
        {
            buffer.assign(length, value);
        }
        else
        {
            buffer.clear();
            // clear alone keeps the capacity; this asks for the memory back.
            buffer.shrink_to_fit();
        }
    };
    size(keyHistory, historyLength, 0.0);
    size(lowPassedHistory, historyLength, 0.0);
    size(pieceBuffer, maxHitLength, 0.0);
    for (auto& piece : storedPieces)
    {
        size(piece, maxHitLength, 0.0);
    }
    storedLengths.fill(0);
    storedSlots = {0, 1, 2};
    size(medianScratch, static_cast<std::size_t>(std::max(0.0, 0.05 * fs)) + 1, 0.0);
    size(headDiffs, headSamples, 0.0);
    // findRepeat looks from headSamples + 62 samples back up to now, at 64 start candidates.
    size(repeatKeys, headSamples + 63, 0.0);
    size(repeatDiffs, headSamples + 63, 0.0);
    size(repeatCross, 64, 0.0);
    size(repeatEnergy, 64, 0.0);
    maxBandLag = 0;
    for (const int lag : bandLags)
    {
        maxBandLag = std::max(maxBandLag, static_cast<std::size_t>(std::max(lag, 0)));
    }
    setUp(hitTone, sampleRate, levelLength, shareLength);

    // Both stamps move on because the buffers below are resized or refilled, which makes anything
    // kept under the old stamps stale.
    ++hitSamplesStamp;
    ++bulkStamp;
    // Learned samples only fit the rate they were recorded at, so a new rate drops the hit.
    if (!sameRate || !learnsHits)
    {
        size(learnedHit, maxHitLength, 0.0);
        hasHit = false;
        hitLength = 0;
    }
    if (learnsHits)
        learnedHit.resize(maxHitLength, 0.0);
    // Only the head of the hit is ever compared low-passed.
    size(learnedLowPassed, std::min(headLength, maxHitLength), 0.0);
    size(hitLevels, maxHitLength + maxBandLag + 1, 0.0);
    size(hitFrequencies, maxHitLength + maxBandLag + 1, 1.0);
    // One row per 64 samples, capped by hitGainReach: at 192 kHz the cap gives 32768 / 64 + 1 =
    // 513 rows.
    const auto gainRows = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(maxHitLength + maxBandLag + 1),
                               hitGainReach) /
            64 +
        1);
    size(hitGainRows, gainRows * lowBands, 0.0);
    hitGainOffsets.assign(learnsHits ? gainRows : 0, -1);
    hitGainVersion = -1;

    prepared = true;
    if (hasHit)
    {
        // Taken again so that its analysis fits the new band layout.
        takeHit(hitLength);
    }
    reset();
}

void KeyModel::reset()
{
    clear(tone);
    severalTones.reset();
    std::fill(tonePowers.begin(), tonePowers.end(), 0.0);
    std::fill(toneShares.begin(), toneShares.end(), 0.0);
    std::fill(tonalShares.begin(), tonalShares.end(), 0.0);
    historyChunk = 0;
    steadyRun = 0;
    // Starts just past the hold, so a fresh model does not count as recently steady.
    sinceSteady = steadyHold + 1;

    onsetEnergy = 0.0;
    fastLevel = 0.0;
    slowLevel = 0.0;
    jumpActive = false;
    quietChunks = 0;
    jumpChunk = -1;
    now = 0;
    std::fill(keyHistory.begin(), keyHistory.end(), 0.0);
    std::fill(lowPassedHistory.begin(), lowPassedHistory.end(), 0.0);
    onsetCount = 0;

    pieceStart = -1;
    pieceLength = 0;
    clearMatch();
    // The pieces' samples stay in their buffers; only the count makes them void.
    storedCount = 0;
    hitCount = 0;
    hitWrite = 0;
    for (int d = 0; d < 3; ++d)
    {
        idleReplay(d);
    }

    warmStart = -1;
    edgeStart = -1;
    warmOnset = -1;
    lastRepeat = -1;
    warmRose = false;
    warmSupported = false;
    warmHitStart = -1;
    warmHitEnd = -1;
    repeatBlockedUntil = 0;
    lastDetector = 1;
    detectorSwap = -1;
    misses = 0;

    if (!analysed)
    {
        // Since now is back at 0, the deadline is counted afresh: a quarter of analysisLimit,
        // rounded up, so 10 gives 3.
        analysisDue = static_cast<std::int64_t>((analysisLimit + 3) / 4);
    }
}

void KeyModel::skipToNow()
{
    endWarmRepeat();
    repeatBlockedUntil = now;
    for (std::size_t i = 0; i < onsetCount; ++i)
    {
        Onset& onset = onsets[i];
        // Only onsets made ready but not yet counted give up their detector; the onset itself
        // stays listed.
        if (onset.readied && !onset.counted && onset.detector >= 0)
        {
            idleReplay(onset.detector);
            onset.detector = -1;
            onset.readied = false;
        }
    }
    // Running replays do not catch up on the silence.
    for (Replay& replay : replays)
    {
        if (replay.limit >= 0)
        {
            // fed counts from the replay's start: start 1000 and now 5000 raise it to 4000. The
            // max keeps it from moving backwards.
            replay.fed = std::max(replay.fed, now - replay.start);
        }
    }
}

void KeyModel::process(double keySample, std::array<Feed, 3>& feeds)
{
    VANTREL_SECTION(hitLearning);
    // Cleared before the prepared check, so the caller never sees feeds left from an earlier call.
    feeds.fill(Feed{});
    detectorSwap = -1;
    if (!prepared)
    {
        return;
    }
    if (hasHit && !analysed)
    {
        analysisStep();
        if (now >= analysisDue)
        {
            decideFall();
        }
    }

    runTone(tone, analyticCoefficients, keySample);
    // Fires on the last sample of each step: with a step of 4, at now 3, 7, 11.
    if (severalTones.prepared() && now % severalTones.step == severalTones.step - 1)
    {
        severalTones.push(tone.previous);
    }

    const std::size_t slot = historySlot(now);
    // Must follow runTone, which sets lowPassed, and precede the onset and repeat steps, which
    // look back from now.
    keyHistory[slot] = keySample;
    lowPassedHistory[slot] = tone.lowPassed;
    // A piece that reaches maxHitLength stops growing; later samples are left out of it.
    if (pieceStart >= 0 && pieceLength < maxHitLength)
    {
        pieceBuffer[pieceLength++] = keySample;
    }

    followOnsets(keySample, feeds);
    runOpenOnsets(feeds);
    finishRepeat(feeds);
    if (now % 64 == 63)
    {
        findRepeat(feeds);
    }
    // Comes last so that replays begun, redirected or idled for this sample are already in their
    // new state.
    runReplays(feeds);
    ++now;
}

// Leaves the histories alone, as they are empty in a model that does not learn hits. now still
// advances, because the step test depends on it.
void KeyModel::processTones(double sample)
{
    if (!prepared)
    {
        return;
    }
    runTone(tone, analyticCoefficients, sample);
    if (severalTones.prepared() && now % severalTones.step == severalTones.step - 1)
    {
        severalTones.push(tone.previous);
    }
    ++now;
}

} // namespace brisoll::vantrel
