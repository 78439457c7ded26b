#include "engine/BellChain.h"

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

#if defined(__GNUC__) && defined(__x86_64__)
// Four lanes to a vector: with AVX2 one instruction, otherwise two of the pairs; either way
// lane for lane the pairs' arithmetic.
using Quad = double __attribute__((vector_size(32)));

/** sum += a[0..3] · b[0..3], lane by lane. (By reference: a wide vector passed by value
    would change the calling convention between the clones.) */
[[gnu::always_inline]] inline void addProducts(Quad& sum, const double* a, const double* b) noexcept
{
    Quad x;
    Quad y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    sum += x * y;
}

[[gnu::always_inline]] inline PairedDouble lowPair(const Quad& q) noexcept
{
    return PairedDouble{q[0], q[1]};
}

[[gnu::always_inline]] inline PairedDouble highPair(const Quad& q) noexcept
{
    return PairedDouble{q[2], q[3]};
}

/** Sums of a[k][j] * b[k][j] over n entries for K rows side by side, each with eight partial
    sums (two pairs to a vector of four) so that the additions overlap; the rows run together
    only so that one's additions fill the other's waits, each row's arithmetic is its own. */
template <std::size_t K>
[[gnu::always_inline]] inline std::array<double, K>
dots(const std::array<const double*, K>& a, const std::array<const double*, K>& b, std::size_t n)
{
    std::array<Quad, K> first;  // partial sums 0 and 1
    std::array<Quad, K> second; // partial sums 2 and 3
    for (std::size_t k = 0; k < K; ++k)
        first[k] = second[k] = Quad{0.0, 0.0, 0.0, 0.0};
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8)
        for (std::size_t k = 0; k < K; ++k)
        {
            addProducts(first[k], a[k] + j, b[k] + j);
            addProducts(second[k], a[k] + j + 4, b[k] + j + 4);
        }
    std::array<double, K> sums;
    for (std::size_t k = 0; k < K; ++k)
    {
        PairedDouble s0 = lowPair(first[k]);
        for (std::size_t t = j; t + 2 <= n; t += 2)
            s0 += loadPair(a[k] + t) * loadPair(b[k] + t);
        const PairedDouble s =
            (s0 + highPair(first[k])) + (lowPair(second[k]) + highPair(second[k]));
        sums[k] = s[0] + s[1];
        for (std::size_t t = j + (n - j) / 2 * 2; t < n; ++t)
            sums[k] += a[k][t] * b[k][t];
    }
    return sums;
}

/** Sums of a[k][j] * b[k][j] + c[k][j] * d[k][j] over n entries for K rows side by side. */
template <std::size_t K>
[[gnu::always_inline]] inline std::array<double, K>
dotPairs(const std::array<const double*, K>& a, const std::array<const double*, K>& b,
         const std::array<const double*, K>& c, const std::array<const double*, K>& d,
         std::size_t n)
{
    std::array<Quad, K> products; // partial sums 0 and 2
    std::array<Quad, K> squares;  // partial sums 1 and 3
    for (std::size_t k = 0; k < K; ++k)
        products[k] = squares[k] = Quad{0.0, 0.0, 0.0, 0.0};
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4)
        for (std::size_t k = 0; k < K; ++k)
        {
            addProducts(products[k], a[k] + j, b[k] + j);
            addProducts(squares[k], c[k] + j, d[k] + j);
        }
    std::array<double, K> sums;
    for (std::size_t k = 0; k < K; ++k)
    {
        const PairedDouble s = (lowPair(products[k]) + lowPair(squares[k])) +
                               (highPair(products[k]) + highPair(squares[k]));
        sums[k] = s[0] + s[1];
        for (std::size_t t = j; t < n; ++t)
            sums[k] += a[k][t] * b[k][t] + c[k][t] * d[k][t];
    }
    return sums;
}
#define VANTREL_BAND_CLONES __attribute__((target_clones("avx2", "default")))
#else
/** Sums of a[k][j] * b[k][j] over n entries for K rows side by side, each with eight partial
    sums so that the additions overlap; rows run together only so that one's additions fill
    the other's waits, each row's arithmetic is its own. */
