#include "engine/BellChain.h"

#include "numeric/CpuDispatch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__GNUC__)
// The wide vectors never cross a call boundary (the bell recursion is inlined into the AVX2
// group), so the note on their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace brisoll::vantrel
{

namespace
{

/** One bell, one sample: the recursion every form of the chain shares, for a bell of two
    lanes or, in the wide form, two bells of two lanes side by side. The integrator states
    come apart from the rest of the bell so that a caller can keep them in registers. `two`
    is 2 in every lane: doubling by a multiply is exact, the same as adding a value to itself,
    but it runs on the multipliers, which a caller short of adders can hide it from the
    compiler to use. A bell that is not `Ramped` leaves out the ramps and the state scaling,
    which only a steady bell may: one whose ramps leave its coefficients as they are, to the
    bit, and whose ratio is 1, a factor that changes no state. */
template <bool Ramped = true, typename Bell, typename Vector>
[[gnu::always_inline]] inline Vector runBell(Bell& bell, Vector& ic1, Vector& ic2, Vector x,
                                             Vector two) noexcept
{
    Vector t1 = ic1;
    Vector t2 = ic2;
    if constexpr (Ramped)
    {
        bell.a1 += bell.da1;
        bell.a2 += bell.da2;
        bell.a3 += bell.da3;
        bell.m1 += bell.dm1;
        t1 = bell.ratio * ic1;
        t2 = bell.ratio * ic2;
    }
    const Vector high = x - t2;
    const Vector band = bell.a1 * t1 + bell.a2 * high;
    const Vector low = t2 + bell.a2 * t1 + bell.a3 * high;
    ic1 = two * band - t1;
    ic2 = two * low - t2;
    return x + bell.m1 * band;
}

template <typename Bell, typename Vector>
[[gnu::always_inline]] inline Vector runBell(Bell& bell, Vector x) noexcept
{
    return runBell(bell, bell.ic1, bell.ic2, x, bothLanes(2.0));
}

/**
 * A group of `Width` neighbouring bells over a span. At step s bell j takes sample s − j,
 * which bell j − 1 finished at step s − 1: the bells of a step do not depend on each other.
 * The group works on copies of its bells, which stay in registers as far as they fit.
 */
template <std::size_t Width>
struct StaggeredGroup
{
    std::array<BellChain::Bell, Width> bells;
    std::array<PairedDouble, Width> carried{};

    template <std::size_t J, bool Checked>
    [[gnu::always_inline]] inline void run(PairedDouble* samples, std::size_t s,
                                           std::size_t count) noexcept
    {
        if constexpr (Checked)
            if (s < J || s - J >= count)
                return;
        const PairedDouble in = J == 0 ? samples[s] : carried[J == 0 ? 0 : J - 1];
        const PairedDouble out = runBell(bells[J], in);
        if constexpr (J + 1 == Width)
            samples[s - J] = out;
        else
            carried[J] = out;
    }

    /** One step, latest bell first, so that each reads what its predecessor left at the
        step before. */
    template <bool Checked, std::size_t... J>
    [[gnu::always_inline]] inline void step(PairedDouble* samples, std::size_t s, std::size_t count,
                                            std::index_sequence<J...>) noexcept
    {
        (run<Width - 1 - J, Checked>(samples, s, count), ...);
    }
};

template <std::size_t Width>
void runGroup(BellChain::Bell* first, PairedDouble* samples, std::size_t count) noexcept
{
    StaggeredGroup<Width> group;
    for (std::size_t j = 0; j < Width; ++j)
        group.bells[j] = first[j];
    constexpr auto order = std::make_index_sequence<Width>{};
    const std::size_t steps = count + Width - 1;
    std::size_t s = 0;
    // Every bell is busy in the steps from Width − 1 up to count; the edges check.
    for (; s < steps && (s + 1 < Width || s >= count); ++s)
        group.template step<true>(samples, s, count, order);
    for (; s < count; ++s)
        group.template step<false>(samples, s, count, order);
    for (; s < steps; ++s)
        group.template step<true>(samples, s, count, order);
    for (std::size_t j = 0; j < Width; ++j)
        first[j] = group.bells[j];
}

#if VANTREL_X86_FORMS
#define VANTREL_WIDE_CHAIN 1

// The wide forms below are written once, without a target, and inlined into one entry point
// per instruction set; the entry point's target decides the instructions and the registers.

using Quad = QuadDouble;
using QuadMask = long long __attribute__((vector_size(32)));

/** Two neighbouring bells in one wide vector: the first bell's lanes low, the second's high. */
struct BellPair
{
    Quad a1, a2, a3, m1;
    Quad da1, da2, da3, dm1;
    Quad ic1, ic2;
    Quad ratio;
};

[[gnu::always_inline]] inline Quad join(PairedDouble low, PairedDouble high) noexcept
{
    return Quad{low[0], low[1], high[0], high[1]};
}

/** A wide vector back into the two bells' pairs it was joined from. */
[[gnu::always_inline]] inline void split(Quad q, PairedDouble& low, PairedDouble& high) noexcept
{
    low = lowHalf(q);
    high = highHalf(q);
}

/**
 * `Pairs` pairs of bells over a span: bell b takes sample s − b at step s, so the second bell
 * of a pair runs one sample behind the first and every pair takes its input from the outputs
 * of the step before. The pairs are unrolled, and the integrator states and outputs, whose
 * chains run from step to step, are locals that can live in registers; the coefficients stay
 * in memory, where their ramps cost no waiting.
 */
template <std::size_t Pairs>
struct WideGroup
{
    std::array<BellPair, Pairs> pairs;
    std::array<Quad, Pairs> ic1{};
    std::array<Quad, Pairs> ic2{};
    std::array<Quad, Pairs> outs{};

    static constexpr std::size_t bells = 2 * Pairs;

    /** The pair's input at a step: the output of the bell before each of its two bells. */
    template <std::size_t Q>
    [[gnu::always_inline]] inline Quad input(const PairedDouble* samples, std::size_t s,
                                             std::size_t count) const noexcept
    {
        if constexpr (Q == 0)
            return join(s < count ? samples[s] : PairedDouble{}, lowHalf(outs[0]));
        else
            return join(highHalf(outs[Q - 1]), lowHalf(outs[Q]));
    }

    /** Steps from `from` up to `to`, where every bell of the group has a sample. */
    template <bool Ramped, std::size_t... Q>
    [[gnu::always_inline]] inline void fullSteps(PairedDouble* samples, std::size_t from,
                                                 std::size_t to, std::index_sequence<Q...>) noexcept
    {
        std::array<Quad, Pairs> states1 = ic1;
        std::array<Quad, Pairs> states2 = ic2;
        std::array<Quad, Pairs> outputs = outs;
        // The adders carry most of a step's work; an opaque 2 keeps the doublings on the
        // multipliers, where the compiler would otherwise turn them back into additions.
        Quad two = Quad{} + 2.0;
        asm("" : "+m"(two));
        for (std::size_t s = from; s < to; ++s)
        {
            const std::array<Quad, Pairs> ins = {
                join(Q == 0 ? samples[s] : highHalf(outputs[Q == 0 ? 0 : Q - 1]),
                     lowHalf(outputs[Q]))...};
            ((outputs[Q] = runBell<Ramped>(pairs[Q], states1[Q], states2[Q], ins[Q], two)), ...);
            samples[s - (bells - 1)] = highHalf(outputs[Pairs - 1]);
        }
        ic1 = states1;
        ic2 = states2;
        outs = outputs;
    }

    /** A pair at a step where some bell of the group has no sample. A pair with neither bell
        busy is left alone (no busy bell reads its output at the next step: a bell without a
        sample now has none for its follower then); in a pair with one busy bell, the other's
        state is kept by selection. The arithmetic of every bell and sample stays that of
        `runBell`. */
    template <bool Ramped, std::size_t Q>
    [[gnu::always_inline]] inline void edgePair(PairedDouble* samples, std::size_t s,
                                                std::size_t count, const Quad& x) noexcept
    {
        const auto has = [count, s](std::size_t bell) { return s >= bell && s - bell < count; };
        const bool low = has(2 * Q);
        const bool high = has(2 * Q + 1);
        if (!low && !high)
            return;
        if (low && high)
        {
            outs[Q] = runBell<Ramped>(pairs[Q], ic1[Q], ic2[Q], x, Quad{} + 2.0);
        }
        else
        {
            BellPair next = pairs[Q];
            Quad nextIc1 = ic1[Q];
            Quad nextIc2 = ic2[Q];
            outs[Q] = runBell<Ramped>(next, nextIc1, nextIc2, x, Quad{} + 2.0);
            const long long l = low ? -1 : 0;
            const long long h = high ? -1 : 0;
            const QuadMask keep = {l, l, h, h};
            BellPair& now = pairs[Q];
            now.a1 = keep ? next.a1 : now.a1;
            now.a2 = keep ? next.a2 : now.a2;
            now.a3 = keep ? next.a3 : now.a3;
            now.m1 = keep ? next.m1 : now.m1;
            ic1[Q] = keep ? nextIc1 : ic1[Q];
            ic2[Q] = keep ? nextIc2 : ic2[Q];
        }
        if (Q + 1 == Pairs && high)
            samples[s - (bells - 1)] = highHalf(outs[Q]);
    }

    template <bool Ramped, std::size_t... Q>
    [[gnu::always_inline]] inline void edgeStep(PairedDouble* samples, std::size_t s,
                                                std::size_t count,
                                                std::index_sequence<Q...>) noexcept
    {
        const std::array<Quad, Pairs> ins = {input<Q>(samples, s, count)...};
        (edgePair<Ramped, Q>(samples, s, count, ins[Q]), ...);
    }

    /** All steps of the span. */
    template <bool Ramped>
    [[gnu::always_inline]] inline void runSpan(PairedDouble* samples, std::size_t count) noexcept
    {
        constexpr auto order = std::make_index_sequence<Pairs>{};
        const std::size_t steps = count + bells - 1;
        std::size_t s = 0;
        for (; s < steps && (s + 1 < bells || s >= count); ++s)
            edgeStep<Ramped>(samples, s, count, order);
        if (s < count)
        {
            fullSteps<Ramped>(samples, s, count, order);
            s = count;
        }
        for (; s < steps; ++s)
            edgeStep<Ramped>(samples, s, count, order);
    }

    /** Whether every bell of the group is steady over the span: each ramp leaves its
        coefficient's bits as they are (then every step does), and every ratio is 1. */
    [[gnu::always_inline]] inline bool steady() const noexcept
    {
        QuadMask all = ~QuadMask{};
        for (const BellPair& p : pairs)
        {
            const std::array<Quad, 5> after = {p.a1 + p.da1, p.a2 + p.da2, p.a3 + p.da3,
                                               p.m1 + p.dm1, p.ratio};
            const std::array<Quad, 5> before = {p.a1, p.a2, p.a3, p.m1, Quad{} + 1.0};
            for (std::size_t i = 0; i < after.size(); ++i)
            {
                QuadMask x;
                QuadMask y;
                std::memcpy(&x, &after[i], sizeof x);
                std::memcpy(&y, &before[i], sizeof y);
                all &= QuadMask(x == y);
            }
        }
        return (all[0] & all[1] & all[2] & all[3]) != 0;
    }

    [[gnu::always_inline]] inline void run(BellChain::Bell* first, PairedDouble* samples,
                                           std::size_t count) noexcept
    {
        for (std::size_t q = 0; q < Pairs; ++q)
        {
            const BellChain::Bell& a = first[2 * q];
            const BellChain::Bell& b = first[2 * q + 1];
            pairs[q] = {join(a.a1, b.a1),
                        join(a.a2, b.a2),
                        join(a.a3, b.a3),
                        join(a.m1, b.m1),
                        join(a.da1, b.da1),
                        join(a.da2, b.da2),
                        join(a.da3, b.da3),
                        join(a.dm1, b.dm1),
                        Quad{},
                        Quad{},
                        join(a.ratio, b.ratio)};
            ic1[q] = join(a.ic1, b.ic1);
            ic2[q] = join(a.ic2, b.ic2);
        }
        // Between changes of the cuts most bells hold still; they skip the ramps' work.
        if (steady())
            runSpan<false>(samples, count);
        else
            runSpan<true>(samples, count);

        for (std::size_t q = 0; q < Pairs; ++q)
        {
            BellChain::Bell& a = first[2 * q];
            BellChain::Bell& b = first[2 * q + 1];
            const BellPair& p = pairs[q];
            split(p.a1, a.a1, b.a1);
            split(p.a2, a.a2, b.a2);
            split(p.a3, a.a3, b.a3);
            split(p.m1, a.m1, b.m1);
            split(ic1[q], a.ic1, b.ic1);
            split(ic2[q], a.ic2, b.ic2);
        }
    }
};

/** Bells per wide group: four pairs keep enough independent work in flight to hide each
    pair's chain of operations from one step to the next. */
constexpr std::size_t widePairs = 4;

VANTREL_TARGET_AVX2 void runWideGroupAvx2(BellChain::Bell* first, PairedDouble* samples,
                                          std::size_t count) noexcept
{
    WideGroup<widePairs>{}.run(first, samples, count);
}

/** The same group with AVX-512VL's thirty-two vector registers, which hold the states of all
    its pairs; the vectors stay four doubles wide. */
VANTREL_TARGET_AVX512VL void runWideGroupAvx512(BellChain::Bell* first, PairedDouble* samples,
                                                std::size_t count) noexcept
{
    WideGroup<widePairs>{}.run(first, samples, count);
}

/** The widest form this processor runs; settled before any audio runs. */
const BellChain::SpanForm widestForm = []
{
    if (cpu::runsAvx512Vl())
        return BellChain::SpanForm::avx512;
    if (cpu::runsAvx2())
        return BellChain::SpanForm::avx2;
    return BellChain::SpanForm::pairs;
}();

#endif

} // namespace

void BellChain::process(double& first, double& second)
{
    PairedDouble x{first, second};
    for (Bell& bell : bells)
        x = runBell(bell, x);
    first = x[0];
    second = x[1];
}

BellChain::SpanForm BellChain::widestRunnable() noexcept
{
#if VANTREL_WIDE_CHAIN
    return widestForm;
#else
    return SpanForm::pairs;
#endif
}

void BellChain::processSpan(PairedDouble* samples, std::size_t count, SpanForm form)
{
    if (count == 0)
        return;
    constexpr std::size_t width = 4;
    const std::size_t total = bells.size();
    std::size_t b = 0;
#if VANTREL_WIDE_CHAIN
    form = std::min(form, widestForm);
    if (form != SpanForm::pairs)
    {
        constexpr std::size_t group = 2 * widePairs;
        const auto run = form == SpanForm::avx512 ? runWideGroupAvx512 : runWideGroupAvx2;
        for (; b + group <= total; b += group)
            run(bells.data() + b, samples, count);
    }
#else
    static_cast<void>(form);
#endif
    for (; b + width <= total; b += width)
        runGroup<width>(bells.data() + b, samples, count);
    for (; b < total; ++b)
        runGroup<1>(bells.data() + b, samples, count);
}

} // namespace brisoll::vantrel
