#pragma once

#include "engine/BellChain.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace brisoll::vantrel
{

/** Margin's spread neighbours of every band: band k's are entries start[k] to start[k + 1] of
    `band` (the neighbour) and `weight` (its leakage in dB). */
struct SpreadLists
{
    std::vector<std::size_t> start;
    std::vector<std::size_t> band;
    std::vector<double> weight;
};

/** What preparation derives from the rate alone, per quality (0 Normal, 1 HD): the lag tables,
    the alignments, Margin's spread lists and the two chains as designed. Immutable once built;
    every engine at the rate reads the same one, and copies a chain to keep its own states and
    ramps. */
struct RateTables
{
    double rate = 0.0;
    std::array<std::vector<int>, 2> preciseLags;
    std::array<std::vector<int>, 2> keyLags;
    std::array<std::vector<double>, 2> narrowers;
    std::array<std::int32_t, 2> plainAlignment{};
    std::array<std::int32_t, 2> marginAlignment{};
    std::array<SpreadLists, 2> spreads;
    BellChain normalChain;
    BellChain hdChain;
};

/**
 * The rate tables at a rate for the band plans `plans` (Normal, HD), built once per rate in the
 * process and shared: building them takes a while and every instance needs the same ones. Safe
 * from any thread; a call for a rate not yet built waits for the build, which a host does on its
 * message thread. Allocates: never on the audio thread.
 */
std::shared_ptr<const RateTables> rateTablesAt(double rate,
                                               const std::array<std::vector<double>, 2>& plans);

} // namespace brisoll::vantrel
