#pragma once

#include <cstddef>

namespace brisoll::vantrel
{

#if defined(__GNUC__) || defined(__clang__)

/** Two doubles, lane 0 then lane 1, computed together in one vector register. */
using PairedDouble = double __attribute__((vector_size(16)));

#else

/** Two doubles, lane 0 then lane 1 (portable form of the vector pair). */
struct PairedDouble
{
    double lanes[2] = {0.0, 0.0};

    PairedDouble() = default;
    PairedDouble(double first, double second)
        : lanes{first, second}
    {
    }

    double& operator[](std::size_t lane) { return lanes[lane]; }
    double operator[](std::size_t lane) const { return lanes[lane]; }

    friend PairedDouble operator+(PairedDouble a, PairedDouble b)
    {
        return {a.lanes[0] + b.lanes[0], a.lanes[1] + b.lanes[1]};
    }
    friend PairedDouble operator-(PairedDouble a, PairedDouble b)
    {
        return {a.lanes[0] - b.lanes[0], a.lanes[1] - b.lanes[1]};
    }
    friend PairedDouble operator*(PairedDouble a, PairedDouble b)
    {
        return {a.lanes[0] * b.lanes[0], a.lanes[1] * b.lanes[1]};
    }
    friend PairedDouble operator*(double a, PairedDouble b)
    {
        return {a * b.lanes[0], a * b.lanes[1]};
    }
    PairedDouble& operator+=(PairedDouble b) { return *this = *this + b; }
};

#endif

#if defined(__GNUC__) || defined(__clang__)

/** Four doubles in one vector: two neighbouring pairs; one AVX register, or two SSE2 registers
    where the code is built without AVX. */
using QuadDouble = double __attribute__((vector_size(32)));

// By reference: a 32-byte vector by value would change the calling convention between the
// AVX and the plain builds of a caller.

/** The first pair of a quad. */
inline PairedDouble lowHalf(const QuadDouble& q)
{
    return PairedDouble{q[0], q[1]};
}

/** The second pair of a quad. */
inline PairedDouble highHalf(const QuadDouble& q)
{
    return PairedDouble{q[2], q[3]};
}

#endif

/** Two neighbouring doubles from memory of any alignment. */
inline PairedDouble loadPair(const double* p)
{
    return PairedDouble{p[0], p[1]};
}

/** A pair with the same value in both lanes. */
inline PairedDouble bothLanes(double value)
{
    return PairedDouble{value, value};
}

} // namespace brisoll::vantrel
