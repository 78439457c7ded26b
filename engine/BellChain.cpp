#include "engine/BellChain.h"

#include "numeric/CpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>

namespace brisoll::vantrel
{

namespace
{

constexpr double lnTenOver40 = 0.057564627324851146;
constexpr double probeGain = -6.0;
/** Unnormalised peaking filter: numerator b0..b2 and denominator a0..a2 (a1 equals b1). */
struct Peaking
{
    double b0, b1, b2, a0, a2;
};

Peaking peakingAt(double omega, double quality, double gainDb)
{
    const double amplitude = std::pow(10.0, gainDb / 40.0);
    const double alpha = std::sin(omega) / (2.0 * quality);
    return {1.0 + alpha * amplitude, -2.0 * std::cos(omega), 1.0 - alpha * amplitude,
            1.0 + alpha / amplitude, 1.0 - alpha / amplitude};
}

/** e^{-iω} and e^{-2iω} of one evaluation frequency. */
struct Point
{
    double cos1, sin1, cos2, sin2;
};

Point pointAt(double omega)
{
    return {std::cos(omega), std::sin(omega), std::cos(2.0 * omega), std::sin(2.0 * omega)};
}

double responseDb(const Peaking& p, const Point& z)
{
    const double nr = p.b0 + p.b1 * z.cos1 + p.b2 * z.cos2;
    const double ni = p.b1 * z.sin1 + p.b2 * z.sin2;
    const double dr = p.a0 + p.b1 * z.cos1 + p.a2 * z.cos2;
    const double di = p.b1 * z.sin1 + p.a2 * z.sin2;
    return 10.0 * std::log10((nr * nr + ni * ni) / (dr * dr + di * di));
}

/** Inverts the n x n row-major matrix in place by Gauss-Jordan elimination with partial
    pivoting (the upper row wins a tie). Returns false, leaving garbage, when it is singular. */
bool invertInPlace(std::vector<double>& a, std::size_t n)
{
    std::vector<std::size_t> swappedWith(n);
    for (std::size_t c = 0; c < n; ++c)
    {
        std::size_t pivot = c;
        double largest = std::abs(a[c * n + c]);
        for (std::size_t r = c + 1; r < n; ++r)
        {
            const double magnitude = std::abs(a[r * n + c]);
            if (magnitude > largest)
            {
                largest = magnitude;
                pivot = r;
            }
        }
        if (!(largest > 0.0) || !std::isfinite(largest))
            return false;
        swappedWith[c] = pivot;
        if (pivot != c)
            std::swap_ranges(a.begin() + static_cast<std::ptrdiff_t>(pivot * n),
                             a.begin() + static_cast<std::ptrdiff_t>((pivot + 1) * n),
                             a.begin() + static_cast<std::ptrdiff_t>(c * n));

        double* __restrict pivotRow = a.data() + c * n;
        const double reciprocal = 1.0 / pivotRow[c];
        pivotRow[c] = 1.0;
        for (std::size_t k = 0; k < n; ++k)
            pivotRow[k] *= reciprocal;

        for (std::size_t r = 0; r < n; ++r)
        {
            if (r == c)
                continue;
            double* __restrict row = a.data() + r * n;
            const double factor = row[c];
            if (factor == 0.0)
                continue;
            row[c] = 0.0;
            for (std::size_t k = 0; k < n; ++k)
                row[k] -= factor * pivotRow[k];
        }
    }
    // Row swaps of the input become column swaps of the inverse, undone last to first.
    for (std::size_t c = n; c-- > 0;)
    {
        if (swappedWith[c] == c)
            continue;
        for (std::size_t r = 0; r < n; ++r)
            std::swap(a[r * n + c], a[r * n + swappedWith[c]]);
    }
    return true;
}

/** Gains at which the shape of a bell is sampled for the quadratic fit. */
std::array<double, 48> fitGains()
{
    std::array<double, 48> gains{};
    for (std::size_t i = 0; i < 36; ++i)
        gains[i] = -54.0 + 1.5 * static_cast<double>(i);
    for (std::size_t i = 0; i < 12; ++i)
        gains[36 + i] = 0.75 + 1.5 * static_cast<double>(i);
    return gains;
}

/** The end of `dot` once its eight partial sums stand at entry j: the pairs left over go into
    the first, the partial sums together, then the entry left over. */
inline double finishDot(PairedDouble s0, PairedDouble s1, PairedDouble s2, PairedDouble s3,
                        const double* a, const double* b, std::size_t j, std::size_t n)
{
    for (; j + 2 <= n; j += 2)
        s0 += loadPair(a + j) * loadPair(b + j);
    const PairedDouble s = (s0 + s1) + (s2 + s3);
    double sum = s[0] + s[1];
    for (; j < n; ++j)
        sum += a[j] * b[j];
    return sum;
}

/** The end of `dotPair` once its partial sums stand at entry j (s0, s2: a·b; s1, s3: c·d). */
inline double finishDotPair(PairedDouble s0, PairedDouble s1, PairedDouble s2, PairedDouble s3,
                            const double* a, const double* b, const double* c, const double* d,
                            std::size_t j, std::size_t n)
{
    const PairedDouble s = (s0 + s1) + (s2 + s3);
    double sum = s[0] + s[1];
    for (; j < n; ++j)
        sum += a[j] * b[j] + c[j] * d[j];
    return sum;
}

#if defined(__GNUC__)
/** x[0 … 3] · y[0 … 3] added into `sums`. */
inline void addProducts(QuadDouble& sums, const double* x, const double* y)
{
    QuadDouble u;
    QuadDouble v;
    std::memcpy(&u, x, sizeof u);
    std::memcpy(&v, y, sizeof v);
    sums += u * v;
}

/** Sum of a[j] * b[j] over n entries, with eight partial sums so that the additions overlap:
    partial sum i takes the entries j with j mod 8 = i, four of them to a vector. Built for AVX2
    where the processor has it; both builds add the same products in the same order. */
VANTREL_CLONES_AVX2 double dot(const double* a, const double* b, std::size_t n)
{
    QuadDouble first{};  // entries 0 … 3 of every eight
    QuadDouble second{}; // entries 4 … 7
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8)
    {
        addProducts(first, a + j, b + j);
        addProducts(second, a + j + 4, b + j + 4);
    }
    return finishDot(lowHalf(first), highHalf(first), lowHalf(second), highHalf(second), a, b, j,
                     n);
}

/** Sum of a[j] * b[j] + c[j] * d[j] over n entries: the a·b products of every four entries in
    one vector, the c·d products in another. */
VANTREL_CLONES_AVX2 double dotPair(const double* a, const double* b, const double* c,
                                   const double* d, std::size_t n)
{
    QuadDouble ab{};
    QuadDouble cd{};
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4)
    {
        addProducts(ab, a + j, b + j);
        addProducts(cd, c + j, d + j);
    }
    return finishDotPair(lowHalf(ab), lowHalf(cd), highHalf(ab), highHalf(cd), a, b, c, d, j, n);
}

