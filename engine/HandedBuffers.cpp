/*
 * Lets two engines share one set of large buffers by swapping them across without allocating at
 * that moment. rest records the idle engine's sizes and frees its buffers, then play records the
 * other engine's sizes and reserves room for the larger, and handOver swaps and resizes. That
 * order matters, since play reads what rest recorded. Sizes are filed by hdActive, so the two
 * engines must differ in it.
 */
#include "engine/HandedBuffers.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace brisoll::vantrel
{

// The running index ties a buffer to its slot in the size tables, so every caller must see the
// same visiting order. Callers with one engine pass it twice and ignore the second reference.
template <typename Engine, typename Visit>
void HandedBuffers::forEach(Engine& a, Engine& b, Visit&& visit)
{
    std::size_t i = 0;
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto fromA = a.keyModels[c].restartedBuffers();
        const auto fromB = b.keyModels[c].restartedBuffers();
        for (std::size_t k = 0; k < fromA.size(); ++k)
            visit(i++, *fromA[k], *fromB[k]);
        auto& x = a.replayCaches[c];
        auto& y = b.replayCaches[c];
        visit(i++, x.hit, y.hit);
        visit(i++, x.levels, y.levels);
        visit(i++, x.stages, y.stages);
        visit(i++, x.fronts, y.fronts);
        visit(i++, x.snapshotLevels, y.snapshotLevels);

        // What a reset clears through: the detectors' band states, the histories, the delays.
        visit(i++, a.keyDetectors[c].stages, b.keyDetectors[c].stages);
        visit(i++, a.trackDetectors[c].stages, b.trackDetectors[c].stages);
        visit(i++, a.keyHistories[c], b.keyHistories[c]);
        visit(i++, a.trackHistories[c], b.trackHistories[c]);
        for (std::size_t d = 0; d < 3; ++d)
        {
            visit(i++, a.hitDetectors[c][d].stages, b.hitDetectors[c][d].stages);
            visit(i++, a.hitHistories[c][d], b.hitHistories[c][d]);
        }
        visit(i++, a.orderHistory[c], b.orderHistory[c]);
        visit(i++, a.trackDelays[c], b.trackDelays[c]);
    }
}

void HandedBuffers::rest(MainEngine& resting)
{
    auto& restingSizes = sizes[resting.hdActive ? 1 : 0];
    forEach(resting, resting,
            [&](std::size_t i, auto& freed, auto&)
            {
                restingSizes[i] = freed.size();
                // Swapping with an empty temporary releases the memory, which clear would keep.
                // The size must be recorded first.
                std::remove_reference_t<decltype(freed)>{}.swap(freed);
            });
}

void HandedBuffers::play(MainEngine& playing)
{
    auto& playingSizes = sizes[playing.hdActive ? 1 : 0];
    const auto& otherSizes = sizes[playing.hdActive ? 0 : 1];
    forEach(playing, playing,
            [&](std::size_t i, auto& kept, auto&)
            {
                playingSizes[i] = kept.size();
                // Sizes of 1000 and 4000 reserve 4000 whichever engine is playing.
                kept.reserve(std::max(kept.size(), otherSizes[i]));
            });
}

void HandedBuffers::handOver(MainEngine& from, MainEngine& to) noexcept
{
    const auto& toSizes = sizes[to.hdActive ? 1 : 0];
    forEach(from, to,
            [&](std::size_t i, auto& given, auto& taken)
            {
                // The receiver's former buffers go back to the giver. Elements that survive the
                // resize still hold the giver's values.
                taken.swap(given);
                // Within the room reserved for the larger of the two sizes.
                taken.resize(toSizes[i]);
            });
    // The swapped-in cache contents belong to the other engine, so the counters mark them as empty
    // and the generation changes.
    for (MainEngine::ReplayCache& cache : to.replayCaches)
    {
        cache.length = -1;
        cache.reached = 0;
        cache.rows = 0;
        cache.snapshots = 0;
        ++cache.generation;
    }
}

std::size_t HandedBuffers::bytesIn(const MainEngine& holder) noexcept
{
    std::size_t bytes = 0;
    forEach(holder, holder,
            [&](std::size_t, auto& buffer, auto&)
            { bytes += buffer.capacity() * sizeof(*buffer.data()); });
    return bytes;
}

// Counts reserved but unused bytes: 1000 doubles in room for 4000 give 24000 here and 32000 in
// bytesIn.
std::size_t HandedBuffers::roomIn(const MainEngine& holder) noexcept
{
    std::size_t bytes = 0;
    forEach(holder, holder,
            [&](std::size_t, auto& buffer, auto&)
            { bytes += (buffer.capacity() - buffer.size()) * sizeof(*buffer.data()); });
    return bytes;
}

} // namespace brisoll::vantrel
