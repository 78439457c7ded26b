/*
 * Builds the per-rate tables for both band plans and keeps them in a process-wide cache, so that
 * calls at a kept rate share one immutable set. A lookup that misses first obtains the band lags,
 * tabulated or simulated, then derives the alignments and spread lists from them and the plans,
 * and last designs the two chains. Index 0 is Normal and 1 is HD throughout.
 */
#include "engine/RateTables.h"

#include "engine/BandStage.h"
#include "engine/MainEngine.h"
#include "engine/RateLags.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace brisoll::vantrel
{

namespace
{

constexpr double lowestBand = 16.351597831287414; // C0
constexpr double topFrequency = 19912.12695821318;

int rounded(double x)
{
    return static_cast<int>(std::round(x));
}

/** The lags at a rate: tabulated when the library was built for the common rates, simulated
    here for the others. */
RateLags rateLagsOf(double rate, const std::array<std::vector<double>, 2>& plans)
{
    for (const BuiltRateLags& built : builtRateLags())
    {
        // The rate must match exactly, and both plans must have as many bands as the tabulated
        // ones; otherwise the lags are simulated, so their sizes fit the plans either way.
        if (built.rate != rate || built.preciseLags[0].size() != plans[0].size() ||
            built.preciseLags[1].size() != plans[1].size())
            continue;
        RateLags lags;
        for (std::size_t q = 0; q < 2; ++q)
        {
            lags.preciseLags[q].assign(built.preciseLags[q].begin(), built.preciseLags[q].end());
            lags.keyLags[q].assign(built.keyLags[q].begin(), built.keyLags[q].end());
            lags.narrowers[q].assign(built.narrowers[q].begin(), built.narrowers[q].end());
        }
        return lags;
    }
    return computeRateLags(rate);
}

/** The spread neighbours whose leakage can explain a band's key reading: those within `reach`
    bands that lie beyond half the band's width. */
SpreadLists spreadListsOf(const std::vector<double>& plan, bool hd)
{
    const std::size_t n = plan.size();
    const std::size_t reach = hd ? 72 : 24;
    const double narrowing = hd ? 2.0 : 1.0;
    SpreadLists lists;
    // Band k's neighbours occupy entries start[k] up to, not including, start[k + 1]; the extra
    // entry closes the last band's range.
    lists.start.assign(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k)
    {
        const double fk = plan[k];
        const double width = detail::erb(fk);
        // The test keeps the unsigned subtraction from wrapping: band 10 with a reach of 24 starts
        // at 0.
        const std::size_t first = k > reach ? k - reach : 0;
        const std::size_t last = std::min(n - 1, k + reach);
        for (std::size_t j = first; j <= last; ++j)
        {
            const double offset = plan[j] - fk;
            // Also leaves out band k itself, whose offset is 0.
            if (std::abs(offset) > 0.5 * width / narrowing)
            {
                const double x = offset / (width / (0.982 * narrowing));
                lists.band.push_back(j);
                // The response in dB of four cascaded one-pole stages at x half-bandwidths off
                // centre: x = 1 gives about -12 dB. The nearest neighbours kept have x just over
                // 0.491, about -3.75 dB, in both qualities.
                lists.weight.push_back(-40.0 * std::log10(1.0 + x * x));
            }
        }
        lists.start[k + 1] = lists.band.size();
    }
    lists.band.shrink_to_fit();
    lists.weight.shrink_to_fit();
    return lists;
}

std::shared_ptr<const RateTables> computeRateTables(double rate,
                                                    const std::array<std::vector<double>, 2>& plans)
{
    auto tables = std::make_shared<RateTables>();
    tables->rate = rate;
    RateLags lags = rateLagsOf(rate, plans);
    for (std::size_t quality = 0; quality < 2; ++quality)
    {
        const auto& plan = plans[quality];
        const auto& precise = lags.preciseLags[quality];
        const double qualityNarrowing = quality == 1 ? 2.0 : 1.0;
        // A plan that starts exactly at the lowest band already has this lag, which saves a
        // simulation.
        const int slowest = !plan.empty() && plan[0] == lowestBand
                                ? precise[0]
                                : MainEngine::preciseLag(lowestBand, rate, qualityNarrowing);
        tables->plainAlignment[quality] = slowest + 96;
        tables->marginAlignment[quality] = rounded(0.01 * rate) + 96 + slowest;
        tables->spreads[quality] = spreadListsOf(plan, quality == 1);
    }
    // Moved only after the loop, which still reads the precise lags.
    tables->preciseLags = std::move(lags.preciseLags);
    tables->keyLags = std::move(lags.keyLags);
    tables->narrowers = std::move(lags.narrowers);
    tables->hdChain.design(rate, plans[1], 21.6, 72, topFrequency, 36, 12);
    tables->normalChain.design(rate, plans[0], 7.2, 24, topFrequency, 18, 8);
    return tables;
}

} // namespace

std::shared_ptr<const RateTables> rateTablesAt(double rate,
                                               const std::array<std::vector<double>, 2>& plans)
{
    static std::mutex lock;
    static std::vector<std::pair<double, std::shared_ptr<const RateTables>>> known;
    constexpr std::size_t mostRates = 16;

    // Held through the computation too, so simultaneous callers at a new rate compute it once, and
    // any other caller waits meanwhile. Entries are matched by rate alone: the plans of the call
    // that fills one decide its contents.
    const std::lock_guard<std::mutex> guard(lock);
    for (const auto& [knownRate, tables] : known)
        if (knownRate == rate)
            return tables;
    // An engine still prepared at a rate dropped here keeps its tables alive.
    if (known.size() >= mostRates)
        known.erase(known.begin());
    known.emplace_back(rate, computeRateTables(rate, plans));
    return known.back().second;
}

} // namespace brisoll::vantrel
