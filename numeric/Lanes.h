#pragma once

#include <cstddef>
#include <functional>

/** Vectors of doubles in two forms that give the same bits: the compiler's own vector types
    (GCC and clang) and a plain aggregate any C++ compiler accepts. Vector code is written once,
    as a template on the form (`BuiltinLanes` or `PortableLanes`, `ChosenLanes` for the build),
    and uses only what both offer: the arithmetic operators lane by lane, with a scalar on
    either side standing for the scalar in every lane; brace initialisation; `[]`; `==` and `|`
    on its results; and the functions below for what the built-in types spell with builtins. */
namespace brisoll::vantrel::lanes
{

/** The result of a lane-by-lane comparison of two `Lanes`: true where it holds. */
template <std::size_t N>
struct LaneMask
{
    bool lane[N];

    [[gnu::always_inline]] friend LaneMask operator|(const LaneMask& a, const LaneMask& b) noexcept
    {
        LaneMask r;
        for (std::size_t i = 0; i < N; ++i)
            r.lane[i] = a.lane[i] || b.lane[i];
        return r;
    }
};

/**
 * N doubles, each operation taken lane by lane, in lane order, with the one IEEE operation the
 * built-in vector's lane gets: the portable form. An aggregate, so `Lanes<4>{}` is all zeros
 * and `Lanes<4>{a, b, c, d}` fills it in order; trivially copyable, so memcpy moves it.
 */
template <std::size_t N>
struct Lanes
{
    double lane[N];

    [[gnu::always_inline]] double& operator[](std::size_t i) noexcept { return lane[i]; }
    [[gnu::always_inline]] double operator[](std::size_t i) const noexcept { return lane[i]; }

    [[gnu::always_inline]] friend Lanes operator-(const Lanes& a) noexcept
    {
        Lanes r;
        for (std::size_t i = 0; i < N; ++i)
            r.lane[i] = -a.lane[i];
        return r;
    }

    /** All N lanes holding `value`. */
    [[gnu::always_inline]] static Lanes filled(double value) noexcept
    {
        Lanes r;
        for (std::size_t i = 0; i < N; ++i)
            r.lane[i] = value;
        return r;
    }

    /** op(a[i], b[i]) in each lane i. */
    template <typename Op>
    [[gnu::always_inline]] static Lanes combine(const Lanes& a, const Lanes& b, Op op) noexcept
    {
        Lanes r;
        for (std::size_t i = 0; i < N; ++i)
            r.lane[i] = op(a.lane[i], b.lane[i]);
        return r;
    }

    [[gnu::always_inline]] friend Lanes operator+(const Lanes& a, const Lanes& b) noexcept
    {
        return combine(a, b, std::plus<>{});
    }
    [[gnu::always_inline]] friend Lanes operator-(const Lanes& a, const Lanes& b) noexcept
    {
        return combine(a, b, std::minus<>{});
    }
    [[gnu::always_inline]] friend Lanes operator*(const Lanes& a, const Lanes& b) noexcept
    {
        return combine(a, b, std::multiplies<>{});
    }
    [[gnu::always_inline]] friend Lanes operator/(const Lanes& a, const Lanes& b) noexcept
    {
        return combine(a, b, std::divides<>{});
    }
    [[gnu::always_inline]] friend Lanes operator+(const Lanes& a, double b) noexcept
    {
        return a + filled(b);
    }
    [[gnu::always_inline]] friend Lanes operator-(const Lanes& a, double b) noexcept
    {
        return a - filled(b);
    }
    [[gnu::always_inline]] friend Lanes operator*(const Lanes& a, double b) noexcept
    {
        return a * filled(b);
    }
    [[gnu::always_inline]] friend Lanes operator/(const Lanes& a, double b) noexcept
    {
        return a / filled(b);
    }
    [[gnu::always_inline]] friend Lanes operator+(double a, const Lanes& b) noexcept
    {
        return filled(a) + b;
    }
    [[gnu::always_inline]] friend Lanes operator-(double a, const Lanes& b) noexcept
    {
        return filled(a) - b;
    }
    [[gnu::always_inline]] friend Lanes operator*(double a, const Lanes& b) noexcept
    {
        return filled(a) * b;
    }
    [[gnu::always_inline]] friend Lanes operator/(double a, const Lanes& b) noexcept
    {
        return filled(a) / b;
    }
    [[gnu::always_inline]] Lanes& operator+=(const Lanes& b) noexcept { return *this = *this + b; }
    [[gnu::always_inline]] Lanes& operator-=(const Lanes& b) noexcept { return *this = *this - b; }
    [[gnu::always_inline]] Lanes& operator*=(const Lanes& b) noexcept { return *this = *this * b; }
    [[gnu::always_inline]] Lanes& operator/=(const Lanes& b) noexcept { return *this = *this / b; }

    [[gnu::always_inline]] friend LaneMask<N> operator==(const Lanes& a, const Lanes& b) noexcept
    {
        LaneMask<N> r;
        for (std::size_t i = 0; i < N; ++i)
            r.lane[i] = a.lane[i] == b.lane[i];
        return r;
    }
};

/** The portable form: `Of<N>` is N doubles in a `Lanes`. */
struct PortableLanes
{
    template <std::size_t N>
    using Of = Lanes<N>;
};

/** out = a where the mask holds, b elsewhere. */
template <std::size_t N>
[[gnu::always_inline]] inline void select(const LaneMask<N>& mask, const Lanes<N>& a,
                                          const Lanes<N>& b, Lanes<N>& out) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        out.lane[i] = mask.lane[i] ? a.lane[i] : b.lane[i];
}

