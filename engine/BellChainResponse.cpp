// The chain's real response at every bell centre, and the correction it steers for cuts deeper
// than the shape model holds: the bells' exact responses to the gains an order would get.

#include "engine/BellChain.h"

#include "numeric/CpuDispatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace brisoll::vantrel
{

namespace
{

constexpr double tenOverLnTen = 4.3429448190325182;

/** A bell's spread at another bell's centre: with r the ratio of their tangents and Q the bell's
    digital quality, (r / Q)² / (1 − r²)², which its squared magnitude there is made of. */
inline double spreadAt(double tangentHere, double tangentOfBell, double qualityOfBell) noexcept
{
    const double ratio = tangentHere / tangentOfBell;
    const double off = 1.0 - ratio * ratio;
    const double over = ratio / qualityOfBell;
    return over * over / (off * off);
}
constexpr double probeGain = -6.0;
/** Per term m of the far skirts' series: m, and C(m+1, 3), its share in the square. */
constexpr std::array<double, BellChain::farTerms> farOrders{1.0, 2.0, 3.0, 4.0, 5.0};
constexpr std::array<double, BellChain::farTerms> farSquares{0.0, 1.0, 4.0, 10.0, 20.0};
/** The share of its miss a step takes back at least, however often steps were taken back. */
constexpr double smallestStep = BellChain::largestResponseStep / 1024.0;
/** Gains, dB either way, beyond which a bell's skirt is summed exactly at every centre, in
    logarithms: further out the products of the near sum could overflow, and the far skirts'
    series no longer holds once s / P or P s is not small. */
constexpr double extremeGain = 30.0;
/** How far, dB, the real response at a centre may miss its cut before a step takes it back. */
constexpr double responseTolerance = 0.05;
/** How far, dB, the largest miss may grow from one order to the next before the step that led
    to it is taken back. */
constexpr double missSlack = 0.01;
constexpr double lnTenOver40 = 0.057564627324851146;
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
VANTREL_CLONES_AVX2 void multiplyResponses(double* __restrict above, double* __restrict below,
                                           const double* powers, const double* inversePowers,
                                           const double* spreads, std::size_t stride,
                                           std::size_t row, std::size_t middle,
                                           std::size_t firstOffset, std::size_t lastOffset)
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
            exactSpreads.set((j + er - i) * rows + i,
                             spreadAt(tangents[i], tangents[j], qualities[j]));
        }
    }

    // Far skirts: with x = ln K, a bell's spread at another centre is 1 / (4 Q² sinh² Δx) =
    // Σ_m m·e^{-2m|Δx|} / Q², so every term's sum over the bells runs as a recursion.
    farSteps.assign(farTerms * m, 0.0);
    farSpans.assign(farTerms * m, 0.0);
    spreadScales.assign(m, 0.0);
    for (std::size_t j = 0; j < m; ++j)
    {
        spreadScales.set(j, 1.0 / (qualities[j] * qualities[j]));
        for (std::size_t t = 0; t < farTerms; ++t)
        {
            const double twiceM = 2.0 * static_cast<double>(t + 1);
            if (j > 0)
                farSteps.set(j * farTerms + t, std::pow(tangents[j - 1] / tangents[j], twiceM));
            if (j + er + 1 < m)
                farSpans.set(j * farTerms + t,
                             std::pow(tangents[j] / tangents[j + er + 1], twiceM));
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
            wideSpreads.set((j - wideFrom) * m + i,
                            spreadAt(tangents[i], tangents[j], qualities[j]));
        }
    }

    // A bell's real response moves by (Ps / (1 + Ps) + s / (s + P)) / 2 dB per dB of its gain at
    // a centre where its spread is s; summed for a bell in the middle of the chain, against the
    // same sum at -6 dB, the gain the interaction is probed at.
    widenings.assign(static_cast<std::size_t>(gainCeiling - gainFloor) + 1, 1.0);
    if (m >= 2)
    {
        const std::size_t j = m / 2;
        const auto movedBy = [&](double gain)
        {
            const double p = std::pow(10.0, gain / 20.0);
            double sum = 1.0;
            for (std::size_t i = 0; i < m; ++i)
            {
                if (i == j)
                    continue;
                const double s = spreadAt(tangents[i], tangents[j], qualities[j]);
                sum += 0.5 * (p * s / (1.0 + p * s) + s / (s + p));
            }
            return sum;
        };
        const double probed = movedBy(probeGain);
        for (std::size_t g = 0; g < widenings.size(); ++g)
            widenings.set(g, movedBy(gainFloor + static_cast<double>(g)) / probed);
    }
    powerGains.assign(rows + 2 * er, 1.0);
    inversePowerGains.assign(rows + 2 * er, 1.0);
    misses.assign(m, 0.0);
    extremeBells.assign(m, 0);
    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        acceptedCorrections[lane].assign(m, 0.0);
        steeredCuts[lane].assign(m, 0.0);
        handovers[lane].assign(m, 0.0);
    }
    aboveProducts.assign(rows, 1.0);
    belowProducts.assign(rows, 1.0);
}