#else
/** Sum of a[j] * b[j] over n entries, with eight partial sums so that the additions overlap. */
double dot(const double* a, const double* b, std::size_t n)
{
    PairedDouble s0 = bothLanes(0.0), s1 = s0, s2 = s0, s3 = s0;
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8)
    {
        s0 += loadPair(a + j) * loadPair(b + j);
        s1 += loadPair(a + j + 2) * loadPair(b + j + 2);
        s2 += loadPair(a + j + 4) * loadPair(b + j + 4);
        s3 += loadPair(a + j + 6) * loadPair(b + j + 6);
    }
    return finishDot(s0, s1, s2, s3, a, b, j, n);
}

/** Sum of a[j] * b[j] + c[j] * d[j] over n entries. */
double dotPair(const double* a, const double* b, const double* c, const double* d, std::size_t n)
{
    PairedDouble s0 = bothLanes(0.0), s1 = s0, s2 = s0, s3 = s0;
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4)
    {
        s0 += loadPair(a + j) * loadPair(b + j);
        s1 += loadPair(c + j) * loadPair(d + j);
        s2 += loadPair(a + j + 2) * loadPair(b + j + 2);
        s3 += loadPair(c + j + 2) * loadPair(d + j + 2);
    }
    return finishDotPair(s0, s1, s2, s3, a, b, c, d, j, n);
}

#endif

} // namespace

