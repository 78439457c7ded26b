// The chain's real response at every bell centre and the residual correction it drives: where
// the shape model's solve misses a cut by more than the tolerance, the gains are corrected from
// the bells' exact responses.

#include "engine/BellChain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace brisoll::vantrel
{

namespace
{

constexpr double tenOverLnTen = 4.3429448190325182;
/** Per term m of the far skirts' series: m, and C(m+1, 3), its share in the square. */
constexpr std::array<double, BellChain::farTerms> farOrders{1.0, 2.0, 3.0, 4.0, 5.0};
constexpr std::array<double, BellChain::farTerms> farSquares{0.0, 1.0, 4.0, 10.0, 20.0};
/** Share of the residual beyond the tolerance that one order takes back, and the largest
    residual correction of a bell, dB. */
constexpr double residualStep = 0.7;
constexpr double residualLimit = 24.0;
/** Bells on either side whose real response each centre sums exactly: 2 octaves in Normal,
    one in HD. Beyond them a bell's skirt is small enough for the first two terms of its
    logarithm's series, summed over every bell of the chain by recursions. */
constexpr std::int32_t exactReachBells[2] = {24, 36};

#if defined(__GNUC__)
/** Centres whose real responses one call sums: sixteen, as four four-wide vectors of each
    product, keep enough independent multiplications in flight to hide their latency. */
constexpr std::size_t responseRows = 16;

/** Products over the offsets from `firstOffset` up to `lastOffset` (the middle one, a bell's
    own, left out) of each neighbour's real response at the `responseRows` centres from `row`
    on: above[k] of 1 + P·s, below[k] of 1 + s / P, with P the neighbour's power gain and s
    its spread there (`stride` apart from one offset to the next). Elementwise in a fixed
    order, so that every build gives the same bits. */
__attribute__((target_clones("avx2", "default"))) void
multiplyResponses(double* __restrict above, double* __restrict below, const double* powers,
                  const double* inversePowers, const double* spreads, std::size_t stride,
                  std::size_t row, std::size_t middle, std::size_t firstOffset,
                  std::size_t lastOffset)
{
    double a[responseRows];
    double b[responseRows];
    for (std::size_t k = 0; k < responseRows; ++k)
        a[k] = b[k] = 1.0;
    for (std::size_t d = firstOffset; d <= lastOffset; ++d)
    {
        if (d == middle)
            continue;
        const double* p = powers + row + d;
        const double* q = inversePowers + row + d;
        const double* s = spreads + d * stride + row;
        for (std::size_t k = 0; k < responseRows; ++k)
        {
            a[k] *= 1.0 + p[k] * s[k];
            b[k] *= 1.0 + q[k] * s[k];
        }
    }
    for (std::size_t k = 0; k < responseRows; ++k)
    {
        above[k] = a[k];
        below[k] = b[k];
    }
}
#else
constexpr std::size_t responseRows = 16;

/** Products of each neighbour's real response at `responseRows` centres from `row` on. */
void multiplyResponses(double* above, double* below, const double* powers,
                       const double* inversePowers, const double* spreads, std::size_t stride,
                       std::size_t row, std::size_t middle, std::size_t firstOffset,
                       std::size_t lastOffset)
{
    for (std::size_t k = 0; k < responseRows; ++k)
        above[k] = below[k] = 1.0;
    for (std::size_t d = firstOffset; d <= lastOffset; ++d)
    {
        if (d == middle)
            continue;
        for (std::size_t k = 0; k < responseRows; ++k)
        {
            const std::size_t i = row + k;
            above[k] *= 1.0 + powers[i + d] * spreads[d * stride + i];
            below[k] *= 1.0 + inversePowers[i + d] * spreads[d * stride + i];
        }
    }
}
#endif

} // namespace

void BellChain::designResponse(double q)
{
    const std::size_t m = tangents.size();
    // The bells' real responses at the centres around each, exact for the bilinear transform
    // the filters are built on; stored by offset, so that one offset's values for every centre
    // lie side by side.
    exactReach = m == 0 ? 0
                        : std::min<std::int32_t>(exactReachBells[q > 14.4 ? 1 : 0],
                                                 static_cast<std::int32_t>(m) - 1);
    const auto er = static_cast<std::size_t>(exactReach);
    // Rows up to a whole block of centres, so that the last block reads only zeros past M.
    const std::size_t rows = (m + responseRows - 1) / responseRows * responseRows;
    exactSpreads.assign((2 * er + 1) * rows, 0.0);
    for (std::size_t i = 0; i < m; ++i)
    {
        const std::size_t first = i > er ? i - er : 0;
        const std::size_t last = std::min(m - 1, i + er);
        for (std::size_t j = first; j <= last; ++j)
        {
            if (j == i)
                continue;
            const double ratio = tangents[i] / tangents[j];
            const double off = 1.0 - ratio * ratio;
            const double over = ratio / qualities[j];
            exactSpreads[(j + er - i) * rows + i] = over * over / (off * off);
        }
    }

    // Far skirts: with x = ln K, a bell's spread at another centre is 1 / (4 Q² sinh² Δx) =
    // Σ_m m·e^{-2m|Δx|} / Q², so every term's sum over the bells runs as a recursion.
    farSteps.assign(farTerms * m, 0.0);
    farSpans.assign(farTerms * m, 0.0);
    spreadScales.assign(m, 0.0);
    for (std::size_t j = 0; j < m; ++j)
    {
        spreadScales[j] = 1.0 / (qualities[j] * qualities[j]);
        for (std::size_t t = 0; t < farTerms; ++t)
        {
            const double twiceM = 2.0 * static_cast<double>(t + 1);
            if (j > 0)
                farSteps[j * farTerms + t] = std::pow(tangents[j - 1] / tangents[j], twiceM);
            if (j + er + 1 < m)
                farSpans[j * farTerms + t] = std::pow(tangents[j] / tangents[j + er + 1], twiceM);
        }
    }
    farWeights.assign(farTerms * m, 0.0);
    farSums.assign(m, 0.0);
    wideFrom = m;
    while (wideFrom > 0 && qualities[wideFrom - 1] < 0.5 * q)
        --wideFrom;
    wideSpreads.assign((m - wideFrom) * m, 0.0);
    for (std::size_t j = wideFrom; j < m; ++j)
    {
        for (std::size_t i = 0; i < m; ++i)
        {
            if ((i > j ? i - j : j - i) <= er)
                continue;
            const double ratio = tangents[i] / tangents[j];
            const double off = 1.0 - ratio * ratio;
            const double over = ratio / qualities[j];
            wideSpreads[(j - wideFrom) * m + i] = over * over / (off * off);
        }
    }

    const std::size_t laneLength = rows + 2 * er;
    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        residualCorrections[lane].assign(m, 0.0);
        powerGains[lane].assign(laneLength, 1.0);
        inversePowerGains[lane].assign(laneLength, 1.0);
    }
    residuals.assign(m, 0.0);
    aboveProducts.assign(rows, 1.0);
    belowProducts.assign(rows, 1.0);
}

