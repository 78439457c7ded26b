#include "keymodel/KeyModel.h"
#include "keymodel/ToneOnset.h"

#include "numeric/PairedDouble.h"
#include "numeric/SectionTimes.h"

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

/** Mean phase advance per sample of a sum of turns; 0 for a sum of no size. */
inline double phaseAdvance(double re, double im)
{
    return nonZeroMagnitude(re, im) ? std::atan2(im, re) : 0.0;
}

double runLowPass(KeyModel::Tone::LowPass& s, double x)
{
    const double y = s.b0 * x + s.s1;
    s.s1 = s.b1 * x - s.a1 * y + s.s2;
    s.s2 = s.b2 * x - s.a2 * y;
    return y;
}

/** One all-pass section's states, for both lanes of a pair: inputs and outputs one and two
    samples back. */
struct AllPassStates
{
    PairedDouble x1{}, x2{}, y1{}, y2{};
};

/** runTone's all-pass section for both lanes of a pair, shifting the states. */
inline PairedDouble runAllPass(PairedDouble c, AllPassStates& s, PairedDouble in)
{
    const PairedDouble out = c * (in + s.y2) - s.x2;
    s.x2 = s.x1;
    s.x1 = in;
    s.y2 = s.y1;
    s.y1 = out;
    return out;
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
    tone.waiting = 0;
    tone.phase = 0.0;
    tone.omega = 0.0;
    tone.lowPassed = 0.0;
}

void KeyModel::runTone(Tone& tone, const std::array<double, 10>& coefficients, double sample,
                       bool demodulate)
{
    VANTREL_SECTION(toneTrackers);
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
    tone.previous = {re, im};
    if (!demodulate)
    {
        settle(tone);
        tone.omega = phaseAdvance(tone.turnSum.real(), tone.turnSum.imag());
        return;
    }

    if (tone.waiting == Tone::waitingCapacity)
    {
        settle(tone);
    }
    tone.waitingTurnRe[tone.waiting] = tone.turnSum.real();
    tone.waitingTurnIm[tone.waiting] = tone.turnSum.imag();
    tone.waitingRe[tone.waiting] = re;
    tone.waitingIm[tone.waiting] = im;
    tone.waitingPower[tone.waiting] = power;
    ++tone.waiting;
}

void KeyModel::settle(Tone& tone)
{
    // Demodulate by the tracked frequency: a steady tone sums coherently.
    for (std::size_t i = 0; i < tone.waiting; ++i)
    {
        const double re = tone.waitingRe[i];
        const double im = tone.waitingIm[i];
        const double power = tone.waitingPower[i];
        tone.omega = phaseAdvance(tone.waitingTurnRe[i], tone.waitingTurnIm[i]);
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
    }
    tone.waiting = 0;
}

double KeyModel::level(const Tone& tone, int levelLength)
{
    return std::sqrt(std::max(tone.powerSum, 0.0) / levelLength);
}

double KeyModel::frequency(Tone& tone, double sampleRate)
{
    settle(tone);
    const double hz = sampleRate * tone.omega / twoPi;
    return std::min(std::max(hz, 1.0), 0.45 * sampleRate);
}

double KeyModel::share(Tone& tone, int shareLength)
{
    settle(tone);
    const double coherent =
        squaredMagnitude(tone.demodulatedSum.real(), tone.demodulatedSum.imag());
    return std::min(1.0, coherent / std::max(tone.longPowerSum * shareLength, 1e-300));
}

KeyModel::ToneOnset::ToneOnset(double sampleRate)
    : rate(sampleRate)
    , levelLength(ringLength(0.002, sampleRate))
    , count(static_cast<int>(0.3 * sampleRate))
    // At absurdly low rates the settling span would hold no sample: use at least one.
    , settleCount(std::clamp(static_cast<int>(0.05 * sampleRate), 1, std::max(count, 1)))
    , coefficients(analyticPairFor<10>(sampleRate, 25.0))
{
    Tone design;
    setUp(design, sampleRate, levelLength, ringLength(0.005, sampleRate));
    section1 = design.section1;
    section2 = design.section2;
}

void KeyModel::ToneOnset::makeInputs(double frequency)
{
    const auto samples = static_cast<std::size_t>(std::max(count, 0));
    std::swap(inputs, lastInputs);
    inputs.resize(samples);

    // At twice the last frequency, sample i has exactly the angle of the last one's sample 2i:
    // doubling is exact in every product and quotient of the angle.
    std::size_t reused = 0;
    if (lastInputs.size() == samples && toneFrequency > 0.0 && frequency == 2.0 * toneFrequency)
    {
        reused = (samples + 1) / 2;
        for (std::size_t i = 0; i < reused; ++i)
        {
            inputs[i] = lastInputs[2 * i];
        }
    }
    // The angles first, so that the divisions are not held up behind the calls.
    for (std::size_t i = reused; i < samples; ++i)
    {
        inputs[i][0] = twoPi * frequency * static_cast<int>(i) / rate;
    }
    for (std::size_t i = reused; i < samples; ++i)
    {
        const double angle = inputs[i][0];
        inputs[i] = PairedDouble{std::cos(angle), std::sin(angle)};
    }
}