void BellChain::design(double sampleRate, const std::vector<double>& bandFrequencies, double q,
                       int inverseReach, double topFrequency, int shapeReach,
                       int shapeCorrectionReach)
{
    rate = sampleRate;
    reach = std::max(inverseReach, 0);
    fitReach = std::max(shapeReach, 0);
    correctionReach = std::clamp(shapeCorrectionReach, 0, reach);
    bandCount = bandFrequencies.size();

    std::vector<double> frequencies = bandFrequencies;
    if (bandCount >= 2)
    {
        const double step = frequencies[bandCount - 1] / frequencies[bandCount - 2];
        for (double f = frequencies[bandCount - 1] * step;
             f <= topFrequency * 1.000000001 && f < 0.47 * rate; f *= step)
            frequencies.push_back(f);
    }
    const std::size_t m = frequencies.size();

    // Bandwidth in octaves, corrected for the bilinear transform's warping.
    const double spread = std::asinh(1.0 / (2.0 * q));
    std::vector<double> omegas(m);
    std::vector<Point> points(m);
    tangents.assign(m, 0.0);
    qualities.assign(m, 0.0);
    for (std::size_t j = 0; j < m; ++j)
    {
        omegas[j] = 2.0 * std::numbers::pi * frequencies[j] / rate;
        points[j] = pointAt(omegas[j]);
        tangents.set(j, std::tan(std::numbers::pi * frequencies[j] / rate));
        qualities.set(j, 1.0 / (2.0 * std::sinh(spread * omegas[j] / std::sin(omegas[j]))));
    }

    // Interaction: W[i][j] is bell j's response at bell i's centre per dB of gain, at -6 dB.
    std::vector<double> interaction(m * m);
    for (std::size_t j = 0; j < m; ++j)
    {
        const Peaking probe = peakingAt(omegas[j], qualities[j], probeGain);
        for (std::size_t i = 0; i < m; ++i)
            interaction[i * m + j] = responseDb(probe, points[i]) / probeGain;
    }

    // Shape model: how a neighbour's response per dB drifts away from W as its gain moves.
    const std::size_t fitWidth = 2 * static_cast<std::size_t>(fitReach) + 1;
    excessLinear.assign(m * fitWidth, 0.0);
    excessSquare.assign(m * fitWidth, 0.0);
    const std::array<double, 48> gains = fitGains();
    double s2 = 0.0, s3 = 0.0, s4 = 0.0;
    for (const double g : gains)
    {
        const double x = g + 6.0;
        s2 += x * x;
        s3 += x * x * x;
        s4 += x * x * x * x;
    }
    const double det = s2 * s4 - s3 * s3;
    const auto fr = static_cast<std::size_t>(fitReach);
    std::vector<double> t1(fitWidth), t2(fitWidth), probed(fitWidth);
    for (std::size_t j = 0; j < m; ++j)
    {
        const std::size_t first = j > fr ? j - fr : 0;
        const std::size_t last = std::min(m - 1, j + fr);
        std::fill(t1.begin(), t1.end(), 0.0);
        std::fill(t2.begin(), t2.end(), 0.0);
        for (std::size_t i = first; i <= last; ++i)
            probed[i + fr - j] = interaction[i * m + j];
        for (const double g : gains)
        {
            const Peaking bell = peakingAt(omegas[j], qualities[j], g);
            const double x = g + 6.0;
            for (std::size_t i = first; i <= last; ++i)
            {
                if (i == j)
                    continue;
                const double r = responseDb(bell, points[i]) / g - probed[i + fr - j];
                t1[i + fr - j] += r * x;
                t2[i + fr - j] += r * x * x;
            }
        }
        for (std::size_t i = first; i <= last; ++i)
        {
            if (i == j)
                continue;
            // Row i, neighbour j sits at offset j - i + fitReach.
            const std::size_t at = i * fitWidth + (j + fr - i);
            const double sumX = t1[i + fr - j];
            const double sumXX = t2[i + fr - j];
            excessLinear.set(at, (sumX * s4 - sumXX * s3) / det);
            excessSquare.set(at, (sumXX * s2 - sumX * s3) / det);
        }
    }

    // Only a band of the inverse is kept; a singular interaction leaves the chain inert.
    const std::size_t inverseWidth = 2 * static_cast<std::size_t>(reach) + 1;
    const auto rr = static_cast<std::size_t>(reach);
    inverseRows.assign(m * inverseWidth, 0.0);
    if (invertInPlace(interaction, m))
    {
        for (std::size_t i = 0; i < m; ++i)
        {
            const std::size_t first = i > rr ? i - rr : 0;
            const std::size_t last = std::min(m - 1, i + rr);
            for (std::size_t j = first; j <= last; ++j)
                inverseRows.set(i * inverseWidth + (j + rr - i), interaction[i * m + j]);
        }
    }

    designResponse(q);

    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        corrections[lane].assign(m, 0.0);
        targetA1[lane].assign(m, 0.0);
        targetA2[lane].assign(m, 0.0);
        targetA3[lane].assign(m, 0.0);
        targetM1[lane].assign(m, 0.0);
        lastGains[lane].assign(m, 0.0);
    }
    firstGains.assign(m, 0.0);
    shapeLinear.assign(m, 0.0);
    shapeSquare.assign(m, 0.0);
    excess.assign(m, 0.0);
    wanted.assign(m, 0.0);
    askedBefore.assign(m + 1, 0);
    bells.assign(m, Bell{});
    reset();
}

