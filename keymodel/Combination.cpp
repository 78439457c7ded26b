#include "keymodel/KeyModel.h"

#include <algorithm>
#include <cmath>

namespace brisoll::vantrel
{

namespace
{

/** 10·log10(0.49e-24): what a silent band reads. */
constexpr double floorReading = -243.09803919971486;

} // namespace

double KeyModel::combine(std::vector<double>& readings,
                         const std::array<const std::vector<double>*, 2>& replayReadings)
{
    // Bands the readings vector does not hold are neither read nor written.
    const std::size_t bandCount =
        std::min(bandFrequencies.size(), readings.empty() ? 0 : readings.size() - 1);
    const std::size_t modelled = std::min(lowBands, bandCount);

    // Single-tone model of this chunk: how tonal the channel is, and what its tone puts into
    // each low band through the modelled narrow filter.
    const double tonality = std::clamp((share(tone, shareLength) - 0.8) / 0.15, 0.0, 1.0);
    const double amplitude = level(tone, levelLength);
    const double toneFrequency = frequency(tone, sampleRate);
    const std::size_t row = historyChunk * std::max<std::size_t>(lowBands, 1);
    for (std::size_t k = 0; k < lowBands; ++k)
    {
        const double gain = narrowGain(bandFrequencies[k], toneFrequency, sampleRate, narrowers[k]);
        const double a = 0.7 * amplitude * gain;
        tonePowers[row + k] = tonality * a * a;
    }
    if (!toneShares.empty())
    {
        toneShares[historyChunk] = tonality;
    }

    // Several tones and the learned hit's model join here; without them nothing is trusted
    // beyond the single tone.
    const double trust = 0.0;
    const double fitted = 0.0;

    // A replay whose hit is over ends once it reads 60 dB under the key in every low band.
    std::array<bool, 2> replayOver{};
    for (std::size_t d = 0; d < 2; ++d)
    {
        const Replay& replay = replays[d];
        replayOver[d] = replay.limit >= 0 && replay.amplitude != 0.0 &&
                        replayReadings[d] != nullptr && alignment + replay.end < now &&
                        replayReadings[d]->size() > modelled;
    }

    double loudest = -1e9;
    for (std::size_t k = 0; k < bandCount; ++k)
    {
        if (k < modelled)
        {
            const double measured = std::pow(10.0, readings[k + 1] / 10.0);
            for (std::size_t d = 0; d < 2; ++d)
            {
                if (replayOver[d])
                {
                    const double a = replays[d].amplitude;
                    const double replayed =
                        a * a * std::pow(10.0, (*replayReadings[d])[k + 1] / 10.0);
                    replayOver[d] = std::max(measured * 1e-6, 1e-14) >= replayed;
                }
            }

            const std::size_t past =
                (historyChunk + modelChunks - static_cast<std::size_t>(bandDelays[k])) %
                modelChunks;
            const double model = tonePowers[past * std::max<std::size_t>(lowBands, 1) + k];
            const double pastTonality = toneShares[past];
            const double tonal = trust * fitted + (1.0 - trust) * model;
            const double total =
                trust * fitted + (1.0 - trust) * (model + (1.0 - pastTonality) * measured);

            tonalShares[k] = total > 0.0 ? std::clamp(tonal / total, 0.0, 1.0) : 0.0;
            readings[k + 1] = std::max(10.0 * std::log10(std::max(total, 1e-300)), floorReading);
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