/** Lanes 1, 0, 3, 2, …: the two lanes of each pair swapped. */
template <std::size_t N>
[[gnu::always_inline]] inline void swapPairs(const Lanes<N>& v, Lanes<N>& out) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        out.lane[i] = v.lane[i ^ 1];
}

/** The even lanes of `even` and the odd lanes of `odd`, each in its place. */
template <std::size_t N>
[[gnu::always_inline]] inline void interleave(const Lanes<N>& even, const Lanes<N>& odd,
                                              Lanes<N>& out) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        out.lane[i] = i % 2 == 0 ? even.lane[i] : odd.lane[i];
}

/** Lanes 0, 0, 2, 2, …: each pair's first lane in both of its lanes. */
template <std::size_t N>
[[gnu::always_inline]] inline void pairFirsts(const Lanes<N>& v, Lanes<N>& out) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        out.lane[i] = v.lane[i & ~std::size_t{1}];
}

/** Lanes 1, 1, 3, 3, …: each pair's second lane in both of its lanes. */
template <std::size_t N>
[[gnu::always_inline]] inline void pairSeconds(const Lanes<N>& v, Lanes<N>& out) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        out.lane[i] = v.lane[i | 1];
}

#if defined(__GNUC__)

/** The compiler's vector of N doubles. */
template <std::size_t N>
struct BuiltinVector;
template <>
struct BuiltinVector<2>
{
    using Type = double __attribute__((vector_size(2 * sizeof(double))));
};
template <>
struct BuiltinVector<4>
{
    using Type = double __attribute__((vector_size(4 * sizeof(double))));
};
template <>
struct BuiltinVector<8>
{
    using Type = double __attribute__((vector_size(8 * sizeof(double))));
};

/** The compiler's own form: `Of<N>` is its vector of N doubles. */
struct BuiltinLanes
{
    template <std::size_t N>
    using Of = typename BuiltinVector<N>::Type;
};

// The functions above for the built-in vectors. They go by reference: a vector of 32 bytes or
// more by value would take another calling convention in an AVX build than in a plain one.

/** out = a where the mask (a built-in comparison's result) holds, b elsewhere. */
template <typename Mask, typename Vector>
[[gnu::always_inline]] inline void select(const Mask& mask, const Vector& a, const Vector& b,
                                          Vector& out) noexcept
{
    out = mask ? a : b;
}

[[gnu::always_inline]] inline void swapPairs(const BuiltinVector<2>::Type& v,
                                             BuiltinVector<2>::Type& out) noexcept
{
    out = __builtin_shufflevector(v, v, 1, 0);
}

[[gnu::always_inline]] inline void swapPairs(const BuiltinVector<4>::Type& v,
                                             BuiltinVector<4>::Type& out) noexcept
{
    out = __builtin_shufflevector(v, v, 1, 0, 3, 2);
}

[[gnu::always_inline]] inline void interleave(const BuiltinVector<2>::Type& even,
                                              const BuiltinVector<2>::Type& odd,
                                              BuiltinVector<2>::Type& out) noexcept
{
    out = __builtin_shufflevector(even, odd, 0, 3);
}

[[gnu::always_inline]] inline void interleave(const BuiltinVector<4>::Type& even,
                                              const BuiltinVector<4>::Type& odd,
                                              BuiltinVector<4>::Type& out) noexcept
{
    out = __builtin_shufflevector(even, odd, 0, 5, 2, 7);
}

[[gnu::always_inline]] inline void pairFirsts(const BuiltinVector<2>::Type& v,
                                              BuiltinVector<2>::Type& out) noexcept
{
    out = __builtin_shufflevector(v, v, 0, 0);
}

[[gnu::always_inline]] inline void pairFirsts(const BuiltinVector<4>::Type& v,
                                              BuiltinVector<4>::Type& out) noexcept
{
    out = __builtin_shufflevector(v, v, 0, 0, 2, 2);
}

[[gnu::always_inline]] inline void pairSeconds(const BuiltinVector<2>::Type& v,
                                               BuiltinVector<2>::Type& out) noexcept
{
    out = __builtin_shufflevector(v, v, 1, 1);
}

[[gnu::always_inline]] inline void pairSeconds(const BuiltinVector<4>::Type& v,
                                               BuiltinVector<4>::Type& out) noexcept
{
    out = __builtin_shufflevector(v, v, 1, 1, 3, 3);
}

#endif

#if defined(__GNUC__) && !defined(VANTREL_PORTABLE_VECTORS)
/** The form this build's vector code runs in. */
using ChosenLanes = BuiltinLanes;
#else
/** The form this build's vector code runs in. */
using ChosenLanes = PortableLanes;
#endif

/** A form's vector of N doubles. */
template <typename Form, std::size_t N>
using LanesOf = typename Form::template Of<N>;

} // namespace brisoll::vantrel::lanes
