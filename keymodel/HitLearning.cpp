/*
 * Finds where hits begin in the key, learns the sound of a repeated hit and recognises its later
 * repeats, sample by sample. A jump in level opens an onset, which is counted once its head is in
 * and decided once the alignment search has all its samples. Until a hit is known, the stretch
 * between counted onsets is matched against stored stretches, and a match becomes the learned hit.
 * Replays of that hit start before the decision, so they are in step with the key when it falls.
 * Each step writes its restarts into the sample's feeds, and runReplays fills only those left
 * without one.
 */
#include "keymodel/KeyModel.h"
#include "keymodel/VectorSums.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace brisoll::vantrel
{

namespace
{

// A replay's limit is this value while it has no end in sight, a sample time once its end is set,
// and negative when it is idle.
constexpr std::int64_t runsOn = std::numeric_limits<std::int64_t>::max();

} // namespace

// Onsets --------------------------------------------------------------------------------------

void KeyModel::followOnsets(double keySample, Feeds& feeds)
{
    onsetEnergy += keySample * keySample;
    // Levels move once per chunk of 64 samples, on its last one, so now must advance by one per
    // call or a chunk's energy is lost.
    if (now % 64 == 63)
    {
        const double power = onsetEnergy / 64.0;
        onsetEnergy = 0.0;
        fastLevel += fastCoefficient * (power - fastLevel);
        if (jumpActive)
        {
            // Re-arms once the key has stayed down for 25 ms.
            quietChunks = fastLevel < 2.0 * slowLevel ? quietChunks + 1 : 0;
            // One chunk at or above twice the slow level starts the count again, so a wavering
            // tail cannot re-arm the detector early.
            jumpActive = quietChunks < rearmChunks;
        }
        else if (fastLevel > 1e-8 && fastLevel > 4.0 * slowLevel)
        {
            jumpActive = true;
            quietChunks = 0;
            jumpChunk = now / 64;
        }
        // Updated after the test, so a jump is measured against the level before this chunk rather
        // than one it has already raised.
        slowLevel += slowCoefficient * (power - slowLevel);
    }

    // The search runs at one sample only, onsetDelay after the jump's chunk ends: for chunk 10,
    // samples 640 to 703, that is 703 + onsetDelay. The key up to there must be in the history.
    if (jumpChunk < 0 || now != 64 * jumpChunk + onsetDelay + 63)
    {
        return;
    }
    // The onset is the first sample from the chunk before the jump that reaches a tenth of the
    // peak since then. Where the search ends in a hit moves with the hit's place in the chunk,
    // and a hit that still grows there would move its onset with it: the peak is taken again up
    // to onsetDelay samples after the onset found, until the onset holds. A soft hit on a loud
    // tail may jump a chunk late and reach the tenth at the search's very first sample: when the
    // chunk before that was quiet, the search starts there. So the same hit gets the same onset
    // wherever it falls.
    const auto oldest =
        std::max<std::int64_t>(0, now - static_cast<std::int64_t>(historyLength) + 1);
    // Starts one chunk before the jump, at 576 for chunk 10; for chunks 0 and 1 it starts at
    // sample 0.
    std::int64_t from = jumpChunk <= 1 ? 0 : 64 * (jumpChunk - 1);
    std::int64_t start = now;
    for (int extended = 0;; ++extended)
    {
        std::int64_t reach = now;
        double threshold = 0.0;
        while (true)
        {
            double peak = 0.0;
            for (std::int64_t s = from; s <= reach; ++s)
            {
                peak = std::max(peak, std::abs(keyAt(s)));
            }
            // In silence the threshold is 0 and no sample exceeds it, so found stays at reach.
            threshold = 0.1 * peak;
            std::int64_t found = reach;
            for (std::int64_t s = from; s <= reach; ++s)
            {
                if (std::abs(keyAt(s)) > threshold)
                {
                    found = s;
                    break;
                }
            }
            start = found;
            const std::int64_t next = std::min(now, found + onsetDelay);
            if (next >= reach)
            {
                break;
            }
            // reach gets strictly smaller on each pass, which is what ends this loop.
            reach = next;
        }
        // Looks further back only once, only when the onset sits on the first sample searched, and
        // only if the 128 samples before it are still in the history.
        if (start > from || extended > 0 || from - 128 < oldest)
        {
            break;
        }
        double before = 0.0;
        for (std::int64_t s = from - 128; s < from - 64; ++s)
        {
            before = std::max(before, std::abs(keyAt(s)));
        }
        // The earlier chunk tested lies one beyond the chunk that would be added. If it already
        // exceeds the threshold, the sound was there before and the first sample stands as the
        // onset.
        if (before > threshold)
        {
            break;
        }
        from -= 64;
    }
    jumpChunk = -1;

    // An onset without a free slot, or too close to the last repeat, is dropped for good:
    // jumpChunk is already cleared and no later sample searches for it again.
    if (onsetCount >= onsets.size() ||
        (lastRepeat >= 0 && std::abs(start - lastRepeat) < minHitSpacing))
    {
        return;
    }
    const std::size_t index = onsetCount;
    // A detector of -1 means no replay yet and -2 means finished; 0 and up is the index of the
    // replay that belongs to the onset.
    onsets[index] = Onset{start, -1, false, false};
    if (hasHit)
    {
        startDetector(index, feeds, hitLength);
    }
    else
    {
        makeReady(index, feeds);
    }
    // The slot counts as open only from here, so the calls above must be given its index and those
    // below find it among the open onsets.
    ++onsetCount;
    aimReplays(feeds);
    findSupportedRepeat(start, feeds);
}

void KeyModel::runOpenOnsets(Feeds& feeds)
{
    const auto head = static_cast<std::int64_t>(headLength);
    const auto reach = static_cast<std::int64_t>(searchReach);
    std::size_t i = 0;
    while (i < onsetCount)
    {
        const std::int64_t start = onsets[i].start;
        // True for a single sample per onset, the one that completes the supported head at its
        // furthest offset.
        if (onsets[i].detector >= 0 &&
            start + static_cast<std::int64_t>(supportedHeadLength) + supportedReach() == now + 1)
        {
            findSupportedRepeat(start, feeds);
        }
        // start + head - 1 is the last sample of the head, so counted can read all of it.
        if (!onsets[i].counted && now >= start + head - 1)
        {
            counted(i, feeds);
        }
        // Waits searchReach samples longer than counting, because decide also tries the head that
        // far after the onset.
        if (onsets[i].counted && onsets[i].detector != -2 && now >= start + reach + head - 1)
        {
            // A counted onset always holds a detector by now; one that lost it has nothing
            // left to decide and must not keep its slot.
            if (onsets[i].detector >= 0)
            {
                decide(i, feeds);
            }
            onsets[i].detector = -2;
        }
        if (onsets[i].detector == -2)
        {
            // i stays put, as removal moves the next onset into this slot.
            removeOnset(i);
        }
        else
        {
            ++i;
        }
    }
}

void KeyModel::removeOnset(std::size_t index)
{
    // Shifts instead of swapping with the last, which keeps the onsets in the order they were
    // opened.
    for (std::size_t j = index; j + 1 < onsetCount; ++j)
    {
        onsets[j] = onsets[j + 1];
    }
    --onsetCount;
}

// Pieces --------------------------------------------------------------------------------------

void KeyModel::startPiece(std::int64_t from)
{
    // A match kept from the former piece would otherwise be taken for one of the new piece.
    clearMatch();
    pieceStart = from;
    // The onset is confirmed later than it happened, so the samples from there up to and including
    // now are fetched from the key's history, at most maxHitLength of them.
    const auto count = static_cast<std::size_t>(
        std::clamp<std::int64_t>(now - from + 1, 0, static_cast<std::int64_t>(maxHitLength)));
    for (std::size_t k = 0; k < count; ++k)
    {
        pieceBuffer[k] = keyAt(from + static_cast<std::int64_t>(k));
    }
    pieceLength = count;
}

// Scores up to lagBatch lags at once and returns how many it filled, fewer when last is reached.
// Each score is what remains of the piece after subtracting the stored one at its best gain, in dB
// under the piece's own energy, so lower is better. storedEnergy is the stored piece's energy over
// span.
std::size_t KeyModel::lagScores(std::int64_t first, std::int64_t spacing, std::int64_t last,
                                std::size_t stride, std::size_t compared,
                                const std::vector<double>& stored, std::size_t span,
                                double storedEnergy, std::int64_t* lags, double* scores,
                                double* amplitudes) const
{
    std::size_t count = 0;
    for (; count < lagBatch && first + static_cast<std::int64_t>(count) * spacing <= last; ++count)
        lags[count] = first + static_cast<std::int64_t>(count) * spacing;
    std::array<double, lagBatch> v{};
    std::array<double, lagBatch> w{};
    lagSums(pieceBuffer.data(), stored.data(), lags, count, stride, compared, span, v.data(),
            w.data());
    const double f = std::max(storedEnergy, 1e-300);
    for (std::size_t i = 0; i < count; ++i)
    {
        // The least-squares gain and its residual. With f = 4, v = 8 and w = 16.0016 the gain is 2
        // and the residual 0.0016, a score of about -40 dB. A silent piece gives equal floors
        // above and below, thus 0 dB, which is no match.
        amplitudes[i] = v[i] / f;
        const double residual = w[i] - v[i] * v[i] / f;
        scores[i] = 10.0 * std::log10(std::max(residual, 1e-300) / std::max(w[i], 1e-300));
    }
    return count;
}

// Compares the piece, cut at the onset, with the stored pieces from newest to oldest. Even without
// a match the result carries the compared length, which closePiece needs to store the piece.
KeyModel::Match KeyModel::match(std::int64_t onset) const
{
    Match result;
    result.at = onset;
    const auto compared = static_cast<std::size_t>(std::clamp<std::int64_t>(
        onset - pieceStart, 0, static_cast<std::int64_t>(std::min(pieceLength, maxHitLength))));
    result.compared = static_cast<std::int64_t>(compared);

    const auto reach = static_cast<std::int64_t>(searchReach);
    const auto step = static_cast<std::int64_t>(searchStep);
    bool remembered = false;
    double rememberedScore = 0.0;
    Match best = result;
    for (std::size_t n = 0; n < storedCount; ++n)
    {
        const std::size_t slot = storedSlots[n];
        const std::vector<double>& stored = storedPieces[slot];
        const std::size_t storedLength = storedLengths[slot];
        const std::size_t span = std::min({compared, storedLength, matchSpan});
        double energy = 0.0;
        for (std::size_t k = 0; k < span; ++k)
        {
            energy += stored[k] * stored[k];
        }

        std::int64_t lowest = -reach;
        std::int64_t highest = reach;
        if (step > 1)
        {
            // Coarse pass on every step-th lag and sample, then every lag around its best.
            double coarseScore = std::numeric_limits<double>::infinity();
            std::int64_t coarseLag = 0;
            // Rounded to a multiple of step so that lag 0 is on the grid: a reach of 10 and a step
            // of 4 try -8, -4, 0, 4 and 8.
            const std::int64_t first = -(reach / step) * step;
            for (std::int64_t lag = first; lag <= reach; lag += lagBatch * step)
            {
                std::array<std::int64_t, lagBatch> lags{};
                std::array<double, lagBatch> scores{};
                std::array<double, lagBatch> unused{};
                const std::size_t count =
                    lagScores(lag, step, reach, searchStep, compared, stored, span, energy,
                              lags.data(), scores.data(), unused.data());
                for (std::size_t i = 0; i < count; ++i)
                {
                    if (scores[i] < coarseScore)
                    {
                        coarseScore = scores[i];
                        coarseLag = lags[i];
                    }
                }
            }
            // One less than a step on either side covers the lags the coarse pass skipped next to
            // its best. With the best at 8 in that example, 5 to 10 are tried.
            lowest = std::max(-reach, coarseLag - (step - 1));
            highest = std::min(reach, coarseLag + (step - 1));
        }
        double score = std::numeric_limits<double>::infinity();
        std::int64_t lag = 0;
        double amplitude = 0.0;
        for (std::int64_t j = lowest; j <= highest; j += lagBatch)
        {
            std::array<std::int64_t, lagBatch> lags{};
            std::array<double, lagBatch> scores{};
            std::array<double, lagBatch> amplitudes{};
            const std::size_t count = lagScores(j, 1, highest, 1, compared, stored, span, energy,
                                                lags.data(), scores.data(), amplitudes.data());
            for (std::size_t i = 0; i < count; ++i)
            {
                if (scores[i] < score)
                {
                    score = scores[i];
                    lag = lags[i];
                    amplitude = amplitudes[i];
                }
            }
        }

        Match candidate = result;
        candidate.found = true;
        candidate.stored = static_cast<std::int64_t>(slot);
        candidate.lag = static_cast<std::int32_t>(lag);
        candidate.amplitude = amplitude;
        // A positive lag means the stored sound begins that far into the piece, so less of the
        // piece remains: 8000 compared samples at lag 5 leave 7995. The stored length caps the
        // result.
        candidate.length =
            std::max<std::int64_t>(0, std::min(static_cast<std::int64_t>(storedLength),
                                               static_cast<std::int64_t>(compared) - lag));
        // Below -45 dB the match is taken at once and older pieces are not tried. Between -45 and
        // -40 dB it is only remembered, and the best of those wins if no piece does better.
        if (score < -45.0)
        {
            return candidate;
        }
        if (score < -40.0 && (!remembered || score < rememberedScore))
        {
            remembered = true;
            rememberedScore = score;
            best = candidate;
        }
    }
    return remembered ? best : result;
}

void KeyModel::buildHit(const Match& m)
{
    const std::vector<double>& stored = storedPieces[static_cast<std::size_t>(m.stored)];
    const auto length = static_cast<std::size_t>(std::max<std::int64_t>(m.length, 0));
    // combine compares this stamp with its own to discard the tone gains cached for the former
    // samples, so a change to learnedHit must advance it.
    ++hitSamplesStamp;
    ++bulkStamp;
    for (std::size_t k = 0; k < length && k < learnedHit.size(); ++k)
    {
        const std::int64_t at = m.lag + static_cast<std::int64_t>(k);
        const double p =
            at >= 0 && at < m.compared ? pieceBuffer[static_cast<std::size_t>(at)] : 0.0;
        // Averages the two takes after bringing the piece to the stored level. At amplitude 2, a
        // stored 0.1 and a piece sample of 0.22 give (0.1 + 0.11) / 2 = 0.105. The amplitude
        // cannot be 0 here, as a score under -40 dB needs a nonzero gain.
        learnedHit[k] = (stored[k] + p / m.amplitude) / 2.0;
    }
}

void KeyModel::makeReady(std::size_t onset, Feeds& feeds)
{
    // One cached result at a time: while it stands, later onsets are not matched here. A failed
    // match is cached too, which spares closePiece the same search.
    if (pieceStart < 0 || cachedMatch.cached)
    {
        return;
    }
    const Match m = match(onsets[onset].start);
    cachedMatch = m;
    cachedMatch.cached = true;
    matchAmplitude = m.amplitude;
    if (m.found)
    {
        // A provisional hit, replayed from now so that it is in place if the onset confirms it.
        buildHit(m);
        startDetector(onset, feeds, static_cast<std::size_t>(m.length));
        onsets[onset].readied = true;
    }
}

// Ends the piece at a counted onset and returns whether it yielded the hit. usedOwnMatch tells
// counted that the replay readied for this onset already plays that hit and may go on.
bool KeyModel::closePiece(std::int64_t onset, bool& usedOwnMatch)
{
    usedOwnMatch = false;
    if (pieceStart < 0 || hasHit)
    {
        pieceStart = -1;
        return false;
    }
    const bool fromCache = cachedMatch.cached && cachedMatch.at == onset;
    const Match m = fromCache ? cachedMatch : match(onset);
    // Clears only after m is copied, and pieceStart only after match has read it.
    clearMatch();
    pieceStart = -1;
    if (m.found)
    {
        // For a cached match, makeReady has already built the hit.
        if (!fromCache)
        {
            buildHit(m);
        }
        takeHit(static_cast<std::size_t>(m.length));
        storedCount = 0;
        usedOwnMatch = fromCache;
        return true;
    }
    // Without a match the piece is kept, so that the next one can be compared with it.
    storePiece(static_cast<std::size_t>(m.compared));
    return false;
}

void KeyModel::storePiece(std::size_t length)
{
    // The oldest of three makes room; the newest is first in the order of comparison.
    const std::size_t position = std::min<std::size_t>(storedCount, 2);
    // With fewer than three stored this is a free slot, with three the oldest. From the order 2,
    // 0, 1, slot 1 is overwritten and the order becomes 1, 2, 0. storedSlots must therefore hold
    // each slot once.
    const std::size_t slot = storedSlots[position];
    for (std::size_t j = position; j > 0; --j)
    {
        storedSlots[j] = storedSlots[j - 1];
    }
    storedSlots[0] = slot;
    storedCount = std::min<std::size_t>(storedCount + 1, 3);
    const std::size_t count = std::min(length, pieceBuffer.size());
    ++bulkStamp;
    std::copy_n(pieceBuffer.begin(), count, storedPieces[slot].begin());
    storedLengths[slot] = count;
}

// Replays -------------------------------------------------------------------------------------

void KeyModel::beginReplay(int detector, std::int64_t start, std::size_t length, bool shared,
                           Feeds& feeds)
{
    // Catch up on the samples already due by the time the decision is, then run one sample
    // per sample, in step with the key.
    const std::int64_t due = now - start + 1;
    std::int64_t pace = due;
    if (!shared)
    {
        const std::int64_t decision =
            start + static_cast<std::int64_t>(headLength + searchReach) - 1;
        const std::int64_t left = std::max(decision, now) - now;
        // With 300 samples due and 100 left, the pace is 399 / 101 + 1 = 4. One more falls due per
        // sample, so the replay gains 3 each time and has caught up after 99. With none left the
        // pace equals due.
        pace = (due + left - 1) / (left + 1) + 1;
    }
    const std::int64_t first = std::max<std::int64_t>(std::min(pace, due), 0);
    const auto n = static_cast<std::int64_t>(length);
    // The amplitude starts at 0, which makes combine pass over the replay until decide accepts the
    // hit.
    replays[static_cast<std::size_t>(detector)] =
        Replay{start, start + n, runsOn, 0.0, first, pace};
    feeds[static_cast<std::size_t>(detector)] =
        Feed{static_cast<std::int32_t>(first), 0, n, true, static_cast<std::int32_t>(due - first)};
}

void KeyModel::startDetector(std::size_t onset, Feeds& feeds, std::size_t length)
{
    // Takes whichever of replays 0 and 1 did not carry the last accepted hit, so that one can ring
    // on beneath the new one.
    const int detector = 1 - lastDetector;
    bool shared = false;
    for (std::size_t j = 0; j < onsetCount; ++j)
    {
        // Two open onsets can hold the same replay. The later call then sets its start, and decide
        // restarts it if the accepted hit begins elsewhere.
        shared = shared || (j != onset && onsets[j].detector == detector);
    }
    beginReplay(detector, onsets[onset].start, length, shared, feeds);
    onsets[onset].detector = detector;
}

void KeyModel::dropDetector(int detector, Feeds& feeds)
{
    // Lets callers pass an onset's detector as it is, -1 and -2 included.
    if (detector < 0 || detector > 2)
    {
        return;
    }
    idleReplay(detector);
    feeds[static_cast<std::size_t>(detector)] = Feed{0, 0, 0, true, 0};
}

void KeyModel::runReplays(Feeds& feeds)
{
    for (std::size_t d = 0; d < 3; ++d)
    {
        Replay& replay = replays[d];
        // A restarted feed already holds this sample's share, counted in fed; filling it again
        // would run the replay ahead.
        if (feeds[d].restart || replay.limit < 0)
        {
            continue;
        }
        if (now < replay.limit)
        {
            // Counts the samples up to now that have not been fed. Once caught up this is 1 per
            // sample; it is clamped at 0 for a replay that is ahead.
            const std::int64_t due = now - replay.start - replay.fed + 1;
            const std::int64_t count = std::clamp<std::int64_t>(
                std::min(replay.pace, due), 0, std::numeric_limits<std::int32_t>::max());
            feeds[d] = Feed{static_cast<std::int32_t>(count), replay.fed,
                            std::max<std::int64_t>(0, replay.end - replay.start), false,
                            static_cast<std::int32_t>(due - count)};
            replay.fed += count;
        }
        else
        {
            // Sends one empty restart when the limit is reached, then goes idle, so that it is not
            // repeated. combine sets the limit to now once a finished replay has faded.
            feeds[d] = Feed{0, 0, 0, true, 0};
            replay.limit = -1;
        }
    }
}

// Counting and deciding -----------------------------------------------------------------------

void KeyModel::counted(std::size_t index, Feeds& feeds)
{
    Onset& onset = onsets[index];
    const std::int64_t start = onset.start;
    double energy = 0.0;
    for (std::size_t k = 0; k < headLength; ++k)
    {
        const double y = lowPassedAt(start + static_cast<std::int64_t>(k));
        energy += y * y;
    }
    const double rms =
        std::sqrt(energy / static_cast<double>(std::max<std::size_t>(headLength, 1)));

    // With a hit of RMS 0.2, a head under 0.02 is refused; without one, the floor of 0.001 alone
    // applies. Written as a negation so that NaN is refused as well.
    if (!(rms >= 0.001 && (!hasHit || rms >= 0.1 * hitRms)))
    {
        // Too quiet to be the hit or to be learned from.
        dropDetector(onset.detector, feeds);
        onset.detector = -2;
        // Frees the cache, so that a later onset can be matched against the piece, which goes on.
        if (cachedMatch.cached && cachedMatch.at == start)
        {
            clearMatch();
        }
        return;
    }

    onset.counted = true;
    if (warmStart >= 0 && (std::abs(warmStart - start) <= static_cast<std::int64_t>(searchReach) ||
                           warmOnset == start))
    {
        warmSupported = true;
    }
    bool ownMatch = false;
    // Must come before hasHit is read below, as the piece may just have become the hit, and before
    // startPiece, which reuses the piece's buffer.
    closePiece(start, ownMatch);
    if (hitCount > 0)
    {
        // The previous hit ends where this onset begins.
        Hit& newest = hits[static_cast<std::size_t>(newestHit())];
        // Taking the minimum lets an onset shorten the previous hit but never lengthen one that
        // has already ended.
        newest.end = std::min(newest.end, start);
        Replay& replay = replays[static_cast<std::size_t>(lastDetector)];
        replay.end = std::min(replay.end, now);
    }

    // Still nothing learned: the onset opens the next piece and is finished, since there is no hit
    // to decide against.
    if (!hasHit)
    {
        if (onset.readied)
        {
            dropDetector(onset.detector, feeds);
        }
        startPiece(start);
        onset.detector = -2;
        return;
    }
    // The readied replay came from a match that was not the one used, so it may hold other samples
    // than the hit now learned. It is dropped and started again below.
    if (onset.readied && !ownMatch && onset.detector >= 0)
    {
        dropDetector(onset.detector, feeds);
        onset.detector = -1;
        onset.readied = false;
    }
    if (onset.detector < 0)
    {
        startDetector(index, feeds, hitLength);
    }
}

// Normalised correlation from -1 to 1, independent of the hit's loudness. headEnergy must be
// summed with the same stride, which is why decide keeps two energies. Silence gives 0.
double KeyModel::headCorrelation(std::int64_t from, std::size_t stride, double headEnergy) const
{
    double cross = 0.0;
    double energy = 0.0;
    for (std::size_t k = 0; k < headLength; k += stride)
    {
        const double y = lowPassedAt(from + static_cast<std::int64_t>(k));
        cross += y * learnedLowPassed[k];
        energy += y * y;
    }
    return cross / std::max(std::sqrt(headEnergy) * std::sqrt(energy), 1e-300);
}

// Decides whether a counted onset repeats the learned hit, narrowing the offset in three passes:
// coarse and then single-sample lags on the low-passed head, then two samples either way on the
// raw key. The onset must hold a replay, as its detector is used as an index.
void KeyModel::decide(std::size_t index, Feeds& feeds)
{
    const Onset onset = onsets[index];
    const std::int64_t start = onset.start;
    const auto reach = static_cast<std::int64_t>(searchReach);
    const auto step = static_cast<std::int64_t>(searchStep);

    // Head alignment of the low-passed key on the learned hit's low-passed head.
    double headEnergy = 0.0;
    double coarseEnergy = 0.0;
    for (std::size_t k = 0; k < headLength; ++k)
    {
        headEnergy += learnedLowPassed[k] * learnedLowPassed[k];
        if (k % searchStep == 0)
        {
            coarseEnergy += learnedLowPassed[k] * learnedLowPassed[k];
        }
    }
    std::int64_t lowest = -reach;
    std::int64_t highest = reach;
    // With a step of 1 the coarse pass would equal the fine one, so the full range goes straight
    // to the fine pass.
    if (step >= 2)
    {
        double coarseBest = -std::numeric_limits<double>::infinity();
        std::int64_t coarseLag = 0;
        for (std::int64_t j = -(reach / step) * step; j <= reach; j += step)
        {
            const double c = headCorrelation(start + j, searchStep, coarseEnergy);
            if (c > coarseBest)
            {
                coarseBest = c;
                coarseLag = j;
            }
        }
        lowest = std::max(-reach, coarseLag - (step - 1));
        highest = std::min(reach, coarseLag + (step - 1));
    }
    double bestCorrelation = -std::numeric_limits<double>::infinity();
    std::int64_t bestLag = lowest;
    for (std::int64_t j = lowest; j <= highest; ++j)
    {
        const double c = headCorrelation(start + j, 1, headEnergy);
        // The strict comparison keeps the earliest of equally good lags.
        if (c > bestCorrelation)
        {
            bestCorrelation = c;
            bestLag = j;
        }
    }
    const std::int64_t aligned = start + bestLag;
    double headCross = 0.0;
    for (std::size_t k = 0; k < headLength; ++k)
    {
        headCross += lowPassedAt(aligned + static_cast<std::int64_t>(k)) * learnedLowPassed[k];
    }
    const double headGain = headCross / std::max(headEnergy, 1e-300);

    bool accepted = false;
    Hit hit;
    // A gain beyond about 12 dB either way, or a weak correlation, counts as a miss without the
    // costlier raw comparison.
    if (headGain > 0.25 && headGain < 4.0 && bestCorrelation > 0.45)
    {
        // Fine alignment on the raw samples, with the least-squares gain of each offset.
        double learnedEnergy = 0.0;
        for (std::size_t k = 0; k < fitLength; ++k)
        {
            const double h = learnedAt(static_cast<std::int64_t>(k));
            learnedEnergy += h * h;
        }
        std::array<double, 5> residuals{};
        std::array<bool, 5> tried{};
        bool any = false;
        int best = 0;
        double bestGain = 0.0;
        for (int e = -2; e <= 2; ++e)
        {
            const std::int64_t from = aligned + e;
            // No key exists before sample 0; tried keeps such an offset out of the comparisons
            // below.
            if (from < 0)
            {
                continue;
            }
            double cross = 0.0;
            for (std::size_t k = 0; k < fitLength; ++k)
            {
                cross += keyAt(from + static_cast<std::int64_t>(k)) *
                         learnedAt(static_cast<std::int64_t>(k));
            }
            const double gain = cross / std::max(learnedEnergy, 1e-300);
            double residual = 0.0;
            for (std::size_t k = 0; k < fitLength; ++k)
            {
                const double r = keyAt(from + static_cast<std::int64_t>(k)) -
                                 gain * learnedAt(static_cast<std::int64_t>(k));
                residual += r * r;
            }
            const auto slot = static_cast<std::size_t>(e + 2);
            residuals[slot] = residual;
            tried[slot] = true;
            if (!any || residual < residuals[static_cast<std::size_t>(best + 2)])
            {
                any = true;
                best = e;
                bestGain = gain;
            }
        }
        if (any)
        {
            const double residual = residuals[static_cast<std::size_t>(best + 2)];
            // The energy of the learned hit at the fitted gain. With a gain of 0.5 and a learned
            // energy of 8 it is 2, so a residual of up to 0.5 is accepted.
            const double scaled = bestGain * bestGain * learnedEnergy;
            // Still improving at the very edge of the search: the true start lies beyond it.
            bool rejected = false;
            if ((bestLag == -reach && best == -2) || (bestLag == reach && best == 2))
            {
                // The neighbour one step inside the edge: offset -1 is slot 1 and offset 1 is slot
                // 3.
                const auto inner = static_cast<std::size_t>(best == -2 ? 1 : 3);
                const bool improves = !tried[inner] || residual < residuals[inner];
                rejected = improves && residual > scaled;
            }
            // The edge test matters only when irregular is set: otherwise a residual above scaled
            // already fails the stricter limit of a quarter of it.
            accepted = bestGain > 0.25 && bestGain < 4.0 && !rejected &&
                       (residual <= 0.25 * scaled || irregular);
            hit = Hit{aligned + best, aligned + best + static_cast<std::int64_t>(hitLength),
                      bestGain};
        }
    }

    if (accepted)
    {
        addHit(hit);
        Replay& replay = replays[static_cast<std::size_t>(onset.detector)];
        if (replay.start != hit.start)
        {
            // The replay began at the onset; the readings it is held against are the hit's, so
            // it starts over from the hit's own first sample and catches up at once.
            const auto length =
                static_cast<std::size_t>(std::max<std::int64_t>(replay.end - replay.start, 0));
            beginReplay(onset.detector, hit.start, length, true, feeds);
        }
        // Set after beginReplay, which resets the amplitude to 0. The reference stays valid, as
        // the replay is overwritten in place.
        replay.amplitude = hit.amplitude;
        // From now on the next onset takes the other replay.
        lastDetector = onset.detector;
        misses = 0;
        return;
    }
    dropDetector(onset.detector, feeds);
    if (++misses >= 4)
    {
        // Four misses in a row: the key has moved on to another sound; learn afresh.
        forget();
        startPiece(start);
    }
}

void KeyModel::addHit(const Hit& hit)
{
    // A ring: when full, the newest hit overwrites the oldest. Readers walk back from hitWrite -
    // 1, newest first.
    hits[hitWrite] = hit;
    hitWrite = (hitWrite + 1) % hits.size();
    hitCount = std::min(hitCount + 1, hits.size());
}

int KeyModel::newestHit() const
{
    if (hitCount == 0)
    {
        return -1;
    }
    return static_cast<int>((hitWrite + hits.size() - 1) % hits.size());
}

// Tells from 0 to 1 how exactly the key at a time equals the scaled learned hit. combine uses it
// to weigh its single-tone model against the hit's own reading, so 0 leaves that reading as it is.
double KeyModel::hitFidelity(std::size_t index, std::int64_t at) const
{
    const Hit& hit = hits[index];
    // Gives 0 where the samples compared may have left the key's history.
    if (irregular || at < 0 || at < now - static_cast<std::int64_t>(historyLength))
    {
        return 0.0;
    }
    // Only a hit that lands on the tail of an earlier one needs telling apart from it.
    bool overlapping = false;
    for (std::size_t r = 0; r < hitCount; ++r)
    {
        const std::size_t i = (hitWrite + hits.size() - 1 - r) % hits.size();
        // The earlier hit counts with its full learned length, not its stored end, which counted
        // cuts at the next onset and which would hide the overlap.
        overlapping =
            overlapping || (i != index && hits[i].start < hit.start &&
                            hit.start - hits[i].start < static_cast<std::int64_t>(hitLength) - 2);
    }
    if (!overlapping)
    {
        return 0.0;
    }
    // Stops at the hit's end, so the next hit's samples do not count as error; the stretch must
    // also have arrived in full.
    const std::int64_t n = std::min(hit.end - at, static_cast<std::int64_t>(fitLength));
    if (n <= 0 || now < at + n)
    {
        return 0.0;
    }
    double keyEnergy = 0.0;
    double residual = 0.0;
    double modelEnergy = 0.0;
    for (std::int64_t k = 0; k < n; ++k)
    {
        const double x = keyAt(at + k);
        const double model = hit.amplitude * learnedAt(at - hit.start + k);
        keyEnergy += x * x;
        residual += (x - model) * (x - model);
        modelEnergy += model * model;
    }
    // A residual of 0.00001 of the larger energy or less gives 1, and 0.001 or more gives 0. In
    // between the curve is smooth: 0.000505 gives u = 0.5 and a result of 0.5. The larger of the
    // two energies keeps a silent key from dividing by nearly nothing.
    const double u = std::clamp(
        (0.001 - residual / std::max({keyEnergy, modelEnergy, 1e-20})) / 0.00099, 0.0, 1.0);
    return u * u * (3.0 - 2.0 * u);
}

} // namespace brisoll::vantrel
