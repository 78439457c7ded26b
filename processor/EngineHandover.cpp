#include "processor/EngineHandover.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brisoll::vantrel
{

namespace
{

/** History that fills a delay when the engine catches up as fast as it may: the samples it
    takes from the history and the ones that arrive meanwhile together reach the delay just as
    it catches up, which makes the gap as short as the speed allows. */
std::size_t historyFor(std::int32_t delay)
{
    constexpr auto extra = EngineHandover::samplesPerSample - 1;
    const auto d = static_cast<std::size_t>(std::max(0, delay));
    return (d * extra + extra) / (extra + 1);
}

} // namespace

void EngineHandover::prepare(double rate, std::int32_t longestDelay)
{
    // Room for the history a handover starts from, the sample that arrives with it and one more.
    history.assign(historyFor(longestDelay) + 2, Input{});
    written = 0;
    fadeLength = std::max(1, static_cast<std::int32_t>(std::lround(rate * fadeMs / 1000.0)));
    fadeGains.resize(static_cast<std::size_t>(fadeLength) + 1);
    for (std::int32_t k = 0; k <= fadeLength; ++k)
        fadeGains[static_cast<std::size_t>(k)] =
            0.5 - 0.5 * std::cos(std::numbers::pi * k / fadeLength);
    clear();
}

void EngineHandover::clear() noexcept
{
    std::fill(history.begin(), history.end(), Input{});
    cancel();
}

void EngineHandover::request() noexcept
{
    requested = true;
    catching = false;
}

void EngineHandover::cancel() noexcept
{
    requested = false;
    catching = false;
    phase = fadeLength;
    behind = 0;
}

void EngineHandover::takeOver(std::int32_t delay) noexcept
{
    requested = false;
    catching = true;
    behind = std::min(historyFor(delay), history.size() - 2);
    taken = 0;
}

void EngineHandover::feed(MainEngine& engine, bool plainCalls, std::size_t back) noexcept
{
    const auto size = history.size();
    const auto& in = history[(written + size - 1 - back) % size];
    if (plainCalls)
    {
        engine.process(in.trackLeft, in.trackRight, in.keyLeft, in.keyRight, scratchLeft[0],
                       scratchRight[0]);
        return;
    }
    // Consecutive addresses let the engine filter the catch-up in spans, as it does the output.
    engine.push(in.trackLeft, in.trackRight, in.keyLeft, in.keyRight, &scratchLeft[scratchUsed],
                &scratchRight[scratchUsed]);
    scratchUsed = scratchUsed + 1 == scratchLength ? 0 : scratchUsed + 1;
}

bool EngineHandover::run(MainEngine& engine, bool plainCalls, std::int32_t delay,
                         double& gain) noexcept
{
    if (requested)
    {
        if (phase > 0)
            --phase;
        gain = fadeGains[static_cast<std::size_t>(phase)];
        return true;
    }

    bool live = true;
    if (catching)
    {
        const auto budget = static_cast<std::size_t>(samplesPerSample);
        const auto now = std::min(behind, budget);
        for (std::size_t k = 0; k < now; ++k)
            feed(engine, plainCalls, behind - k);
        behind -= now;
        taken += static_cast<std::int64_t>(now);
        live = behind == 0 && now < budget;
        if (live)
        {
            // The engine's output for the sample it runs now reads the track `delay` samples
            // back: input it was fed, once it has run that many.
            catching = taken < delay;
            ++taken;
        }
        else
            ++behind;
    }
    if (!catching && phase < fadeLength)
        ++phase;
    gain = fadeGains[static_cast<std::size_t>(phase)];
    return live;
}

} // namespace brisoll::vantrel