void BellChain::reset()
{
    for (std::size_t i = 0; i < bells.size(); ++i)
    {
        // The same expressions as an order of 0 dB, so that both give identical bits.
        const double amplitude = 1.0;
        const double k = 1.0 / (qualities[i] * amplitude);
        const double tangent = tangents[i];
        const double a1 = 1.0 / (1.0 + tangent * (tangent + k));
        const double a2 = tangent * a1;
        const double a3 = tangent * a2;
        const double m1 = (amplitude * amplitude - 1.0) * k;
        Bell& bell = bells[i];
        bell.a1 = bothLanes(a1);
        bell.a2 = bothLanes(a2);
        bell.a3 = bothLanes(a3);
        bell.m1 = bothLanes(m1);
        bell.da1 = bell.da2 = bell.da3 = bell.dm1 = bothLanes(0.0);
        bell.ic1 = bell.ic2 = bothLanes(0.0);
        bell.ratio = bothLanes(1.0);
        for (std::size_t lane = 0; lane < 2; ++lane)
        {
            targetA1[lane][i] = a1;
            targetA2[lane][i] = a2;
            targetA3[lane][i] = a3;
            targetM1[lane][i] = m1;
            lastGains[lane][i] = 0.0;
            corrections[lane][i] = 0.0;
        }
    }
    resting = {true, true};
    for (std::size_t lane = 0; lane < 2; ++lane)
        forgetResponse(lane);
}

void BellChain::clearStates()
{
    for (Bell& bell : bells)
        bell.ic1 = bell.ic2 = bothLanes(0.0);
}

