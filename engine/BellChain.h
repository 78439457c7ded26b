#pragma once

#include "numeric/PairedDouble.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brisoll::vantrel
{

/** Two lanes of the track through a series of bell filters, one per band, whose gains are
    re-solved per order so that the combined response meets the cut asked for at every
    band centre.

    The members are public for reading (the engine reads `qualities`, `bandCount`, `rate` and
    `resting`); only the chain's own functions write them. */
class BellChain
{
public:
    /** One bell's coefficients, ramps and states, lane 0 then lane 1 in every pair. */
    struct Bell
    {
        PairedDouble a1{}, a2{}, a3{};
        PairedDouble m1{};
        PairedDouble da1{}, da2{}, da3{}, dm1{};
        PairedDouble ic1{}, ic2{};
        PairedDouble ratio{};
    };

    /** Builds the chain for a band plan (with guard bells above it up to `topFrequency`),
        inverts the bells' interaction and fits their shape model; ends with `reset()`.
        Allocates: preparation only. */
    void design(double rate, const std::vector<double>& bandFrequencies, double q, int reach,
                double topFrequency, int fitReach, int correctionReach);

    /** Every bell of both lanes to 0 dB, states cleared, both lanes resting. */
    void reset();

    /** Clears the integrator states of both lanes of every bell, nothing else. */
    void clearStates();

    /** Gives a lane (0 or 1) a new order of `bandCount` cuts in positive dB; its bells ramp to
        the solved gains over the next `steps` samples. */
    void setOrder(std::size_t lane, const double* cuts, int steps);

    /** Makes lane 1 follow lane 0's order exactly, keeping lane 1's own filter states. */
    void copyOrder();

    /** Filters one sample of each lane in place: `first` through lane 0, `second` through 1. */
    void process(double& first, double& second);

    /** The vector form a span runs in: two-lane vectors, two bells side by side in AVX2's
        four-wide vectors, or those with the thirty-two registers of AVX-512VL. A form the
        processor lacks falls back to the widest below it. */
    enum class SpanForm
    {
        pairs,
        avx2,
        avx512,
        widest = avx512
    };

    /** `process` for `count` consecutive samples, lane 0 then lane 1 in each pair, in place.
        The bells run in staggered groups over the span (bell j of a group one sample behind
        bell j − 1), so that independent bells overlap instead of waiting for each other; each
        bell still meets each sample with the operations of `process` in the same order, so
        the results are exactly those of `process` called `count` times, in every form (tests
        compare them). */
    void processSpan(PairedDouble* samples, std::size_t count, SpanForm form = SpanForm::widest);

    /** Number of bells, guard bells included. */
    std::size_t bellCount() const { return bells.size(); }

    double rate = 0.0;
    std::int32_t reach = 0;
    std::int32_t fitReach = 0;
    std::int32_t correctionReach = 0;
    std::size_t bandCount = 0;
    std::vector<double> excessLinear;
    std::vector<double> excessSquare;
    std::array<std::vector<double>, 2> corrections;
    std::vector<double> firstGains;
    std::vector<double> shapeLinear;
    std::vector<double> shapeSquare;
    std::vector<double> excess;
    std::vector<double> tangents;
    std::vector<double> qualities;
    std::vector<double> inverseRows;
    std::vector<Bell> bells;
    std::array<std::vector<double>, 2> targetA1;
    std::array<std::vector<double>, 2> targetA2;
    std::array<std::vector<double>, 2> targetA3;
    std::array<std::vector<double>, 2> targetM1;
    std::array<std::vector<double>, 2> lastGains;
    std::vector<double> wanted;
    std::vector<std::uint32_t>
        askedBefore; ///< how many of the wanted cuts before each bell are not 0
    std::array<bool, 2> resting{true, true};
};

} // namespace brisoll::vantrel