void KeyModel::ToneOnset::follow(double frequency)
{
    makeInputs(frequency);
    toneFrequency = frequency;
    knownLags.clear();
    const auto samples = static_cast<std::size_t>(std::max(count, 0));
    powerSums.resize(samples);
    turnSumsRe.resize(samples);
    turnSumsIm.resize(samples);
    for (Derived& d : derived)
    {
        d.levels.resize(samples);
        d.offsetCos.resize(samples);
        d.offsetSin.resize(samples);
        d.head = 0;
        d.tail = false;
    }

    // runTone's arithmetic up to the sums of turns and powers, for two trackers side by side in
    // the two lanes of a vector pair: lane 0 hears the cosine start and lane 1 the sine start
    // of toneLag. The demodulation is left out (nothing here reads it) and the tracked
    // frequency is derived on demand. The filter stages run in a few passes over a block of
    // samples with their states in registers, so that their short recurrences, not the whole
    // chain, set the pace; every sample still meets the same operations in the same order.
    const PairedDouble zero = bothLanes(0.0);
    PairedDouble low11 = zero, low12 = zero, low21 = zero, low22 = zero;
    std::array<AllPassStates, 10> passes{};
    std::array<PairedDouble, 10> c{};
    for (std::size_t k = 0; k < 10; ++k)
    {
        c[k] = bothLanes(coefficients[k]);
    }
    PairedDouble delayedB = zero, previousRe = zero, previousIm = zero;
    PairedDouble turnSumRe = zero, turnSumIm = zero, powerSum = zero;
    const auto ringSize = static_cast<std::size_t>(std::max(levelLength, 1));
    std::vector<PairedDouble> turnRingRe(ringSize, zero);
    std::vector<PairedDouble> turnRingIm(ringSize, zero);
    std::vector<PairedDouble> powerRing(ringSize, zero);
    std::size_t ti = 0;

    constexpr std::size_t block = 256;
    std::array<PairedDouble, block> pathA{};
    std::array<PairedDouble, block> pathB{};
    for (std::size_t from = 0; from < samples; from += block)
    {
        const std::size_t n = std::min(block, samples - from);

        // The low-pass and the first two sections of each path, then the other three.
        {
            const Tone::LowPass& f = section1;
            const Tone::LowPass& g = section2;
            PairedDouble s1 = low11, s2 = low12, t1 = low21, t2 = low22;
            AllPassStates p0 = passes[0], p1 = passes[1], p2 = passes[2], p3 = passes[3];
            for (std::size_t j = 0; j < n; ++j)
            {
                const PairedDouble x = inputs[from + j];
                const PairedDouble y = f.b0 * x + s1;
                s1 = f.b1 * x - f.a1 * y + s2;
                s2 = f.b2 * x - f.a2 * y;
                const PairedDouble d = g.b0 * y + t1;
                t1 = g.b1 * y - g.a1 * d + t2;
                t2 = g.b2 * y - g.a2 * d;
                pathA[j] = runAllPass(c[2], p2, runAllPass(c[0], p0, d));
                pathB[j] = runAllPass(c[3], p3, runAllPass(c[1], p1, d));
            }
            low11 = s1;
            low12 = s2;
            low21 = t1;
            low22 = t2;
            passes[0] = p0;
            passes[1] = p1;
            passes[2] = p2;
            passes[3] = p3;
        }
        {
            AllPassStates p4 = passes[4], p5 = passes[5], p6 = passes[6], p7 = passes[7];
            AllPassStates p8 = passes[8], p9 = passes[9];
            for (std::size_t j = 0; j < n; ++j)
            {
                pathA[j] =
                    runAllPass(c[8], p8, runAllPass(c[6], p6, runAllPass(c[4], p4, pathA[j])));
                pathB[j] =
                    runAllPass(c[9], p9, runAllPass(c[7], p7, runAllPass(c[5], p5, pathB[j])));
            }
            passes[4] = p4;
            passes[5] = p5;
            passes[6] = p6;
            passes[7] = p7;
            passes[8] = p8;
            passes[9] = p9;
        }

        for (std::size_t j = 0; j < n; ++j)
        {
            const PairedDouble re = pathA[j];
            const PairedDouble im = delayedB;
            delayedB = pathB[j];

            const PairedDouble turnRe = re * previousRe + im * previousIm;
            const PairedDouble turnIm = im * previousRe - re * previousIm;
            turnSumRe += turnRe - turnRingRe[ti];
            turnSumIm += turnIm - turnRingIm[ti];
            turnRingRe[ti] = turnRe;
            turnRingIm[ti] = turnIm;
            // A finite sum of squares means neither part is infinite: squaredMagnitude agrees.
            PairedDouble power = re * re + im * im;
            if (!(power[0] <= std::numeric_limits<double>::max()) ||
                !(power[1] <= std::numeric_limits<double>::max()))
            {
                for (std::size_t lane = 0; lane < 2; ++lane)
                {
                    power[lane] = squaredMagnitude(re[lane], im[lane]);
                }
            }
            powerSum += power - powerRing[ti];
            powerRing[ti] = power;
            previousRe = re;
            previousIm = im;
            if (++ti == ringSize)
            {
                ti = 0;
            }

            powerSums[from + j] = powerSum;
            turnSumsRe[from + j] = turnSumRe;
            turnSumsIm[from + j] = turnSumIm;
        }
    }
}

void KeyModel::ToneOnset::derive(std::size_t start, int from, int to)
{
    Derived& d = derived[start];
    for (int i = from; i < to; ++i)
    {
        const auto at = static_cast<std::size_t>(i);
        // runTone's phase advance and frequency()'s clamp, for the sums recorded at sample i.
        const double omega = phaseAdvance(turnSumsRe[at][start], turnSumsIm[at][start]);
        const double tracked = std::min(std::max(rate * omega / twoPi, 1.0), 0.45 * rate);
        const double theta = twoPi * (toneFrequency - tracked) / rate;
        d.offsetCos[at] = std::cos(theta);
        d.offsetSin[at] = std::sin(theta);
        d.levels[at] = std::sqrt(std::max(powerSums[at][start], 0.0) / levelLength);
    }
}

} // namespace brisoll::vantrel