void BellChain::setOrder(std::size_t lane, const double* cuts, int steps)
{
    if (lane > 1)
        return;
    const std::size_t m = bells.size();
    const std::size_t n = bandCount;
    bool allZero = true;
    for (std::size_t k = 0; k < n; ++k)
        allZero = allZero && cuts[k] == 0.0;
    std::vector<double>& correction = corrections[lane];
    if (m == 0 || (resting[lane] && allZero))
    {
        std::fill(correction.begin(), correction.end(), 0.0);
        forgetResponse(lane);
        resting[lane] = true;
        return;
    }
    // A ramp needs at least one sample; fewer would divide by zero.
    const int rampSteps = std::max(steps, 1);

    for (std::size_t j = 0; j < m; ++j)
        wanted[j] = j < n ? cuts[j] : cuts[n - 1];

    // A product over zero cuts only is +0 to the bit (its sums start at +0 and the rows are
    // finite), so the bells with nothing asked around them skip it.
    for (std::size_t j = 0; j < m; ++j)
        askedBefore[j + 1] = askedBefore[j] + (wanted[j] != 0.0 ? 1 : 0);
    const auto rr = static_cast<std::size_t>(reach);
    const std::size_t inverseWidth = 2 * rr + 1;
    for (std::size_t i = 0; i < m; ++i)
    {
        const std::size_t first = i > rr ? i - rr : 0;
        const std::size_t last = std::min(m - 1, i + rr);
        const double* row = inverseRows.data() + i * inverseWidth + rr - i;
        firstGains[i] = askedBefore[last + 1] == askedBefore[first]
                            ? -0.0
                            : -dot(row + first, wanted.data() + first, last - first + 1);
    }

    double deepest = 0.0;
    for (std::size_t j = 0; j < m; ++j)
        deepest = std::max(deepest, wanted[j]);
    if (allZero)
    {
        std::fill(correction.begin(), correction.end(), 0.0);
        forgetResponse(lane);
    }
    else if (deepest > modelledDepth)
    {
        // Deeper than the shape model holds, the real response alone steers the correction:
        // two corrections of the same miss, one from the model and one from the response, would
        // each take it back and together overshoot it.
        if (!responseDriven[lane])
            steppedBack[lane] = true; // the first step has no earlier miss to be held to
        handingOver[lane] = false;
        steerByResponse(lane);
        responseDriven[lane] = true;
    }
    else
    {
        for (std::size_t j = 0; j < m; ++j)
        {
            const double u = firstGains[j] + correction[j];
            shapeLinear[j] = u * (u + 6.0);
            shapeSquare[j] = u * (u + 6.0) * (u + 6.0);
        }
        const auto fr = static_cast<std::size_t>(fitReach);
        const std::size_t fitWidth = 2 * fr + 1;
        for (std::size_t i = 0; i < m; ++i)
        {
            const std::size_t first = i > fr ? i - fr : 0;
            const std::size_t last = std::min(m - 1, i + fr);
            const double* linear = excessLinear.data() + i * fitWidth + fr - i;
            const double* square = excessSquare.data() + i * fitWidth + fr - i;
            excess[i] = dotPair(linear + first, shapeLinear.data() + first, square + first,
                                shapeSquare.data() + first, last - first + 1);
        }
        if (responseDriven[lane] || handingOver[lane])
            handOver(lane);
        else
        {
            for (std::size_t i = 0; i < m; ++i)
            {
                const double sum = nearInverseTimes(i, excess);
                const double old = correction[i];
                correction[i] =
                    std::clamp(old + 0.7 * (-sum - old), -correctionLimit, correctionLimit);
            }
        }
    }

    std::vector<double>& targetA1s = targetA1[lane];
    std::vector<double>& targetA2s = targetA2[lane];
    std::vector<double>& targetA3s = targetA3[lane];
    std::vector<double>& targetM1s = targetM1[lane];
    std::vector<double>& gainsNow = lastGains[lane];
    const auto stepCount = static_cast<double>(rampSteps);
    // Dividing by a power of two is multiplying by its reciprocal, exactly (both round the same
    // exact value once): a chunk's 64 steps then cost no division.
    const bool powerOfTwo = (rampSteps & (rampSteps - 1)) == 0;
    const double perStep = 1.0 / stepCount;
    const auto stepOf = [&](double span) { return powerOfTwo ? span * perStep : span / stepCount; };
    bool busy = false;
    for (std::size_t i = 0; i < m; ++i)
    {
        Bell& bell = bells[i];
        bell.a1[lane] = targetA1s[i];
        bell.a2[lane] = targetA2s[i];
        bell.a3[lane] = targetA3s[i];
        bell.m1[lane] = targetM1s[i];

        const double g = appliedGain(firstGains[i] + correction[i]);
        if (g == gainsNow[i])
        {
            // Same gain as the last ramp's goal: the targets stand, nothing moves.
            bell.da1[lane] = bell.da2[lane] = bell.da3[lane] = bell.dm1[lane] = 0.0;
            bell.ratio[lane] = 1.0;
            busy = busy || g != 0.0;
            continue;
        }
        // The states follow the gain at the bell's centre; a larger jump than `scaledJump` in
        // one ramp scales them by that much only, since jumps back and forth, each carried into
        // the states in full, pump the bells above into growth.
        const double jump = std::clamp(g - gainsNow[i], -scaledJump, scaledJump);
        bell.ratio[lane] = std::exp(stepOf(jump * lnTenOver40));
        gainsNow[i] = g;

        const double amplitude = std::exp(g * lnTenOver40);
        const double k = 1.0 / (qualities[i] * amplitude);
        const double tangent = tangents[i];
        targetA1s[i] = 1.0 / (1.0 + tangent * (tangent + k));
        targetA2s[i] = tangent * targetA1s[i];
        targetA3s[i] = tangent * targetA2s[i];
        targetM1s[i] = (amplitude * amplitude - 1.0) * k;

        const double da1 = stepOf(targetA1s[i] - bell.a1[lane]);
        const double da2 = stepOf(targetA2s[i] - bell.a2[lane]);
        const double da3 = stepOf(targetA3s[i] - bell.a3[lane]);
        const double dm1 = stepOf(targetM1s[i] - bell.m1[lane]);
        bell.da1[lane] = da1;
        bell.da2[lane] = da2;
        bell.da3[lane] = da3;
        bell.dm1[lane] = dm1;
        // The n-th sample of the ramp then runs at current + (n - 0.5) increments.
        bell.a1[lane] -= 0.5 * da1;
        bell.a2[lane] -= 0.5 * da2;
        bell.a3[lane] -= 0.5 * da3;
        bell.m1[lane] -= 0.5 * dm1;
        busy = busy || g != 0.0 || dm1 != 0.0;
    }
    resting[lane] = !busy;
}

