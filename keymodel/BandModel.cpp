#include "keymodel/KeyModel.h"

#include <algorithm>
#include <cmath>

namespace brisoll::vantrel
{

namespace
{

constexpr double twoPi = 6.283185307179586476925;

double erbOf(double frequency)
{
    return 24.7 * (4.37 * frequency / 1000.0 + 1.0);
}

/** Pole radius of one modelled resonator stage at a band. */
double poleOf(double bandFrequency, double sampleRate, double narrower)
{
    return std::exp(-twoPi * erbOf(bandFrequency) / (0.982 * narrower) / sampleRate);
}

/** Magnitude of one stage for a tone offset by theta radians per sample from its centre. */
double stageGain(double pole, double theta)
{
    return (1.0 - pole) / std::hypot(1.0 - pole * std::cos(theta), pole * std::sin(theta));
}

/** First sample whose reading reaches a tenth of the settled reading (count if none). */
int onsetOf(KeyModel::Tone& tracker, const std::array<double, 10>& coefficients, double frequency,
            double sampleRate, double pole, int levelLength, int count, int settleCount,
            bool useSine, std::vector<double>& readings)
{
    for (int i = 0; i < count; ++i)
    {
        const double angle = twoPi * frequency * i / sampleRate;
        KeyModel::runTone(tracker, coefficients, useSine ? std::sin(angle) : std::cos(angle));
        const double tracked = KeyModel::frequency(tracker, sampleRate);
        const double g = stageGain(pole, twoPi * (frequency - tracked) / sampleRate);
        const double v = g * g;
        readings[static_cast<std::size_t>(i)] =
            std::sqrt(std::max(tracker.powerSum, 0.0) / levelLength) * v * v;
    }

    double settled = 0.0;
    for (int i = count - settleCount; i < count; ++i)
    {
        settled += readings[static_cast<std::size_t>(i)];
    }
    settled /= settleCount;

    for (int i = 0; i < count; ++i)
    {
        if (readings[static_cast<std::size_t>(i)] >= 0.1 * settled)
        {
            return i;
        }
    }
    return count;
}

} // namespace

double KeyModel::narrowGain(double bandFrequency, double toneFrequency, double sampleRate,
                            double narrower)
{
    const double pole = poleOf(bandFrequency, sampleRate, narrower);
    const double g = stageGain(pole, twoPi * (bandFrequency - toneFrequency) / sampleRate);
    const double g2 = g * g;
    return g2 * g2;
}

double KeyModel::narrowerAt(double frequency, bool hd)
{
    if (hd)
    {
        return 8.0;
    }
    // 0.0594... is 2^(1/12) - 1: frequency times it is a semitone band's width.
    const double n = erbOf(frequency) / (frequency * 0.05946309435929531 * 0.982);
    return std::clamp(n, 4.0, 8.0);
}

std::pair<double, int> KeyModel::fittedNarrower(double frequency, double sampleRate, bool hd,
                                                int maxLag)
{
    if (hd)
    {
        return {8.0, toneLag(frequency, sampleRate, 8.0)};
    }
    double narrower = narrowerAt(frequency, false);
    int lag = toneLag(frequency, sampleRate, narrower);
    while (narrower > 4.0 && lag > maxLag)
    {
        narrower -= 0.25;
        if (!(narrower > 4.0))
        {
            narrower = 4.0;
        }
        lag = toneLag(frequency, sampleRate, narrower);
    }
    return {narrower, lag};
}

int KeyModel::toneLag(double frequency, double sampleRate, double narrower)
{
    const int levelLength = ringLength(0.002, sampleRate);
    const int shareLength = ringLength(0.005, sampleRate);
    Tone tracker;
    setUp(tracker, sampleRate, levelLength, shareLength);
    const auto coefficients = analyticPairFor<10>(sampleRate, 25.0);

    const int count = static_cast<int>(0.3 * sampleRate);
    // At absurdly low rates the settling span would hold no sample: use at least one.
    const int settleCount = std::clamp(static_cast<int>(0.05 * sampleRate), 1, std::max(count, 1));
    if (count <= 0)
    {
        return 0;
    }
    const double pole = poleOf(frequency, sampleRate, narrower);
    std::vector<double> readings(static_cast<std::size_t>(count));

    const int onsetCos = onsetOf(tracker, coefficients, frequency, sampleRate, pole, levelLength,
                                 count, settleCount, false, readings);
    clear(tracker);
    const int onsetSin = onsetOf(tracker, coefficients, frequency, sampleRate, pole, levelLength,
                                 count, settleCount, true, readings);
    return (onsetCos + onsetSin) / 2;
}

int KeyModel::ringLength(double seconds, double sampleRate)
{
    const int length = static_cast<int>(std::lround(seconds * sampleRate));
    return length < 3 ? 2 : length;
}

} // namespace brisoll::vantrel
