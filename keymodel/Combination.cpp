#include "keymodel/KeyModel.h"
#include "numeric/SectionTimes.h"

#include <algorithm>
#include <cmath>

namespace brisoll::vantrel
{

namespace
{

/** 10·log10(0.49e-24): what a silent band reads. */
constexpr double floorReading = -243.09803919971486;

/** The power of a reading, and the log10 behind the reading of a power. */
double powerOf(double reading) noexcept
{
    return std::pow(10.0, reading / 10.0);
}

double logOf(double power) noexcept
{
    return std::log10(power);
}

} // namespace

int KeyModel::hitHolding(std::int64_t v) const
{
    for (std::size_t r = 0; r < hitCount && analysisEnd > 0; ++r)
    {
        const std::size_t i = (hitWrite + hits.size() - 1 - r) % hits.size();
        if (hits[i].start <= v && v < hits[i].end)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

double KeyModel::readingsFidelity() const
{
    const std::int64_t v = now - 1 - alignment;
    const int holding = hitHolding(v);
    return holding >= 0 ? hitFidelity(static_cast<std::size_t>(holding), v) : 0.0;
}

void KeyModel::sizeCombinationMemos()
{
    for (auto& memo : replayPowers)
        memo.assign(lowBands, 0.0, powerOf);
    totalLogs.assign(lowBands, 1.0, logOf);
}

double KeyModel::combine(std::vector<double>& readings,
                         const std::array<const std::vector<double>*, 2>& replayReadings)
{
    VANTREL_SECTION(combination);
    // Bands the readings vector does not hold are neither read nor written.
    const std::size_t bandCount =
        std::min(bandFrequencies.size(), readings.empty() ? 0 : readings.size() - 1);
    const std::size_t modelled = std::min(lowBands, bandCount);

    // Single-tone model of this chunk: how tonal the channel is, and what its tone puts into
    // each low band through the modelled narrow filter.
    const double steadiness = std::clamp((share(tone, shareLength) - 0.8) / 0.15, 0.0, 1.0);
    steadyRun = steadiness >= 0.5 ? steadyRun + 1 : 0;
    if (steadyRun >= steadyChunks)
        sinceSteady = 0;
    else if (sinceSteady <= steadyHold)
        ++sinceSteady;
    const double tonality = sinceSteady <= steadyHold ? steadiness : 0.0;
    const double amplitude = level(tone, levelLength);
    const double toneFrequency = frequency(tone, sampleRate);
    const std::size_t row = historyChunk * std::max<std::size_t>(lowBands, 1);
    // The gains depend on the frequency alone: a frequency that holds (silence clamps it to
    // 1 Hz) keeps the last chunk's.
    if (!(toneFrequency == toneGainFrequency))
    {
        for (std::size_t k = 0; k < lowBands; ++k)
        {
            toneGains[k] =
                narrowGainAt(bandPoles[k], bandFrequencies[k], toneFrequency, sampleRate);
        }
        toneGainFrequency = toneFrequency;
    }
    for (std::size_t k = 0; k < lowBands; ++k)
    {
        const double gain = toneGains[k];
        const double a = 0.7 * amplitude * gain;
        tonePowers[row + k] = tonality * a * a;
    }
    if (!toneShares.empty())
    {
        toneShares[historyChunk] = tonality;
    }

    // Several tones, delayed to line up with the readings: their cross fit trusts their band
    // powers. A regular hit's own model stands in for them, so only a chunk that reads them
    // pays for their tones.
    severalTones.endOfChunk(now);
    const SeveralTones::Outputs* several = nullptr;

    // The recognised hit that the key sample behind these readings belongs to, if any.
    const std::int64_t v = now - 1 - alignment;
    const int holding = hitHolding(v);
    const Hit* hit = holding >= 0 ? &hits[static_cast<std::size_t>(holding)] : nullptr;
    const double fidelity = holding >= 0 ? hitFidelity(static_cast<std::size_t>(holding), v) : 0.0;
    // The readings run ahead of v: a hit replayed for them shows in them before v reaches it.
    bool shown = hit != nullptr;
    for (std::size_t d = 0; d < 2 && analysisEnd > 0; ++d)
    {
        const Replay& replay = replays[d];
        shown = shown || (replay.amplitude != 0.0 && replay.limit >= 0 &&
                          replay.start - alignment <= v && v < replay.end);
    }

    // A replay whose hit is over ends once it reads 60 dB under the key in every low band.
    std::array<bool, 2> replayOver{};
    std::array<bool, 2> replayUsed{};
    for (std::size_t d = 0; d < 2; ++d)
    {
        const Replay& replay = replays[d];
        replayUsed[d] = replay.amplitude != 0.0 && replayReadings[d] != nullptr &&
                        replayReadings[d]->size() > modelled;
        replayOver[d] = replayUsed[d] && replay.limit >= 0 && alignment + replay.end < now;
    }

    // The row of tone gains this chunk of the hit reads, or none past the rows' reach.
    double* hitGains = nullptr;
    bool hitGainsKnown = false;
    std::int64_t into = 0;
    if (hit != nullptr && modelled > 0)
    {
        if (hitGainStamp != hitSamplesStamp || hitGainVersion != hitVersion)
        {
            std::fill(hitGainOffsets.begin(), hitGainOffsets.end(), -1);
            hitGainStamp = hitSamplesStamp;
            hitGainVersion = hitVersion;
        }
        into = (v - hit->start) / 64 * 64 + 32;
        const auto gainRow = static_cast<std::size_t>(into / 64);
        if (hitGainsCached && into >= 0 && into < hitGainReach && gainRow < hitGainOffsets.size())
        {
            hitGains = hitGainRows.data() + gainRow * lowBands;
            hitGainsKnown = hitGainOffsets[gainRow] == into;
            hitGainOffsets[gainRow] = into;
        }
    }

    double loudest = -1e9;
    for (std::size_t k = 0; k < bandCount; ++k)
    {
        if (k < modelled)
        {
            const double measured = powerOf(readings[k + 1]);
            std::array<double, 2> replayed{};
            for (std::size_t d = 0; d < 2; ++d)
            {
                if (replayUsed[d])
                {
                    const double a = replays[d].amplitude;
                    replayed[d] = a * a * replayPowers[d](k, (*replayReadings[d])[k + 1], powerOf);
                }
                if (replayOver[d])
                {
                    replayOver[d] = std::max(measured * 1e-6, 1e-14) >= replayed[d];
                }
            }

            const std::size_t past =
                (historyChunk + modelChunks - static_cast<std::size_t>(bandDelays[k])) %
                modelChunks;
            const double model = tonePowers[past * std::max<std::size_t>(lowBands, 1) + k];
            const double pastTonality = toneShares[past];
            double tonal = 0.0;
            double total = 0.0;
            if (!shown)
            {
                several = several != nullptr ? several : &severalTones.delayed();
                const double trust = several->crossFit;
                const double fit = several->bandPowers[k];
                tonal = trust * fit + (1.0 - trust) * model;
                total = trust * fit + (1.0 - trust) * (model + (1.0 - pastTonality) * measured);
            }
            else
            {
                // The hit's own tonal reading stands in for it; what the key holds beyond its
                // replayed readings (by more than 1 dB) stays.
                if (hit != nullptr)
                {
                    const std::int64_t reached = into + std::max(bandLags[k], 0);
                    const auto q = static_cast<std::size_t>(std::clamp<std::int64_t>(
                        reached, 0, static_cast<std::int64_t>(analysisEnd) - 1));
                    analyseTo(q);
                    double gain = 0.0;
                    if (hitGainsKnown)
                    {
                        gain = hitGains[k];
                    }
                    else
                    {
                        gain = narrowGainAt(bandPoles[k], bandFrequencies[k], hitFrequencies[q],
                                            sampleRate);
                        if (hitGains != nullptr)
                            hitGains[k] = gain;
                    }
                    const double a = hit->amplitude * 0.7 * hitLevels[q] * gain;
                    tonal = a * a;
                }
                if (fidelity > 0.0)
                {
                    tonal =
                        (1.0 - 0.25 * fidelity * pastTonality) * tonal + 0.25 * fidelity * model;
                }
                const double known = replayed[0] + replayed[1];
                total = (measured > 1.2589254117941673 * known ? measured - known : 0.0) + tonal;
                if (irregular && analysed)
                {
                    several = several != nullptr ? several : &severalTones.delayed();
                    const double fitted = several->fullFit;
                    const double fit = several->bandPowers[k];
                    tonal = fitted * fit + (1.0 - fitted) * tonal;
                    total = fitted * fit + (1.0 - fitted) * total;
                }
            }

            tonalShares[k] = total > 0.0 ? std::clamp(tonal / total, 0.0, 1.0) : 0.0;
            readings[k + 1] =
                std::max(10.0 * totalLogs(k, std::max(total, 1e-300), logOf), floorReading);
        }
        loudest = std::max(loudest, readings[k + 1]);
    }

    for (std::size_t d = 0; d < 2; ++d)
    {
        if (replayOver[d])
        {
            replays[d].limit = now;
        }
    }

    historyChunk = (historyChunk + 1) % modelChunks;
    return loudest;
}

} // namespace brisoll::vantrel
