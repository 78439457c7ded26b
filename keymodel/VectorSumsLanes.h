#pragma once

#include "numeric/Lanes.h"

#include <complex>
#include <cstddef>
#include <cstring>

/** The vector code of the sums in VectorSums.h, as templates on the lane form (numeric/Lanes.h):
    VectorSums.cpp runs the build's form, and either form gives the same bits. Each does what
    its namesake there is documented to do. */
namespace brisoll::vantrel::kernels
{

/** Four doubles from memory of any alignment (`storeQuad`: into it). By reference: a 32-byte
    vector passed by value would change the calling convention between the AVX2 and the plain
    build. */
template <typename Vector>
[[gnu::always_inline]] inline void loadQuad(Vector& q, const double* p) noexcept
{
    std::memcpy(&q, p, sizeof q);
}

template <typename Vector>
[[gnu::always_inline]] inline void storeQuad(double* p, const Vector& q) noexcept
{
    std::memcpy(p, &q, sizeof q);
}

/** Sixteen candidates to four vectors of four, then four to one, then one at a time. */
template <typename Form>
[[gnu::always_inline]] inline void
headScores(const double* diffs, const double* head, std::size_t step, std::size_t headLength,
           std::size_t count, double* cross, double* energy) noexcept
{
    using Quad = lanes::LanesOf<Form, 4>;
    std::size_t c = 0;
    // Sixteen candidates at a time: eight independent chains of sums hide the adds' latency.
    for (; c + 16 <= count; c += 16)
    {
        Quad x0{}, x1{}, x2{}, x3{}, e0{}, e1{}, e2{}, e3{};
        for (std::size_t k = step; k < headLength; k += step)
        {
            const double v = head[k];
            const Quad h = {v, v, v, v};
            const double* d = diffs + c + k;
            Quad d0, d1, d2, d3;
            loadQuad(d0, d);
            loadQuad(d1, d + 4);
            loadQuad(d2, d + 8);
            loadQuad(d3, d + 12);
            x0 += d0 * h;
            e0 += d0 * d0;
            x1 += d1 * h;
            e1 += d1 * d1;
            x2 += d2 * h;
            e2 += d2 * d2;
            x3 += d3 * h;
            e3 += d3 * d3;
        }
        storeQuad(cross + c, x0);
        storeQuad(cross + c + 4, x1);
        storeQuad(cross + c + 8, x2);
        storeQuad(cross + c + 12, x3);
        storeQuad(energy + c, e0);
        storeQuad(energy + c + 4, e1);
        storeQuad(energy + c + 8, e2);
        storeQuad(energy + c + 12, e3);
    }
    for (; c + 4 <= count; c += 4)
    {
        Quad x{}, e{};
        for (std::size_t k = step; k < headLength; k += step)
        {
            const double v = head[k];
            const Quad h = {v, v, v, v};
            Quad d;
            loadQuad(d, diffs + c + k);
            x += d * h;
            e += d * d;
        }
        storeQuad(cross + c, x);
        storeQuad(energy + c, e);
    }
    for (; c < count; ++c)
    {
        double x = 0.0;
        double e = 0.0;
        for (std::size_t k = step; k < headLength; k += step)
        {
            const double d = diffs[c + k];
            x += d * head[k];
            e += d * d;
        }
        cross[c] = x;
        energy[c] = e;
    }
}

/** The columns a quad at a time, so that any stride works; each entry still sums its r in order. */
template <typename Form>
[[gnu::always_inline]] inline void
shiftSums(const double* uRe, const double* uIm, std::size_t rows, std::size_t stride, std::size_t k,
          std::complex<double>* gram, std::complex<double>* shift) noexcept
{
    using Quad = lanes::LanesOf<Form, 4>;
    const std::size_t quads = (k + 3) / 4;
    for (std::size_t a = 0; a < k; ++a)
    {
        for (std::size_t c = 0; c < quads; ++c)
        {
            Quad gRe{}, gIm{}, sRe{}, sIm{};
            for (std::size_t r = 0; r + 1 < rows; ++r)
            {
                const double u = uRe[r * stride + a];
                const double v = -uIm[r * stride + a]; // conj(u(r, a))
                const Quad leftRe = {u, u, u, u};
                const Quad leftIm = {v, v, v, v};
                const double* xRe = uRe + r * stride + 4 * c;
                const double* xIm = uIm + r * stride + 4 * c;
                Quad thisRe, thisIm, nextRe, nextIm;
                loadQuad(thisRe, xRe);
                loadQuad(thisIm, xIm);
                loadQuad(nextRe, xRe + stride);
                loadQuad(nextIm, xIm + stride);
                gRe += leftRe * thisRe - leftIm * thisIm;
                gIm += leftRe * thisIm + leftIm * thisRe;
                sRe += leftRe * nextRe - leftIm * nextIm;
                sIm += leftRe * nextIm + leftIm * nextRe;
            }
            for (std::size_t lane = 0; lane < 4 && 4 * c + lane < k; ++lane)
            {
                const std::size_t b = 4 * c + lane;
                gram[a * k + b] = {gRe[lane], gIm[lane]};
                shift[a * k + b] = {sRe[lane], sIm[lane]};
            }
        }
    }
}

/**
 * For finite samples a complex multiply is its plain formula, and (a + ib)·conj(c + id) is
 * (a·c − b·(−d), a·(−d) + b·c), which is (a·c + b·d, b·c − a·d) to the bit; so the entries of a
 * row run as vectors.
 */
template <typename Form>
[[gnu::always_inline]] inline void slideCovariance(const double* xRe, const double* xIm,
                                                   std::size_t p, std::size_t n, double* rRe,
                                                   double* rIm) noexcept
{
    using Quad = lanes::LanesOf<Form, 4>;
    for (std::size_t i = 1; i < p; ++i)
    {
        const double a = xRe[i - 1];
        const double b = xIm[i - 1];
        const double e = xRe[n - 1 + i];
        const double f = xIm[n - 1 + i];
        const double* beforeRe = rRe + (i - 1) * p - 1;
        const double* beforeIm = rIm + (i - 1) * p - 1;
        double* rowRe = rRe + i * p;
        double* rowIm = rIm + i * p;
        // The same expression for four entries of the row, then for the rest one at a time
        // (written out twice, not as a lambda: vector code in a lambda came out in halves).
        std::size_t j = i;
        for (; j + 4 <= p; j += 4)
        {
            Quad c;
            Quad d;
            Quad g;
            Quad h;
            Quad re;
            Quad im;
            std::memcpy(&c, xRe + j - 1, sizeof c);
            std::memcpy(&d, xIm + j - 1, sizeof d);
            std::memcpy(&g, xRe + n - 1 + j, sizeof g);
            std::memcpy(&h, xIm + n - 1 + j, sizeof h);
            std::memcpy(&re, beforeRe + j, sizeof re);
            std::memcpy(&im, beforeIm + j, sizeof im);
            re = (re - (a * c + b * d)) + (e * g + f * h);
            im = (im - (b * c - a * d)) + (f * g - e * h);
            std::memcpy(rowRe + j, &re, sizeof re);
            std::memcpy(rowIm + j, &im, sizeof im);
        }
        for (; j < p; ++j)
        {
            const double c = xRe[j - 1];
            const double d = xIm[j - 1];
            const double g = xRe[n - 1 + j];
            const double h = xIm[n - 1 + j];
            rowRe[j] = (beforeRe[j] - (a * c + b * d)) + (e * g + f * h);
            rowIm[j] = (beforeIm[j] - (b * c - a * d)) + (f * g - e * h);
        }
    }
}

} // namespace brisoll::vantrel::kernels