template <std::size_t K>
[[gnu::always_inline]] inline std::array<double, K>
dots(const std::array<const double*, K>& a, const std::array<const double*, K>& b, std::size_t n)
{
    std::array<PairedDouble, K> s0;
    std::array<PairedDouble, K> s1;
    std::array<PairedDouble, K> s2;
    std::array<PairedDouble, K> s3;
    for (std::size_t k = 0; k < K; ++k)
        s0[k] = s1[k] = s2[k] = s3[k] = bothLanes(0.0);
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8)
        for (std::size_t k = 0; k < K; ++k)
        {
            s0[k] += loadPair(a[k] + j) * loadPair(b[k] + j);
            s1[k] += loadPair(a[k] + j + 2) * loadPair(b[k] + j + 2);
            s2[k] += loadPair(a[k] + j + 4) * loadPair(b[k] + j + 4);
            s3[k] += loadPair(a[k] + j + 6) * loadPair(b[k] + j + 6);
        }
    for (; j + 2 <= n; j += 2)
        for (std::size_t k = 0; k < K; ++k)
            s0[k] += loadPair(a[k] + j) * loadPair(b[k] + j);
    std::array<double, K> sums;
    for (std::size_t k = 0; k < K; ++k)
    {
        const PairedDouble s = (s0[k] + s1[k]) + (s2[k] + s3[k]);
        sums[k] = s[0] + s[1];
        for (std::size_t t = j; t < n; ++t)
            sums[k] += a[k][t] * b[k][t];
    }
    return sums;
}

/** Sums of a[k][j] * b[k][j] + c[k][j] * d[k][j] over n entries for K rows side by side. */
template <std::size_t K>
[[gnu::always_inline]] inline std::array<double, K>
dotPairs(const std::array<const double*, K>& a, const std::array<const double*, K>& b,
         const std::array<const double*, K>& c, const std::array<const double*, K>& d,
         std::size_t n)
{
    std::array<PairedDouble, K> s0;
    std::array<PairedDouble, K> s1;
    std::array<PairedDouble, K> s2;
    std::array<PairedDouble, K> s3;
    for (std::size_t k = 0; k < K; ++k)
        s0[k] = s1[k] = s2[k] = s3[k] = bothLanes(0.0);
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4)
        for (std::size_t k = 0; k < K; ++k)
        {
            s0[k] += loadPair(a[k] + j) * loadPair(b[k] + j);
            s1[k] += loadPair(c[k] + j) * loadPair(d[k] + j);
            s2[k] += loadPair(a[k] + j + 2) * loadPair(b[k] + j + 2);
            s3[k] += loadPair(c[k] + j + 2) * loadPair(d[k] + j + 2);
        }
    std::array<double, K> sums;
    for (std::size_t k = 0; k < K; ++k)
    {
        const PairedDouble s = (s0[k] + s1[k]) + (s2[k] + s3[k]);
        sums[k] = s[0] + s[1];
        for (std::size_t t = j; t < n; ++t)
            sums[k] += a[k][t] * b[k][t] + c[k][t] * d[k][t];
    }
    return sums;
}

#define VANTREL_BAND_CLONES
#endif

/** The columns of row i of an m-by-m band matrix that reach `reach` on either side. */
struct BandWindow
{
    std::size_t first;
    std::size_t length;
};

BandWindow bandWindow(std::size_t i, std::size_t reach, std::size_t m)
{
    const std::size_t first = i > reach ? i - reach : 0;
    return {first, std::min(m - 1, i + reach) - first + 1};
}

/** Whether rows i and i + 1 of an m-row band of `reach` have windows of one length, so
    that they can be summed side by side. */
