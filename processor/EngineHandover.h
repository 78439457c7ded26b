#pragma once

#include "engine/MainEngine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brisoll::vantrel
{

/**
 * Hands the audio path over to an engine started over while sound plays (the other Quality's
 * engine, or the same engine after a Mask switch), without the hard edges of a restart.
 *
 * The output fades out under the engine it leaves; the engine taking over is then started over
 * and fed the recent input it missed, at up to three samples per sample so that no block costs
 * more than three times its usual share; the output fades back in from the first sample that
 * engine gives sound for. The gap between the fades is a third of the new latency where a cold
 * start would have been silent for all of it.
 *
 * It keeps the engine's recent input for that purpose: every sample the processor runs, resting
 * ones as silence, so that the history is always the engine's input of the last samples.
 */
class EngineHandover
{
public:
    /** One sample of what the engine takes in. */
    struct Input
    {
        double trackLeft = 0.0;
        double trackRight = 0.0;
        double keyLeft = 0.0;
        double keyRight = 0.0;
    };

    /** Samples the engine taking over runs for each sample while it catches up. */
    static constexpr std::int32_t samplesPerSample = 3;
    /** Length of each fade. */
    static constexpr double fadeMs = 5.0;

    /** Sizes the history for engines whose track delay is at most `longestDelay`, and the
        fades for the rate. Allocates; ends with no handover running and a silent history. */
    void prepare(double rate, std::int32_t longestDelay);

    /** The history becomes silence and any handover stops at full output: for when the dry
        path and the engine start from silence anyway. */
    void clear() noexcept;

    /** A change needs the engine started over: the output fades from where it stands. */
    void request() noexcept;

    /** Ends a handover at once (the output is silent anyway); `leaving()` must have been dealt
        with first. */
    void cancel() noexcept;

    /** The engine left still plays, fading out: it takes no new settings, and the dry path
        stays at its delay. */
    bool leaving() const noexcept { return requested; }

    /** A handover is under way: `run` must be called for every sample. */
    bool active() const noexcept { return requested || catching || phase < fadeLength; }

    /** Files a sample of input into the history; every sample the processor runs comes here,
        first, in order. */
    void record(const Input& input) noexcept
    {
        history[written] = input;
        written = written + 1 == history.size() ? 0 : written + 1;
    }

    /** The fade-out is done: the engine taking over must be started over now (set and reset,
        with the dry path at its delay), then `takeOver` called. */
    bool takeOverDue() const noexcept { return requested && phase == 0; }

    /** The engine taking over was just started over with a track delay of `delay`: it is to
        be fed the input that fills that delay, from the history. */
    void takeOver(std::int32_t delay) noexcept;

    /**
     * One sample of the handover, after `record`: feeds the engine taking over what it still
     * misses (into scratch outputs) and returns true when the sample just recorded is to run
     * through `engine` as usual (always while the engine left fades out), false when the engine
     * is not yet up to it (its output is then silent). `delay` is the longest track delay the
     * engine's output may read this sample. `gain` receives the fade for the sample's output.
     */
    bool run(MainEngine& engine, bool plainCalls, std::int32_t delay, double& gain) noexcept;

private:
    /** Runs the history sample `back` samples before the newest through the engine. */
    void feed(MainEngine& engine, bool plainCalls, std::size_t back) noexcept;

    std::vector<Input> history{Input{}};
    std::size_t written = 0;
    /** Raised-cosine gains, from 0 at index 0 to 1 at `fadeLength`. */
    std::vector<double> fadeGains{0.0, 1.0};
    std::int32_t fadeLength = 1;
    /** Where the output's fade stands, 0 (silent) to `fadeLength` (full). */
    std::int32_t phase = 1;
    bool requested = false;
    /** The engine taking over is fed from the history, or has not yet given sound. */
    bool catching = false;
    /** History samples before the newest that the engine taking over still has to run. */
    std::size_t behind = 0;
    /** Samples it ran since it was started over. */
    std::int64_t taken = 0;

    static constexpr std::size_t scratchLength = 256;
    std::array<double, scratchLength> scratchLeft{};
    std::array<double, scratchLength> scratchRight{};
    std::size_t scratchUsed = 0;
};

} // namespace brisoll::vantrel