void BellChain::steerByResponse(std::size_t lane)
{
    const std::size_t m = bells.size();
    const auto er = static_cast<std::size_t>(exactReach);
    std::vector<double>& correction = corrections[lane];
    // The gains as the bells would get them; a gain too small to apply answers 1.
    double* powersHere = powerGains.data() + er;
    double* inverseHere = inversePowerGains.data() + er;
    // The shape model is not stepped alongside: its scratch holds the gains tried.
    std::vector<double>& tried = excess;
    // Only the bells with a gain answer anything but 1: the offsets that reach none of them
    // from a block of centres are left out, and so are blocks that reach none at all.
    std::size_t lowest = m;
    std::size_t highest = 0;
    std::size_t extremes = 0;
    for (std::size_t j = 0; j < m; ++j)
    {
        const double g = appliedGain(firstGains[j] + correction[j]);
        tried[j] = g;
        if (g == 0.0 || std::abs(g) > extremeGain)
        {
            powersHere[j] = inverseHere[j] = 1.0;
            if (g != 0.0)
                extremeBells[extremes++] = static_cast<std::uint32_t>(j);
            continue;
        }
        const double amplitude = std::exp(g * lnTenOver40);
        powersHere[j] = amplitude * amplitude;
        inverseHere[j] = 1.0 / powersHere[j];
        lowest = std::min(lowest, j);
        highest = j;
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
        multiplyResponses(aboveProducts.data() + row, belowProducts.data() + row, powerGains.data(),
                          inversePowerGains.data(), exactSpreads.data(), rows, row, er, firstOffset,
                          lastOffset);
    }
    // The skirts beyond: ln((1 + P s) / (1 + s / P)) ≈ s (P − 1/P) − s² (P² − 1/P²) / 2, with
    // s = Σ m t^m / Q² and s² = Σ C(m+1, 3) t^m / Q⁴ for t = e^{-2|Δx|}; each term m carries
    // its sum from bell to bell, upwards and downwards, all terms side by side.
    std::fill(farSums.begin(), farSums.end(), 0.0);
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
    for (std::size_t e = 0; e < extremes; ++e)
    {
        const std::size_t j = extremeBells[e];
        const double amplitude = std::exp(tried[j] * lnTenOver40);
        const double p = amplitude * amplitude;
        for (std::size_t i = 0; i < m; ++i)
        {
            if (i == j)
                continue;
            const double spread = spreadAt(tangents[i], tangents[j], qualities[j]);
            farSums[i] += std::log1p(p * spread) - std::log1p(spread / p);
        }
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < m; ++i)
    {
        const double ratio = aboveProducts[i] / belowProducts[i];
        const double near = ratio == 1.0 ? 0.0 : 10.0 * std::log10(ratio);
        const double miss = tried[i] + near + tenOverLnTen * farSums[i] + wanted[i];
        worst = std::max(worst, std::abs(miss));
        // Within the tolerance a miss is left alone, so that the bells far from any cut,
        // missed by a trace of the skirts, keep their 0 dB and stay still.
        misses[i] = miss - std::clamp(miss, -responseTolerance, responseTolerance);
    }
    std::vector<double>& accepted = acceptedCorrections[lane];
    std::vector<double>& before = steeredCuts[lane];
    double moved = 0.0;
    for (std::size_t i = 0; i < m; ++i)
        moved = std::max(moved, std::abs(wanted[i] - before[i]));
    std::copy(wanted.begin(), wanted.end(), before.begin());
    if (!steppedBack[lane] && !(worst <= acceptedMisses[lane] + moved + missSlack))
    {
        // The last step made the miss worse than the order's move explains: its gain on some
        // part of the miss was too high. Back to the correction before it, and a smaller step.
        std::copy(accepted.begin(), accepted.end(), correction.begin());
        responseSteps[lane] = std::max(0.5 * responseSteps[lane], smallestStep);
        steppedBack[lane] = true;
        return;
    }
    std::copy(correction.begin(), correction.end(), accepted.begin());
    acceptedMisses[lane] = worst;
    steppedBack[lane] = false;
    const double step = responseSteps[lane];
    responseSteps[lane] = std::min(2.0 * step, largestResponseStep);
    // A bell whose skirt moves w times as much as at -6 dB has its step divided by w / 2: the
    // smooth part of its miss is then taken back at most 1.4 times over, short of the twice
    // that would grow it, and the narrow part, which it moves hardly more than at -6 dB, is
    // not slowed further than that.
    const std::size_t top = widenings.size() - 1;
    for (std::size_t i = 0; i < m; ++i)
    {
        const double at = std::clamp(tried[i] - gainFloor, 0.0, static_cast<double>(top));
        const auto below = std::min(static_cast<std::size_t>(at), top - 1);
        const double t = at - static_cast<double>(below);
        const double widening = widenings[below] + t * (widenings[below + 1] - widenings[below]);
        const double divisor = std::max(1.0, 0.5 * widening);
        correction[i] = std::clamp(correction[i] - step * nearInverseTimes(i, misses) / divisor,
                                   -correctionLimit, correctionLimit);
    }
}
std::size_t BellChain::designBytes() const
{
    std::size_t values = 0;
    for (const DesignTable* table :
         {&excessLinear, &excessSquare, &tangents, &qualities, &inverseRows, &exactSpreads,
          &farSteps, &farSpans, &wideSpreads, &spreadScales, &widenings})
        values += table->size();
    return values * sizeof(double);
}

} // namespace brisoll::vantrel
