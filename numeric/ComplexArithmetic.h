#pragma once

#include "numeric/Hypotenuse.h"

#include <cfloat>
#include <cmath>
#include <complex>

namespace brisoll::vantrel
{

/**
 * a / b for complex numbers with the bits x86-64 gives. The compiler's run-time library does
 * the division with Smith's method, and on ARM64 it is built with fused multiply-adds, so its
 * quotients differed in the last bit there; this is the same method with every product
 * rounded on its own, scaled the same way against overflow and underflow.
 */
inline std::complex<double> quotient(const std::complex<double>& numerator,
                                     const std::complex<double>& denominator) noexcept
{
    double a = numerator.real();
    double b = numerator.imag();
    double c = denominator.real();
    double d = denominator.imag();
    constexpr double big = DBL_MAX / 2.0;
    constexpr double least = DBL_MIN;
    constexpr double small = DBL_EPSILON;
    constexpr double raise = 1.0 / DBL_EPSILON;
    constexpr double largeEnough = big * small;
    const auto scaleAll = [&](double by)
    {
        a *= by;
        b *= by;
        c *= by;
        d *= by;
    };
    // The larger part of the denominator leads; x and y come out the same way round.
    const bool imagLeads = std::fabs(c) < std::fabs(d);
    const double lead = imagLeads ? std::fabs(d) : std::fabs(c);
    if (lead >= big)
        scaleAll(0.5);
    const double leadAfter = imagLeads ? std::fabs(d) : std::fabs(c);
    if (leadAfter < small)
        scaleAll(raise);
    else if ((std::fabs(a) < least && std::fabs(b) < largeEnough && leadAfter < largeEnough) ||
             (std::fabs(b) < least && std::fabs(a) < largeEnough && leadAfter < largeEnough))
        scaleAll(raise);

    double x = 0.0;
    double y = 0.0;
    if (imagLeads)
    {
        const double ratio = c / d;
        const double denom = (c * ratio) + d;
        if (std::fabs(ratio) > least)
        {
            x = ((a * ratio) + b) / denom;
            y = ((b * ratio) - a) / denom;
        }
        else
        {
            x = ((c * (a / d)) + b) / denom;
            y = ((c * (b / d)) - a) / denom;
        }
    }
    else
    {
        const double ratio = d / c;
        const double denom = (d * ratio) + c;
        if (std::fabs(ratio) > least)
        {
            x = ((b * ratio) + a) / denom;
            y = (b - (a * ratio)) / denom;
        }
        else
        {
            x = (a + (d * (b / c))) / denom;
            y = (b - (d * (a / c))) / denom;
        }
    }

    if (std::isnan(x) && std::isnan(y))
    {
        // Infinities and zeros that came out as NaN + iNaN, as C's Annex G has them.
        if (c == 0.0 && d == 0.0 && (!std::isnan(a) || !std::isnan(b)))
        {
            x = std::copysign(HUGE_VAL, c) * a;
            y = std::copysign(HUGE_VAL, c) * b;
        }
        else if ((std::isinf(a) || std::isinf(b)) && std::isfinite(c) && std::isfinite(d))
        {
            a = std::copysign(std::isinf(a) ? 1.0 : 0.0, a);
            b = std::copysign(std::isinf(b) ? 1.0 : 0.0, b);
            x = HUGE_VAL * (a * c + b * d);
            y = HUGE_VAL * (b * c - a * d);
        }
        else if ((std::isinf(c) || std::isinf(d)) && std::isfinite(a) && std::isfinite(b))
        {
            c = std::copysign(std::isinf(c) ? 1.0 : 0.0, c);
            d = std::copysign(std::isinf(d) ? 1.0 : 0.0, d);
            x = 0.0 * (a * c + b * d);
            y = 0.0 * (b * c - a * d);
        }
    }
    return {x, y};
}

/**
 * The principal square root of z with the bits x86-64's C library gives: its method, with the
 * modulus through `hypotenuse`. The C library's own takes its hypot, which differs in the last
 * bit on ARM64, and so did the roots.
 */
inline std::complex<double> squareRoot(const std::complex<double>& z) noexcept
{
    double re = z.real();
    double im = z.imag();
    if (!std::isfinite(re) || !std::isfinite(im))
        return std::sqrt(z); // the C library's special values, the same everywhere
    if (im == 0.0)
    {
        if (re < 0.0)
            return {0.0, std::copysign(std::sqrt(-re), im)};
        return {std::fabs(std::sqrt(re)), std::copysign(0.0, im)};
    }
    if (re == 0.0)
    {
        const double r = std::fabs(im) >= 2.0 * DBL_MIN ? std::sqrt(0.5 * std::fabs(im))
                                                        : 0.5 * std::sqrt(2.0 * std::fabs(im));
        return {r, std::copysign(r, im)};
    }

    // Scaled by powers of four where the modulus would overflow or lose its bits.
    int scale = 0;
    if (std::fabs(re) > DBL_MAX / 4.0)
    {
        scale = 1;
        re = std::scalbn(re, -2);
        im = std::scalbn(im, -2);
    }
    if (std::fabs(im) > DBL_MAX / 4.0)
    {
        scale = 1;
        re = std::fabs(re) >= 4.0 * DBL_MIN ? std::scalbn(re, -2) : 0.0;
        im = std::scalbn(im, -2);
    }
    else if (std::fabs(re) < 2.0 * DBL_MIN && std::fabs(im) < 2.0 * DBL_MIN)
    {
        scale = -((DBL_MANT_DIG + 1) / 2);
        re = std::scalbn(re, -2 * scale);
        im = std::scalbn(im, -2 * scale);
    }

    const double d = hypotenuse(re, im);
    double r = 0.0;
    double s = 0.0;
    // 2 Re·Im of the root is Im z: the smaller part from it, with no cancellation in d ± Re z.
    if (re > 0.0)
    {
        r = std::sqrt(0.5 * (d + re));
        if (scale == 1 && std::fabs(im) < 1.0)
        {
            s = im / r;
            r = std::scalbn(r, scale);
            scale = 0;
        }
        else
        {
            s = 0.5 * (im / r);
        }
    }
    else
    {
        s = std::sqrt(0.5 * (d - re));
        if (scale == 1 && std::fabs(im) < 1.0)
        {
            r = std::fabs(im / s);
            s = std::scalbn(s, scale);
            scale = 0;
        }
        else
        {
            r = std::fabs(0.5 * (im / s));
        }
    }
    if (scale != 0)
    {
        r = std::scalbn(r, scale);
        s = std::scalbn(s, scale);
    }
    return {r, std::copysign(s, im)};
}

} // namespace brisoll::vantrel
