/*
 * Models a narrow filter as four equal resonator stages and derives from it a band's gain for a
 * tone and the lag until a tone's reading rises. The pole radius carries the trade between the
 * two: a larger narrower value gives a sharper band that answers later. fittedNarrower balances
 * them by asking ToneOnset for lags until one fits the limit. ToneOnset keeps its derived samples
 * and lags between calls, so repeated tries on one tone stay cheap.
 */
#include "keymodel/KeyModel.h"
#include "keymodel/ToneOnset.h"
#include "numeric/Hypotenuse.h"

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
    // Dividing by narrower shrinks the bandwidth and moves the pole towards 1. At 1000 Hz the ERB
    // is 132.6 Hz; narrower 8 leaves 16.9 Hz, which at 48 kHz gives a pole of about 0.9978.
    return std::exp(-twoPi * erbOf(bandFrequency) / (0.982 * narrower) / sampleRate);
}

/** Magnitude of one stage for a tone offset by theta radians per sample from its centre. */
double stageGain(double pole, double theta)
{
    // The numerator makes the gain exactly 1 at theta 0, so a tone on the band's centre passes
    // unchanged.
    return (1.0 - pole) / hypotenuse(1.0 - pole * std::cos(theta), pole * std::sin(theta));
}

} // namespace

double KeyModel::narrowGain(double bandFrequency, double toneFrequency, double sampleRate,
                            double narrower)
{
    return narrowGainAt(poleOf(bandFrequency, sampleRate, narrower), bandFrequency, toneFrequency,
                        sampleRate);
}

double KeyModel::narrowPole(double bandFrequency, double sampleRate, double narrower)
{
    return poleOf(bandFrequency, sampleRate, narrower);
}

double KeyModel::narrowGainAt(double pole, double bandFrequency, double toneFrequency,
                              double sampleRate)
{
    // The fourth power stands for four stages in series.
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
    // At 100 Hz n is about 6.08 and stays; at 1000 Hz it is 2.27 and becomes 4; at 50 Hz it is
    // 10.3 and becomes 8.
    return std::clamp(n, 4.0, 8.0);
}

std::pair<double, int> KeyModel::fittedNarrower(double frequency, double sampleRate, bool hd,
                                                int maxLag)
{
    ToneOnset onset(sampleRate);
    onset.follow(frequency);
    return fittedNarrower(onset, hd, maxLag);
}

std::pair<double, int> KeyModel::fittedNarrower(ToneOnset& onset, bool hd, int maxLag)
{
    if (hd)
    {
        // HD keeps its width whatever the lag, so maxLag has no say here.
        return {8.0, onset.lag(8.0)};
    }
    double narrower = narrowerAt(onset.frequency(), false);
    int lag = onset.lag(narrower);
    // Gives up sharpness in steps of 0.25 until the lag fits. At 4 the search ends even if the lag
    // is still above maxLag, so a caller must not take the limit as met.
    while (narrower > 4.0 && lag > maxLag)
    {
        narrower -= 0.25;
        if (!(narrower > 4.0))
        {
            narrower = 4.0;
        }
        lag = onset.lag(narrower);
    }
    return {narrower, lag};
}

int KeyModel::toneLag(double frequency, double sampleRate, double narrower)
{
    ToneOnset onset(sampleRate);
    onset.follow(frequency);
    return onset.lag(narrower);
}

int KeyModel::ToneOnset::lag(double narrower)
{
    if (count <= 0)
    {
        return 0;
    }
    // The list is keyed by narrower alone, so its lags hold only for the tone and rate they were
    // found with.
    for (const auto& [tried, known] : knownLags)
    {
        if (tried == narrower)
        {
            return known;
        }
    }
    const double pole = poleOf(toneFrequency, rate, narrower);
    const int onsetCos = onsetIn(0, pole);
    const int onsetSin = onsetIn(1, pole);
    // The mean over two starting phases, as the onset depends on where in its cycle the tone
    // begins.
    const int result = (onsetCos + onsetSin) / 2;
    knownLags.emplace_back(narrower, result);
    return result;
}

int KeyModel::ToneOnset::onsetIn(std::size_t start, double pole)
{
    Derived& d = derived[start];
    // stageGain squared twice, times the tracker's level, as toneLag reads it.
    const auto readingAt = [&d, pole](int i)
    {
        const auto at = static_cast<std::size_t>(i);
        const double g =
            (1.0 - pole) / hypotenuse(1.0 - pole * d.offsetCos[at], pole * d.offsetSin[at]);
        const double v = g * g;
        return d.levels[at] * v * v;
    };

    // The settled level comes from the last settleCount samples, so the tail is derived before the
    // head. This needs count to be at least settleCount.
    if (!d.tail)
    {
        derive(start, count - settleCount, count);
        d.tail = true;
    }
    double settled = 0.0;
    for (int i = count - settleCount; i < count; ++i)
    {
        settled += readingAt(i);
    }
    settled /= settleCount;

    // Onsets come early: the head is derived only as far as a search has looked.
    constexpr int step = 256;
    for (int i = 0; i < count; ++i)
    {
        // head outlives the call: a later search with another pole reuses what is derived and
        // extends it only on passing that point, since the derived samples do not depend on the
        // pole.
        if (i == d.head)
        {
            d.head = std::min(count, i + step);
            derive(start, i, d.head);
        }
        if (readingAt(i) >= 0.1 * settled)
        {
            return i;
        }
    }
    return count;
}

int KeyModel::ringLength(double seconds, double sampleRate)
{
    const int length = static_cast<int>(std::lround(seconds * sampleRate));
    // Any result below 3, zero and negatives included, becomes 2.
    return length < 3 ? 2 : length;
}

} // namespace brisoll::vantrel