void BellChain::correctResidual(std::size_t lane)
{
    const std::size_t m = bells.size();
    const auto er = static_cast<std::size_t>(exactReach);
    const std::vector<double>& applied = lastGains[lane];
    // Only the bells with a gain answer anything but 1: the offsets that reach none of them
    // from a block of centres are left out, and so are blocks that reach none at all.
    std::size_t lowest = m;
    std::size_t highest = 0;
    for (std::size_t j = 0; j < m; ++j)
    {
        if (applied[j] != 0.0)
        {
            lowest = std::min(lowest, j);
            highest = j;
        }
    }
    const std::size_t rows = (m + responseRows - 1) / responseRows * responseRows;
    for (std::size_t row = 0; row < rows; row += responseRows)
    {
        // Offset d reaches the bells row + d - er ... row + responseRows - 1 + d - er.
        const std::size_t firstOffset =
            lowest + er > row + responseRows - 1 ? lowest + er - (row + responseRows - 1) : 0;
        const std::size_t lastOffset =
            std::min(2 * er, highest + er >= row ? highest + er - row : 0);
        if (lowest == m || highest + er < row || firstOffset > 2 * er)
        {
            std::fill_n(aboveProducts.data() + row, responseRows, 1.0);
            std::fill_n(belowProducts.data() + row, responseRows, 1.0);
            continue;
        }
        multiplyResponses(aboveProducts.data() + row, belowProducts.data() + row,
                          powerGains[lane].data(), inversePowerGains[lane].data(),
                          exactSpreads.data(), rows, row, er, firstOffset, lastOffset);
    }
    // The skirts beyond: ln((1 + P s) / (1 + s / P)) ≈ s (P − 1/P) − s² (P² − 1/P²) / 2, with
    // s = Σ m t^m / Q² and s² = Σ C(m+1, 3) t^m / Q⁴ for t = e^{-2|Δx|}; each term m carries
    // its sum from bell to bell, upwards and downwards, all terms side by side.
    std::fill(farSums.begin(), farSums.end(), 0.0);
    const double* powersHere = powerGains[lane].data() + er;
    const double* inverseHere = inversePowerGains[lane].data() + er;
    if (lowest < m)
    {
        for (std::size_t j = 0; j < m; ++j)
        {
            const double p = powersHere[j];
            const double q = inverseHere[j];
            const double first = j < wideFrom ? spreadScales[j] * (p - q) : 0.0;
            const double second =
                j < wideFrom ? 0.5 * spreadScales[j] * spreadScales[j] * (p * p - q * q) : 0.0;
            for (std::size_t t = 0; t < farTerms; ++t)
                farWeights[j * farTerms + t] = farOrders[t] * first - farSquares[t] * second;
        }
        std::array<double, farTerms> carried{};
        for (std::size_t j = 0; j + er + 1 < m; ++j)
        {
            double sum = 0.0;
            for (std::size_t t = 0; t < farTerms; ++t)
            {
                carried[t] = farSteps[j * farTerms + t] * carried[t] + farWeights[j * farTerms + t];
                sum += farSpans[j * farTerms + t] * carried[t];
            }
            farSums[j + er + 1] += sum;
        }
        carried.fill(0.0);
        for (std::size_t j = m; j-- > er + 1;)
        {
            const std::size_t next = std::min(j + 1, m - 1);
            double sum = 0.0;
            for (std::size_t t = 0; t < farTerms; ++t)
            {
                carried[t] =
                    farSteps[next * farTerms + t] * carried[t] + farWeights[j * farTerms + t];
                sum += farSpans[(j - er - 1) * farTerms + t] * carried[t];
            }
            farSums[j - er - 1] += sum;
        }
    }
    for (std::size_t j = wideFrom; j < m && lowest < m; ++j)
    {
        if (powersHere[j] == 1.0)
            continue;
        const double* spread = wideSpreads.data() + (j - wideFrom) * m;
        for (std::size_t i = 0; i < m; ++i)
        {
            aboveProducts[i] *= 1.0 + powersHere[j] * spread[i];
            belowProducts[i] *= 1.0 + inverseHere[j] * spread[i];
        }
    }
    bool beyond = false;
    for (std::size_t i = 0; i < m; ++i)
    {
        const double ratio = aboveProducts[i] / belowProducts[i];
        const double near = ratio == 1.0 ? 0.0 : 10.0 * std::log10(ratio);
        const double response = applied[i] + near + tenOverLnTen * farSums[i];
        const double miss = response + wanted[i];
        residuals[i] = miss - std::clamp(miss, -residualTolerance, residualTolerance);
        beyond = beyond || residuals[i] != 0.0;
    }
    if (!beyond)
        return;
    std::vector<double>& residualCorrection = residualCorrections[lane];
    for (std::size_t i = 0; i < m; ++i)
    {
        const double step = nearInverseTimes(i, residuals);
        residualCorrection[i] =
            std::clamp(residualCorrection[i] - residualStep * step, -residualLimit, residualLimit);
    }
    residualsStanding[lane] = true;
}
} // namespace brisoll::vantrel