void BellChain::handOver(std::size_t lane)
{
    // The model's own correction would differ from the one the real response left by as much
    // as the model misses (up to 0.1 dB at 12 dB), taken over in a few orders: a kink in every
    // bell's gain, heard as sidebands at the chunk rate. Instead the difference is kept as an
    // offset to the model's correction that dies away over some 30 orders.
    std::vector<double>& correction = corrections[lane];
    std::vector<double>& offset = handovers[lane];
    const bool starting = responseDriven[lane];
    responseDriven[lane] = false;
    double largest = 0.0;
    for (std::size_t i = 0; i < bells.size(); ++i)
    {
        const double modelled = -nearInverseTimes(i, excess);
        const double old = correction[i];
        offset[i] = starting ? old - modelled : handoverDecay * offset[i];
        largest = std::max(largest, std::abs(offset[i]));
        correction[i] =
            std::clamp(old + 0.7 * (modelled + offset[i] - old), -correctionLimit, correctionLimit);
    }
    handingOver[lane] = largest > 1e-6;
}

void BellChain::forgetResponse(std::size_t lane)
{
    // The accepted correction is not read again before the first step stores a new one.
    responseDriven[lane] = false;
    handingOver[lane] = false;
    acceptedMisses[lane] = 0.0;
    responseSteps[lane] = largestResponseStep;
    steppedBack[lane] = true;
}

double BellChain::nearInverseTimes(std::size_t i, const std::vector<double>& values) const
{
    const std::size_t m = bells.size();
    const auto rr = static_cast<std::size_t>(reach);
    const auto cr = static_cast<std::size_t>(correctionReach);
    const std::size_t first = i > cr ? i - cr : 0;
    const std::size_t last = std::min(m - 1, i + cr);
    const double* row = inverseRows.data() + i * (2 * rr + 1) + rr - i;
    return dot(row + first, values.data() + first, last - first + 1);
}

void BellChain::copyOrder()
{
    for (Bell& bell : bells)
    {
        bell.a1[1] = bell.a1[0];
        bell.a2[1] = bell.a2[0];
        bell.a3[1] = bell.a3[0];
        bell.m1[1] = bell.m1[0];
        bell.da1[1] = bell.da1[0];
        bell.da2[1] = bell.da2[0];
        bell.da3[1] = bell.da3[0];
        bell.dm1[1] = bell.dm1[0];
        bell.ratio[1] = bell.ratio[0];
    }
    responseDriven[1] = responseDriven[0];
    handingOver[1] = handingOver[0];
    acceptedMisses[1] = acceptedMisses[0];
    responseSteps[1] = responseSteps[0];
    steppedBack[1] = steppedBack[0];
    for (auto* lanes : {&targetA1, &targetA2, &targetA3, &targetM1, &lastGains, &corrections,
                        &acceptedCorrections, &steeredCuts, &handovers})
        std::copy((*lanes)[0].begin(), (*lanes)[0].end(), (*lanes)[1].begin());
    resting[1] = resting[0];
}

} // namespace brisoll::vantrel
