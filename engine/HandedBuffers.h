#pragma once

#include "engine/MainEngine.h"

#include <array>
#include <cstddef>

namespace brisoll::vantrel
{

/**
 * One set of the large buffers that an engine's restart empties, for two engines of which only
 * one plays at a time (the processor's engine per Quality).
 *
 * The buffers are the key models' hit pieces, hit analysis and tone-gain rows, the replay
 * caches, the detectors' band states, the histories and the track delays. An engine takes over
 * only to be started over: its key models take the learned hits over and it is reset, after
 * which none of these buffers holds anything it reads (the reset overwrites the states,
 * histories and delays, the caches are emptied here and give the same readings emptied or not).
 * So the playing engine holds the one set, with room for the larger sizes of the two, and the
 * other engine holds none until it takes over; each is sized as its own preparation sized it.
 */
class HandedBuffers
{
public:
    /** Right after the engine that is not to play was prepared: notes its sizes and frees its
        set, before the other one is prepared. */
    void rest(MainEngine& resting);

    /** Right after the engine that is to play was prepared, for the other quality, once `rest`
        took the other engine's sizes: gives its set room for either's sizes. Allocates. */
    void play(MainEngine& playing);

    /** Moves the set from the engine that stops playing to the one about to take over, sized
        for it, and empties its replay caches; before that engine's key models take the hits
        over and it is reset. Neither allocates nor frees. */
    void handOver(MainEngine& from, MainEngine& to) noexcept;

    /** Heap bytes of the set, as held by `holder` (the playing engine). */
    static std::size_t bytesIn(const MainEngine& holder) noexcept;
    /** Of those, the bytes of room beyond the holder's own sizes (kept for the other engine). */
    static std::size_t roomIn(const MainEngine& holder) noexcept;

private:
    /** Buffers per engine, for each channel: its key model's, its replay cache's, its
        detectors' band states and histories, its lane's look-ahead history and track delay. */
    static constexpr std::size_t count = 2 * (7 + 5 + 4 + 2 * 3 + 2);

    /** Calls `visit(i, inA, inB)` for every buffer of the set, i its index, with engine `a`'s
        and engine `b`'s. */
    template <typename Engine, typename Visit>
    static void forEach(Engine& a, Engine& b, Visit&& visit);

    /** Each engine's sizes, by quality (0 Normal, 1 HD). */
    std::array<std::array<std::size_t, count>, 2> sizes{};
};

} // namespace brisoll::vantrel