inline bool pairable(std::size_t i, std::size_t reach, std::size_t m)
{
    return i + 1 < m && bandWindow(i, reach, m).length == bandWindow(i + 1, reach, m).length;
}

/** Row i of an m-row band stored `width` to a row with `rowReach` entries before the
    diagonal, from the first column of its window of `reach`. */
inline const double* bandRow(const double* rows, std::size_t width, std::size_t rowReach,
                             std::size_t reach, std::size_t m, std::size_t i)
{
    return rows + i * width + rowReach + bandWindow(i, reach, m).first - i;
}

/** K rows of bandProducts from row i. (A template, not a lambda: a lambda would not be built
    for its caller's instruction set.) */
template <std::size_t K>
[[gnu::always_inline]] inline void
productsOfRows(const double* rows, std::size_t width, std::size_t rowReach, std::size_t reach,
               std::size_t m, const double* x, double* out, std::size_t i)
{
    std::array<const double*, K> row;
    std::array<const double*, K> from;
    for (std::size_t r = 0; r < K; ++r)
    {
        row[r] = bandRow(rows, width, rowReach, reach, m, i + r);
        from[r] = x + bandWindow(i + r, reach, m).first;
    }
    const auto sums = dots<K>(row, from, bandWindow(i, reach, m).length);
    for (std::size_t r = 0; r < K; ++r)
        out[i + r] = sums[r];
}

/** out[i] = Σ row i · x over each row's window of `reach`: the band products of setOrder's
    first pass and of its correction. */
VANTREL_BAND_CLONES void bandProducts(const double* rows, std::size_t width, std::size_t rowReach,
                                      std::size_t reach, std::size_t m, const double* x,
                                      double* out)
{
    for (std::size_t i = 0; i < m;)
    {
        if (pairable(i, reach, m))
        {
            productsOfRows<2>(rows, width, rowReach, reach, m, x, out, i);
            i += 2;
        }
        else
        {
            productsOfRows<1>(rows, width, rowReach, reach, m, x, out, i);
            ++i;
        }
    }
}

/** K rows of bandProductPairs from row i. */
template <std::size_t K>
[[gnu::always_inline]] inline void
productPairsOfRows(const double* linear, const double* square, std::size_t reach, std::size_t m,
                   const double* xLinear, const double* xSquare, double* out, std::size_t i)
{
    const std::size_t width = 2 * reach + 1;
    std::array<const double*, K> linearRow;
    std::array<const double*, K> squareRow;
    std::array<const double*, K> fromLinear;
    std::array<const double*, K> fromSquare;
    for (std::size_t r = 0; r < K; ++r)
    {
        const std::size_t first = bandWindow(i + r, reach, m).first;
        linearRow[r] = bandRow(linear, width, reach, reach, m, i + r);
        squareRow[r] = bandRow(square, width, reach, reach, m, i + r);
        fromLinear[r] = xLinear + first;
        fromSquare[r] = xSquare + first;
    }
    const auto sums =
        dotPairs<K>(linearRow, fromLinear, squareRow, fromSquare, bandWindow(i, reach, m).length);
    for (std::size_t r = 0; r < K; ++r)
        out[i + r] = sums[r];
}

