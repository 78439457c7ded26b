#include "engine/BellChain.h"

#include <array>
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
    lanes or, in the wide form, two bells of two lanes side by side. */
template <typename Bell, typename Vector>
[[gnu::always_inline]] inline Vector runBell(Bell& bell, Vector x) noexcept
{
    bell.a1 += bell.da1;
    bell.a2 += bell.da2;
    bell.a3 += bell.da3;
    bell.m1 += bell.dm1;
    const Vector t1 = bell.ratio * bell.ic1;
    const Vector t2 = bell.ratio * bell.ic2;
    const Vector high = x - t2;
    const Vector band = bell.a1 * t1 + bell.a2 * high;
    const Vector low = t2 + bell.a2 * t1 + bell.a3 * high;
    bell.ic1 = band + band - t1;
    bell.ic2 = low + low - t2;
    return x + bell.m1 * band;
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

#if defined(__GNUC__) && defined(__x86_64__)
#define VANTREL_WIDE_CHAIN 1

using Quad = double __attribute__((vector_size(32)));
using QuadMask = long long __attribute__((vector_size(32)));

/** Two neighbouring bells in one wide vector: the first bell's lanes low, the second's high. */
struct BellPair
{
    Quad a1, a2, a3, m1;
    Quad da1, da2, da3, dm1;
    Quad ic1, ic2;
    Quad ratio;
};

[[gnu::always_inline]] __attribute__((target("avx2"))) inline Quad join(PairedDouble low,
                                                                        PairedDouble high) noexcept
{
    return Quad{low[0], low[1], high[0], high[1]};
}

[[gnu::always_inline]] __attribute__((target("avx2"))) inline PairedDouble lowHalf(Quad q) noexcept
{
    return PairedDouble{q[0], q[1]};
}

[[gnu::always_inline]] __attribute__((target("avx2"))) inline PairedDouble highHalf(Quad q) noexcept
{
    return PairedDouble{q[2], q[3]};
}

/** A wide vector back into the two bells' pairs it was joined from. */
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void
split(Quad q, PairedDouble& low, PairedDouble& high) noexcept
{
    low = lowHalf(q);
    high = highHalf(q);
}

/**
 * `Pairs` pairs of bells over a span with AVX: bell b takes sample s − b at step s, so the
 * second bell of a pair runs one sample behind the first and every pair takes its input from
 * the step before. At the edges of the span, where a bell has no sample, its state is kept
 * by selection: the arithmetic of every bell and sample is that of `runBell` on one bell.
 */
template <std::size_t Pairs>
__attribute__((target("avx2"))) void runWideGroup(BellChain::Bell* first, PairedDouble* samples,
                                                  std::size_t count) noexcept
{
    constexpr std::size_t bellsInGroup = 2 * Pairs;
    std::array<BellPair, Pairs> pairs;
    for (std::size_t q = 0; q < Pairs; ++q)
    {
        const BellChain::Bell& a = first[2 * q];
        const BellChain::Bell& b = first[2 * q + 1];
        pairs[q] = {join(a.a1, b.a1),   join(a.a2, b.a2),      join(a.a3, b.a3),
                    join(a.m1, b.m1),   join(a.da1, b.da1),    join(a.da2, b.da2),
                    join(a.da3, b.da3), join(a.dm1, b.dm1),    join(a.ic1, b.ic1),
                    join(a.ic2, b.ic2), join(a.ratio, b.ratio)};
    }
    std::array<Quad, Pairs> outs{};

    const auto has = [count](std::size_t s, std::size_t bell)
    { return s >= bell && s - bell < count; };

    // Steps where some bell of the group has no sample.
    const auto edgeStep = [&](std::size_t s) __attribute__((target("avx2")))
    {
        for (std::size_t q = Pairs; q-- > 0;)
        {
            const PairedDouble lowIn =
                q == 0 ? (s < count ? samples[s] : PairedDouble{}) : highHalf(outs[q - 1]);
            const Quad x = join(lowIn, lowHalf(outs[q]));
            BellPair next = pairs[q];
            const Quad y = runBell(next, x);
            const long long l = has(s, 2 * q) ? -1 : 0;
            const long long h = has(s, 2 * q + 1) ? -1 : 0;
            const QuadMask keep = {l, l, h, h};
            BellPair& now = pairs[q];
            now.a1 = keep ? next.a1 : now.a1;
            now.a2 = keep ? next.a2 : now.a2;
            now.a3 = keep ? next.a3 : now.a3;
            now.m1 = keep ? next.m1 : now.m1;
            now.ic1 = keep ? next.ic1 : now.ic1;
            now.ic2 = keep ? next.ic2 : now.ic2;
            outs[q] = y;
            if (q + 1 == Pairs && h != 0)
                samples[s - (bellsInGroup - 1)] = highHalf(y);
        }
    };

    const std::size_t steps = count + bellsInGroup - 1;
    std::size_t s = 0;
    for (; s < steps && (s + 1 < bellsInGroup || s >= count); ++s)
        edgeStep(s);
    for (; s < count; ++s)
    {
        for (std::size_t q = Pairs; q-- > 0;)
        {
            const PairedDouble lowIn = q == 0 ? samples[s] : highHalf(outs[q == 0 ? 0 : q - 1]);
            const Quad y = runBell(pairs[q], join(lowIn, lowHalf(outs[q])));
            outs[q] = y;
            if (q + 1 == Pairs)
                samples[s - (bellsInGroup - 1)] = highHalf(y);
        }
    }
    for (; s < steps; ++s)
        edgeStep(s);

    for (std::size_t q = 0; q < Pairs; ++q)
    {
        BellChain::Bell& a = first[2 * q];
        BellChain::Bell& b = first[2 * q + 1];
        const BellPair& p = pairs[q];
        split(p.a1, a.a1, b.a1);
        split(p.a2, a.a2, b.a2);
        split(p.a3, a.a3, b.a3);
        split(p.m1, a.m1, b.m1);
        split(p.ic1, a.ic1, b.ic1);
        split(p.ic2, a.ic2, b.ic2);
    }
}

/** Whether this processor runs the wide form; settled before any audio runs. */
const bool wideChain = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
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

void BellChain::processSpan(PairedDouble* samples, std::size_t count, bool wide)
{
    if (count == 0)
        return;
    constexpr std::size_t width = 4;
    const std::size_t total = bells.size();
    std::size_t b = 0;
#if VANTREL_WIDE_CHAIN
    if (wide && wideChain)
    {
        constexpr std::size_t pairs = 3;
        for (; b + 2 * pairs <= total; b += 2 * pairs)
            runWideGroup<pairs>(bells.data() + b, samples, count);
    }
#else
    static_cast<void>(wide);
#endif
    for (; b + width <= total; b += width)
        runGroup<width>(bells.data() + b, samples, count);
    for (; b < total; ++b)
        runGroup<1>(bells.data() + b, samples, count);
}

} // namespace brisoll::vantrel
