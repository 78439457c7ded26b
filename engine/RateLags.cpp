#include "engine/RateLags.h"

#include "engine/BandPlan.h"
#include "engine/BandStage.h"
#include "engine/MainEngine.h"
#include "keymodel/ToneOnset.h"
#include "numeric/PairedDouble.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brisoll::vantrel
{

namespace
{

constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double keyModelTop = 600.0;

/** The first samples at which a band detector's rising follower reaches 0.1 for a unit input
    starting as a cosine (first) and as a sine (second), or `limit` where it never does. The two
    starts run side by side in the two lanes of a vector pair, with the operations of
    `MainEngine::analytic` and `detail::bandMagnitude` in the same order. */
std::array<long, 2> onsetsOf(const MainEngine::PreciseBand& band,
                             const std::array<double, 6>& coefficients, double omega, double rise,
                             long limit)
{
    const PairedDouble zero = bothLanes(0.0);
    std::array<PairedDouble, 6> c{}, x1{}, x2{}, y1{}, y2{};
    for (std::size_t k = 0; k < 6; ++k)
        c[k] = bothLanes(coefficients[k]);
    const auto allPass = [&](std::size_t k, PairedDouble u)
    {
        const PairedDouble y = c[k] * (u + y2[k]) - x2[k];
        x2[k] = x1[k];
        x1[k] = u;
        y2[k] = y1[k];
        y1[k] = y;
        return y;
    };
    PairedDouble delayedB = zero;
    std::array<PairedDouble, 4> stageRe{}, stageIm{};
    const PairedDouble g = bothLanes(band.gain);
    const PairedDouble pr = bothLanes(band.poleRe);
    const PairedDouble pi = bothLanes(band.poleIm);
    std::array<double, 2> levels{};
    std::array<long, 2> onsets{limit, limit};
    std::array<bool, 2> rising{true, true};
    for (long n = 0; n < limit && (rising[0] || rising[1]); ++n)
    {
        const double phase = omega * static_cast<double>(n);
        const PairedDouble x{std::cos(phase), std::sin(phase)};
        const PairedDouble a = allPass(4, allPass(2, allPass(0, x)));
        const PairedDouble b = allPass(5, allPass(3, allPass(1, x)));
        PairedDouble re = a;
        PairedDouble im = delayedB;
        delayedB = b;
        for (std::size_t j = 0; j < 4; ++j)
        {
            const PairedDouble nextRe = pr * stageRe[j] - pi * stageIm[j] + g * re;
            const PairedDouble nextIm = pi * stageRe[j] + pr * stageIm[j] + g * im;
            stageRe[j] = nextRe;
            stageIm[j] = nextIm;
            re = nextRe;
            im = nextIm;
        }
        const PairedDouble squared = re * re + im * im;
        for (std::size_t start = 0; start < 2; ++start)
        {
            if (!rising[start])
                continue;
            const double m = std::sqrt(squared[start]);
            double& level = levels[start];
            if (m > level)
                level += (m - level) * rise;
            if (level >= 0.1)
            {
                onsets[start] = n;
                rising[start] = false;
            }
        }
    }
    return onsets;
}

} // namespace

std::size_t keyModelBandsOf(const std::vector<double>& plan)
{
    std::size_t k = 0;
    while (k < plan.size() && plan[k] < keyModelTop)
        ++k;
    return k;
}

std::array<double, 6> MainEngine::analyticPairOf(double rate)
{
    return analyticPairFor<6>(rate, 25.0);
}

int MainEngine::preciseLag(double frequency, double rate, double narrowing)
{
    const double fc = std::min(frequency, 0.49 * rate);
    const double d = std::exp(-twoPi * detail::erb(fc) / (0.982 * narrowing) / rate);
    const double omega = twoPi * fc / rate;
    const PreciseBand band{1.0 - d, d * std::cos(omega), d * std::sin(omega)};
    const auto coefficients = analyticPairOf(rate);
    const double rise = 1.0 - std::exp(-1.0 / (0.001 * rate));
    const long limit = static_cast<long>(10.0 * rate);
    if (limit < 1)
        return 0;
    const auto [onsetCos, onsetSin] = onsetsOf(band, coefficients, omega, rise, limit);
    return static_cast<int>((onsetCos + onsetSin) / 2);
}

RateLags computeRateLags(double rate)
{
    const std::array<std::vector<double>, 2> plans{bandPlan(rate, false), bandPlan(rate, true)};
    RateLags tables;
    std::array<std::size_t, 2> lowBands{};
    for (std::size_t quality = 0; quality < 2; ++quality)
    {
        const auto& plan = plans[quality];
        const bool qualityHd = quality == 1;
        auto& lags = tables.preciseLags[quality];
        lags.resize(plan.size());
        for (std::size_t k = 0; k < plan.size(); ++k)
            lags[k] = MainEngine::preciseLag(plan[k], rate, qualityHd ? 2.0 : 1.0);

        auto& narrowers = tables.narrowers[quality];
        auto& keyLags = tables.keyLags[quality];
        narrowers.resize(plan.size());
        keyLags.resize(plan.size());
        lowBands[quality] = keyModelBandsOf(plan);
        for (std::size_t k = lowBands[quality]; k < plan.size(); ++k)
        {
            narrowers[k] = KeyModel::narrowerAt(plan[k], qualityHd);
            keyLags[k] = 0;
        }
    }

    // The key model's bands. The tracker's response to a tone depends only on its frequency, so
    // one simulation per frequency serves every narrower tried there in both qualities (every
    // Normal band is also an HD band). The frequencies are followed octave chain by octave
    // chain, since a tone at exactly twice the last one reuses half of its input.
    struct Band
    {
        double frequency;
        std::array<std::size_t, 2> index; ///< per quality; past its low bands where absent
    };
    std::vector<Band> bands;
    for (std::size_t quality = 0; quality < 2; ++quality)
        for (std::size_t k = 0; k < lowBands[quality]; ++k)
        {
            const double frequency = plans[quality][k];
            auto band =
                std::find_if(bands.begin(), bands.end(),
                             [frequency](const Band& b) { return b.frequency == frequency; });
            if (band == bands.end())
                band = bands.insert(bands.end(), Band{frequency, lowBands});
            band->index[quality] = k;
        }
    std::sort(bands.begin(), bands.end(),
              [](const Band& a, const Band& b) { return a.frequency < b.frequency; });
    std::vector<std::vector<Band>> chains;
    for (const Band& band : bands)
    {
        auto chain = std::find_if(chains.begin(), chains.end(),
                                  [&band](const auto& c)
                                  { return 2.0 * c.back().frequency == band.frequency; });
        if (chain == chains.end())
            chains.emplace_back(1, band);
        else
            chain->push_back(band);
    }

    // One simulation's storage for every chain: its blocks are large, and fresh ones cost the
    // system's page faults each time. A chain's first tone is never twice the last one
    // followed, so nothing of the last chain is reused.
    KeyModel::ToneOnset onset(rate);
    for (const auto& chain : chains)
    {
        for (const Band& band : chain)
        {
            onset.follow(band.frequency);
            for (std::size_t quality = 0; quality < 2; ++quality)
            {
                const std::size_t k = band.index[quality];
                if (k >= lowBands[quality])
                    continue;
                const auto& lags = tables.preciseLags[quality];
                const auto fitted =
                    KeyModel::fittedNarrower(onset, quality == 1, lags.empty() ? 0 : lags[0]);
                tables.narrowers[quality][k] = fitted.first;
                tables.keyLags[quality][k] = fitted.second;
            }
        }
    }
    return tables;
}

} // namespace brisoll::vantrel
