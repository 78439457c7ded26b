#pragma once

#include "engine/DesignTable.h"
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

    /** Sizes and fills the tables of the bells' real responses (`design`'s last step; the bell
        constants stand). `q` is the chain's nominal quality factor. */
    void designResponse(double q);

    /** One step of the shape model's correction of a lane that the real response steered
        until lately: the difference it left dies away instead of being taken at once. */
    void handOver(std::size_t lane);

    /** Starts a lane's real-response steering afresh (its corrections are left as they are). */
    void forgetResponse(std::size_t lane);

    /** Row i of the inverse interaction, within `correctionReach` of the diagonal, times
        `values` (one per bell). */
    double nearInverseTimes(std::size_t i, const std::vector<double>& values) const;

    /** One step of a lane's correction from the chain's real response: the gains the order
        would get with the standing correction are summed exactly at every centre, and the
        correction moves by the near inverse of their miss before the bells are given them. */
    void steerByResponse(std::size_t lane);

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
    /** The widest form this processor runs, so that a test of a wider one can tell it would
        compare a narrower form with itself. */
    static SpanForm widestRunnable() noexcept;

    /** Number of bells, guard bells included. */
    std::size_t bellCount() const { return bells.size(); }

    /** Heap bytes of the design's tables, which copies of the chain share. */
    std::size_t designBytes() const;

    double rate = 0.0;
    std::int32_t reach = 0;
    std::int32_t fitReach = 0;
    std::int32_t correctionReach = 0;
    std::size_t bandCount = 0;
    DesignTable excessLinear;
    DesignTable excessSquare;
    /** Per lane, the running correction of each bell's gain, dB, never beyond ±`correctionLimit`:
        stepped from the shape model in an order whose cuts all stay within `modelledDepth`, from
        the real response (`steerByResponse`) in one that goes deeper. */
    std::array<std::vector<double>, 2> corrections;
    std::vector<double> firstGains;
    std::vector<double> shapeLinear;
    std::vector<double> shapeSquare;
    std::vector<double> excess;
    DesignTable tangents;
    DesignTable qualities;
    DesignTable inverseRows;
    std::vector<Bell> bells;
    std::array<std::vector<double>, 2> targetA1;
    std::array<std::vector<double>, 2> targetA2;
    std::array<std::vector<double>, 2> targetA3;
    std::array<std::vector<double>, 2> targetM1;
    std::array<std::vector<double>, 2> lastGains;
    std::vector<double> wanted;
    std::vector<std::uint32_t>
        askedBefore; ///< how many of the wanted cuts before each bell are not 0

    /** Half-width, in bells, of the neighbourhood over which `exactSpreads` gives each bell's
        centre the other bells' real response. */
    std::int32_t exactReach = 0;
    /** Spread s of bell j at the centre f_i of bell i: (Ω/Q)² / (1 − Ω²)², with Ω bell j's
        warped frequency ratio at f_i and Q its quality; a bell of power gain P (= A², A its
        amplitude) then answers there with exactly (1 + P·s) / (1 + s / P) in power. Stored
        by offset: entry (j − i + `exactReach`) · M + i; 0 at j = i and outside the chain. */
    DesignTable exactSpreads;
    /** Per lane: the last order's correction followed the real response (a cut in it was
        deeper than `modelledDepth`). */
    std::array<bool, 2> responseDriven{false, false};
    /** Per lane: back within the model's depth, the correction still carries part of what the
        real response left (`handovers`). */
    std::array<bool, 2> handingOver{false, false};
    /** Per lane, per bell, the difference between the correction the real response left and
        the shape model's, dying away by `handoverDecay` per order. */
    std::array<std::vector<double>, 2> handovers;
    static constexpr double handoverDecay = 0.97;
    /** Per lane, the correction the real response last accepted, and its largest miss, dB: a
        step after which the miss grows is taken back to it, so that no order, whether the
        chain can meet it or not, leaves the bells further from it than they were. */
    std::array<std::vector<double>, 2> acceptedCorrections;
    std::array<double, 2> acceptedMisses{0.0, 0.0};
    /** Per lane, the cuts (extended over the guard bells) of the last step taken: the miss may
        grow by as much as the order has moved since. */
    std::array<std::vector<double>, 2> steeredCuts;
    /** Per lane, the share of the miss the next step takes back: halved after a step taken
        back, grown again after each step kept. */
    std::array<double, 2> responseSteps{0.0, 0.0};
    /** Per lane: the correction stands where a step was taken back, and is kept whatever its
        miss (the order it is tried on may have changed). */
    std::array<bool, 2> steppedBack{false, false};
    /** Terms of the far skirts' expansion: beyond `exactReach` a bell's response is summed as
        a series in e^{-2m|x|}, x the log ratio of the warped frequencies, m = 1 … this. */
    static constexpr std::size_t farTerms = 5;
    /** Per bell j and term m, at j · farTerms + m − 1: e^{-2m(x_j − x_{j−1})}, the step from one
        bell to the next (0 at j = 0), and e^{-2m(x_{j+e} − x_j)} with e = `exactReach` + 1, the
        span from the last bell summed exactly to the first of the skirts (0 past the top). */
    DesignTable farSteps;
    DesignTable farSpans;
    /** First of the bells near the top whose warped bandwidth is too wide for the series: at
        least twice the nominal one. Their skirts are summed exactly at every centre. */
    std::size_t wideFrom = 0;
    /** Spread of wide bell j at centre i beyond `exactReach`, at (j − `wideFrom`) · M + i; 0
        within `exactReach`, where the exact sum already has it. */
    DesignTable wideSpreads;
    DesignTable spreadScales;       ///< 1 / Q² of each bell
    std::vector<double> farWeights; ///< scratch: each bell's weight in every term
    std::vector<double> farSums;    ///< scratch: each centre's far skirts, natural log of power

    /** Scratch: the power gain P and 1 / P of each bell's gain as `steerByResponse` tries it,
        with `exactReach` entries of 1 on either side so that the neighbours past the ends
        answer 1. */
    std::vector<double> powerGains;
    std::vector<double> inversePowerGains;
    std::vector<double> misses;              ///< scratch: real response + cut at each centre
    std::vector<std::uint32_t> extremeBells; ///< scratch: bells whose skirts are summed exactly
    /** How much more a bell's response moves per dB of its gain than at -6 dB, summed over the
        centres, at gains from `gainFloor` to `gainCeiling` in steps of 1 dB: a deep cut or a
        high boost moves a wide skirt by half its own change, so that a step taken by the
        interaction at -6 dB alone would take the smooth part of its miss back this many times
        over. */
    DesignTable widenings;
    std::vector<double> aboveProducts; ///< scratch: products of 1 + P·s at each centre
    std::vector<double> belowProducts; ///< scratch: products of 1 + s / P at each centre

    /** The deepest cut, dB, up to which the shape model alone meets every shape the gain
        computer gives within 0.10 dB (0.15 at 15, 0.25 at 18): beyond it the real response
        steers the correction. */
    static constexpr double modelledDepth = 12.0;
    /** The largest correction of a bell's gain, dB, either way. */
    static constexpr double correctionLimit = 24.0;
    /** The range of a bell's gain, dB. Every shape the gain computer gives stays well inside it
        (-39 to +14 dB measured); orders it cannot meet, with cuts that jump between
        neighbouring bands, would otherwise ask for bells beyond 100 dB either way. */
    static constexpr double gainFloor = -60.0;
    static constexpr double gainCeiling = 18.0;
    /** The largest gain change, dB, whose ramp carries into the states in full. */
    static constexpr double scaledJump = 18.0;
    /** The share of its miss the real response takes back in one step, at most. */
    static constexpr double largestResponseStep = 0.7;

    /** A gain as the bells are given it: within the range, and 0 when too small to matter. */
    static double appliedGain(double gain)
    {
        const double g = gain < gainFloor ? gainFloor : (gain > gainCeiling ? gainCeiling : gain);
        return g > -0.001 && g < 0.001 ? 0.0 : g;
    }

    std::array<bool, 2> resting{true, true};
};

} // namespace brisoll::vantrel
