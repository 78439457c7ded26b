#include "keymodel/KeyModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brisoll::vantrel
{

namespace
{

constexpr double twoPi = 6.283185307179586476925;

/** re² + im², taken as +infinity when either part is infinite (even beside a NaN). */
double squaredMagnitude(double re, double im)
{
    if (std::isinf(re) || std::isinf(im))
    {
        return std::numeric_limits<double>::infinity();
    }
    return re * re + im * im;
}

void designLowPass(KeyModel::Tone::LowPass& section, double w, double divisor)
{
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / divisor;
    const double norm = 1.0 + alpha;
    section.b0 = (1.0 - cosW) / 2.0 / norm;
    section.b1 = (1.0 - cosW) / norm;
    section.b2 = section.b0;
    section.a1 = -2.0 * cosW / norm;
    section.a2 = (1.0 - alpha) / norm;
}

/** One second-order all-pass section of the analytic pair; shifts its states. */
inline double allPass(KeyModel::Tone& tone, const std::array<double, 10>& c, std::size_t k,
                      double in)
{
    const double out = c[k] * (in + tone.y2[k]) - tone.x2[k];
    tone.x2[k] = tone.x1[k];
    tone.x1[k] = in;
    tone.y2[k] = tone.y1[k];
    tone.y1[k] = out;
    return out;
}

/** Whether hypot(re, im) > 0, without its cost: true for any infinity, false for a NaN. */
inline bool nonZeroMagnitude(double re, double im)
{
    if (std::isinf(re) || std::isinf(im))
    {
        return true;
    }
    return !std::isnan(re) && !std::isnan(im) && (re != 0.0 || im != 0.0);
}

double runLowPass(KeyModel::Tone::LowPass& s, double x)
{
    const double y = s.b0 * x + s.s1;
    s.s1 = s.b1 * x - s.a1 * y + s.s2;
    s.s2 = s.b2 * x - s.a2 * y;
    return y;
}

} // namespace

void KeyModel::setUp(Tone& tone, double sampleRate, int levelLength, int shareLength)
{
    // Fourth-order Butterworth at 600 Hz: the divisors are twice the two section Qs.
    const double w = 3769.9111843077517 / sampleRate;
    designLowPass(tone.section1, w, 1.082392200292394);
    designLowPass(tone.section2, w, 2.6131259297527527);

    const auto levels = static_cast<std::size_t>(std::max(levelLength, 1));
    const auto shares = static_cast<std::size_t>(std::max(shareLength, 1));
    tone.turns.assign(levels, {});
    tone.powers.assign(levels, 0.0);
    tone.demodulated.assign(shares, {});
    tone.longPowers.assign(shares, 0.0);
    clear(tone);
}

void KeyModel::clear(Tone& tone)
{
    tone.section1.s1 = tone.section1.s2 = 0.0;
    tone.section2.s1 = tone.section2.s2 = 0.0;
    tone.x1.fill(0.0);
    tone.x2.fill(0.0);
    tone.y1.fill(0.0);
    tone.y2.fill(0.0);
    tone.delayedB = 0.0;
    tone.previous = {};
    std::fill(tone.turns.begin(), tone.turns.end(), std::complex<double>{});
    std::fill(tone.demodulated.begin(), tone.demodulated.end(), std::complex<double>{});
    std::fill(tone.powers.begin(), tone.powers.end(), 0.0);
    std::fill(tone.longPowers.begin(), tone.longPowers.end(), 0.0);
    tone.turnIndex = 0;
    tone.demodulatedIndex = 0;
    tone.turnSum = {};
    tone.demodulatedSum = {};
    tone.powerSum = 0.0;
    tone.longPowerSum = 0.0;
    tone.phase = 0.0;
    tone.omega = 0.0;
    tone.lowPassed = 0.0;
}

void KeyModel::runTone(Tone& tone, const std::array<double, 10>& coefficients, double sample)
{
    const double d = runLowPass(tone.section2, runLowPass(tone.section1, sample));
    tone.lowPassed = d;

    // Path A runs the even sections, path B the odd ones, both fed with d.
    double a = d;
    double b = d;
    for (std::size_t k = 0; k < 10; k += 2)
    {
        a = allPass(tone, coefficients, k, a);
        b = allPass(tone, coefficients, k + 1, b);
    }
    const double re = a;
    const double im = tone.delayedB;
    tone.delayedB = b;

    // Mean phase advance per sample over the level window.
    const double pre = tone.previous.real();
    const double pim = tone.previous.imag();
    const std::complex<double> turn{re * pre + im * pim, im * pre - re * pim};
    const auto ti = static_cast<std::size_t>(tone.turnIndex);
    tone.turnSum += turn - tone.turns[ti];
    tone.turns[ti] = turn;
    const double power = squaredMagnitude(re, im);
    tone.powerSum += power - tone.powers[ti];
    tone.powers[ti] = power;
    if (++tone.turnIndex == static_cast<std::int64_t>(tone.turns.size()))
    {
        tone.turnIndex = 0;
    }
    tone.omega = nonZeroMagnitude(tone.turnSum.real(), tone.turnSum.imag())
                     ? std::atan2(tone.turnSum.imag(), tone.turnSum.real())
                     : 0.0;

    // Demodulate by the tracked frequency: a steady tone sums coherently.
    tone.phase += tone.omega;
    const double c = std::cos(tone.phase);
    const double s = std::sin(tone.phase);
    const std::complex<double> u{re * c + im * s, im * c - re * s};
    const auto di = static_cast<std::size_t>(tone.demodulatedIndex);
    tone.demodulatedSum += u - tone.demodulated[di];
    tone.demodulated[di] = u;
    tone.longPowerSum += power - tone.longPowers[di];
    tone.longPowers[di] = power;
    if (++tone.demodulatedIndex == static_cast<std::int64_t>(tone.demodulated.size()))
    {
        tone.demodulatedIndex = 0;
    }

    tone.previous = {re, im};
}

double KeyModel::level(const Tone& tone, int levelLength)
{
    return std::sqrt(std::max(tone.powerSum, 0.0) / levelLength);
}

double KeyModel::frequency(const Tone& tone, double sampleRate)
{
    const double hz = sampleRate * tone.omega / twoPi;
    return std::min(std::max(hz, 1.0), 0.45 * sampleRate);
}

double KeyModel::share(const Tone& tone, int shareLength)
{
    const double coherent =
        squaredMagnitude(tone.demodulatedSum.real(), tone.demodulatedSum.imag());
    return std::min(1.0, coherent / std::max(tone.longPowerSum * shareLength, 1e-300));
}

} // namespace brisoll::vantrel
