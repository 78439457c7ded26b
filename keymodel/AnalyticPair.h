#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace brisoll::vantrel
{

/** Coefficients of a pair of all-pass chains whose outputs differ by 90 degrees above
    transitionHz (and below sampleRate/2 - transitionHz). Designed as the polyphase half-band
    filter of order 2N + 1 from the elliptic nome; even entries form one chain, odd entries the
    other, each section being out = c * (in + y[n-2]) - in[n-2]. */
template <std::size_t N>
std::array<double, N> analyticPairFor(double sampleRate, double transitionHz)
{
    constexpr double pi = 3.14159265358979323846;
    const double t = std::tan((1.0 - 2.0 * transitionHz / sampleRate) * pi / 4.0);
    const double k = t * t;
    const double r = std::pow(1.0 - k * k, 0.25);
    const double e = (1.0 - r) / (2.0 * (1.0 + r));
    const double e4 = e * e * e * e;
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    const double order = static_cast<double>(2 * N + 1);

    std::array<double, N> coefficients{};
    for (std::size_t j = 0; j < N; ++j)
    {
        const double c = static_cast<double>(j + 1);

        // Both theta series stop after the first negligible term, which is still added.
        double num = 0.0;
        double sign = 1.0;
        for (int i = 0;; ++i)
        {
            const double term = sign * std::pow(q, static_cast<double>(i * (i + 1))) *
                                std::sin((2.0 * i + 1.0) * c * pi / order);
            num += term;
            sign = -sign;
            if (!(std::abs(term) > 1e-100)) // also ends on NaN
            {
                break;
            }
        }
        num *= std::pow(q, 0.25);

        double den = 0.5;
        sign = -1.0;
        for (int i = 1;; ++i)
        {
            const double term =
                sign * std::pow(q, static_cast<double>(i * i)) * std::cos(2.0 * i * c * pi / order);
            den += term;
            sign = -sign;
            if (!(std::abs(term) > 1e-100)) // also ends on NaN
            {
                break;
            }
        }

        const double w = num / den;
        const double w2 = w * w;
        const double x = std::sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
        coefficients[j] = (1.0 - x) / (1.0 + x);
    }
    return coefficients;
}

} // namespace brisoll::vantrel
