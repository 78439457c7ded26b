#pragma once

#include <cmath>
#include <complex>

namespace brisoll::vantrel
{

namespace detail
{
/** The rounded square root of ax² + ay², corrected by the exact residual of its rounding
    (Borges' correction without fused multiply-adds); ax >= ay >= 0, both in range. */
inline double correctedRoot(double ax, double ay) noexcept
{
    double h = std::sqrt(ax * ax + ay * ay);
    double t1 = 0.0;
    double t2 = 0.0;
    if (h <= 2.0 * ay)
    {
        const double delta = h - ay;
        t1 = ax * (2.0 * delta - ax);
        t2 = (delta - 2.0 * (ax - ay)) * delta;
    }
    else
    {
        const double delta = h - ax;
        t1 = 2.0 * delta * (ax - 2.0 * ay);
        t2 = (4.0 * delta - ay) * ay + delta * delta;
    }
    h -= (t1 + t2) / (2.0 * h);
    return h;
}
} // namespace detail

/**
 * sqrt(x² + y²) without overflow or underflow on the way, within an ulp: the same bits on
 * every processor and C library. The C library's hypot differs in the last bit between them
 * (on ARM64 it takes a fused multiply-add), which moved renders by up to an ulp of a sample;
 * this one gives what x86-64's gives.
 */
inline double hypotenuse(double x, double y) noexcept
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::isinf(x) || std::isinf(y) ? HUGE_VAL : x + y;
    x = std::fabs(x);
    y = std::fabs(y);
    const double ax = x < y ? y : x;
    const double ay = x < y ? x : y;
    // Beyond these the squares would overflow or lose their bits: both are scaled by a power
    // of two, which is exact. Below a 2⁻⁵⁴ ratio the smaller one no longer counts.
    constexpr double scale = 0x1p-600;
    constexpr double large = 0x1p+511;
    constexpr double tiny = 0x1p-511;
    constexpr double negligible = 0x1p-54;
    if (ax > large)
        return ay <= ax * negligible ? ax + ay
                                     : detail::correctedRoot(ax * scale, ay * scale) / scale;
    if (ay < tiny)
        return ax >= ay / negligible ? ax + ay
                                     : detail::correctedRoot(ax / scale, ay / scale) * scale;
    return ay <= ax * negligible ? ax + ay : detail::correctedRoot(ax, ay);
}

/** |z|, through `hypotenuse`: the same bits on every processor. */
inline double magnitude(const std::complex<double>& z) noexcept
{
    return hypotenuse(z.real(), z.imag());
}

} // namespace brisoll::vantrel