/** out[i] = Σ linear row i · xLinear + square row i · xSquare over each row's window. */
VANTREL_BAND_CLONES void bandProductPairs(const double* linear, const double* square,
                                          std::size_t reach, std::size_t m, const double* xLinear,
                                          const double* xSquare, double* out)
{
    for (std::size_t i = 0; i < m;)
    {
        if (pairable(i, reach, m))
        {
            productPairsOfRows<2>(linear, square, reach, m, xLinear, xSquare, out, i);
            i += 2;
        }
        else
        {
            productPairsOfRows<1>(linear, square, reach, m, xLinear, xSquare, out, i);
            ++i;
        }
    }
}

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
        tangents[j] = std::tan(std::numbers::pi * frequencies[j] / rate);
        qualities[j] = 1.0 / (2.0 * std::sinh(spread * omegas[j] / std::sin(omegas[j])));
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
            excessLinear[at] = (sumX * s4 - sumXX * s3) / det;
            excessSquare[at] = (sumXX * s2 - sumX * s3) / det;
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
                inverseRows[i * inverseWidth + (j + rr - i)] = interaction[i * m + j];
        }
    }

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
    amplitudes.assign(m, 1.0);
    moving.assign(m, 0);
    for (auto& values : nextTargets)
        values.assign(m, 0.0);
    for (auto& values : increments)
        values.assign(m, 0.0);
    shapeLinear.assign(m, 0.0);
    shapeSquare.assign(m, 0.0);
    excess.assign(m, 0.0);
    sums.assign(m, 0.0);
    wanted.assign(m, 0.0);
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
}

namespace
{

/** Bell by bell, the coefficient targets of a bell at its gain's amplitude and the per-sample
    increments of the ramp to them from `from`, as setOrder defines them. Plain loops that the
    compiler runs as vectors (four bells to one with AVX2): each value is still the one IEEE
    operation of the bell-by-bell form. */
__attribute__((target_clones("avx2", "default"))) void
rampTargets(std::size_t m, double stepCount, const double* __restrict qualities,
            const double* __restrict tangents, const double* __restrict amplitudes,
            std::array<const double*, 4> from, std::array<double*, 4> to,
            std::array<double*, 4> steps) noexcept
{
    const double* __restrict fromA1 = from[0];
    const double* __restrict fromA2 = from[1];
    const double* __restrict fromA3 = from[2];
    const double* __restrict fromM1 = from[3];
    double* __restrict toA1 = to[0];
    double* __restrict toA2 = to[1];
    double* __restrict toA3 = to[2];
    double* __restrict toM1 = to[3];
    double* __restrict da1 = steps[0];
    double* __restrict da2 = steps[1];
    double* __restrict da3 = steps[2];
    double* __restrict dm1 = steps[3];
    for (std::size_t i = 0; i < m; ++i)
    {
        const double amplitude = amplitudes[i];
        const double k = 1.0 / (qualities[i] * amplitude);
        const double tangent = tangents[i];
        const double a1 = 1.0 / (1.0 + tangent * (tangent + k));
        const double a2 = tangent * a1;
        const double a3 = tangent * a2;
        const double m1 = (amplitude * amplitude - 1.0) * k;
        toA1[i] = a1;
        toA2[i] = a2;
        toA3[i] = a3;
        toM1[i] = m1;
        da1[i] = (a1 - fromA1[i]) / stepCount;
        da2[i] = (a2 - fromA2[i]) / stepCount;
        da3[i] = (a3 - fromA3[i]) / stepCount;
        dm1[i] = (m1 - fromM1[i]) / stepCount;
    }
}

} // namespace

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
        resting[lane] = true;
        return;
    }
    // A ramp needs at least one sample; fewer would divide by zero.
    const int rampSteps = std::max(steps, 1);

    for (std::size_t j = 0; j < m; ++j)
        wanted[j] = j < n ? cuts[j] : cuts[n - 1];

    const auto rr = static_cast<std::size_t>(reach);
    const std::size_t inverseWidth = 2 * rr + 1;
    bandProducts(inverseRows.data(), inverseWidth, rr, rr, m, wanted.data(), firstGains.data());
    for (std::size_t i = 0; i < m; ++i)
        firstGains[i] = -firstGains[i];

    if (allZero)
    {
        std::fill(correction.begin(), correction.end(), 0.0);
    }
    else
    {
        for (std::size_t j = 0; j < m; ++j)
        {
            const double u = firstGains[j] + correction[j];
            shapeLinear[j] = u * (u + 6.0);
            shapeSquare[j] = u * (u + 6.0) * (u + 6.0);
        }
        bandProductPairs(excessLinear.data(), excessSquare.data(),
                         static_cast<std::size_t>(fitReach), m, shapeLinear.data(),
                         shapeSquare.data(), excess.data());
        bandProducts(inverseRows.data(), inverseWidth, rr,
                     static_cast<std::size_t>(correctionReach), m, excess.data(), sums.data());
        for (std::size_t i = 0; i < m; ++i)
        {
            const double old = correction[i];
            correction[i] = std::clamp(old + 0.7 * (-sums[i] - old), -24.0, 24.0);
        }
    }

    std::vector<double>& targetA1s = targetA1[lane];
    std::vector<double>& targetA2s = targetA2[lane];
    std::vector<double>& targetA3s = targetA3[lane];
    std::vector<double>& targetM1s = targetM1[lane];
    std::vector<double>& gainsNow = lastGains[lane];
    const auto stepCount = static_cast<double>(rampSteps);
    bool busy = false;
    // Each ramp starts from the last one's targets. The bells whose gain moves get their
    // exponentials here, one by one; their targets and increments, which take six divisions a
    // bell, are computed for every bell at once, four to a vector, and kept only where moving.
    for (std::size_t i = 0; i < m; ++i)
    {
        Bell& bell = bells[i];
        bell.a1[lane] = targetA1s[i];
        bell.a2[lane] = targetA2s[i];
        bell.a3[lane] = targetA3s[i];
        bell.m1[lane] = targetM1s[i];

        double g = firstGains[i] + correction[i];
        if (std::abs(g) < 0.001)
            g = 0.0;
        moving[i] = g != gainsNow[i];
        if (!moving[i])
        {
            // Same gain as the last ramp's goal: the targets stand, nothing moves.
            bell.da1[lane] = bell.da2[lane] = bell.da3[lane] = bell.dm1[lane] = 0.0;
            bell.ratio[lane] = 1.0;
            busy = busy || g != 0.0;
            continue;
        }
        bell.ratio[lane] = std::exp((g - gainsNow[i]) * lnTenOver40 / stepCount);
        gainsNow[i] = g;
        amplitudes[i] = std::exp(g * lnTenOver40);
    }
    rampTargets(
        m, stepCount, qualities.data(), tangents.data(), amplitudes.data(),
        {targetA1s.data(), targetA2s.data(), targetA3s.data(), targetM1s.data()},
        {nextTargets[0].data(), nextTargets[1].data(), nextTargets[2].data(),
         nextTargets[3].data()},
        {increments[0].data(), increments[1].data(), increments[2].data(), increments[3].data()});
    for (std::size_t i = 0; i < m; ++i)
    {
        if (!moving[i])
            continue;
        Bell& bell = bells[i];
        targetA1s[i] = nextTargets[0][i];
        targetA2s[i] = nextTargets[1][i];
        targetA3s[i] = nextTargets[2][i];
        targetM1s[i] = nextTargets[3][i];
        const double da1 = increments[0][i];
        const double da2 = increments[1][i];
        const double da3 = increments[2][i];
        const double dm1 = increments[3][i];
        bell.da1[lane] = da1;
        bell.da2[lane] = da2;
        bell.da3[lane] = da3;
        bell.dm1[lane] = dm1;
        // The n-th sample of the ramp then runs at current + (n - 0.5) increments.
        bell.a1[lane] -= 0.5 * da1;
        bell.a2[lane] -= 0.5 * da2;
        bell.a3[lane] -= 0.5 * da3;
        bell.m1[lane] -= 0.5 * dm1;
        busy = busy || gainsNow[i] != 0.0 || dm1 != 0.0;
    }
    resting[lane] = !busy;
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
    for (auto* lanes : {&targetA1, &targetA2, &targetA3, &targetM1, &lastGains, &corrections})
        std::copy((*lanes)[0].begin(), (*lanes)[0].end(), (*lanes)[1].begin());
    resting[1] = resting[0];
}

} // namespace brisoll::vantrel
