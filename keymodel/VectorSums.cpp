#include "keymodel/VectorSums.h"

#include "numeric/CpuDispatch.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace brisoll::vantrel
{

namespace
{

/** Four doubles in one vector: one AVX register, or two SSE2 registers in the plain build. */
using Quad = double __attribute__((vector_size(32)));

// By reference: a 32-byte vector passed by value would change the calling convention
// between the AVX2 and the plain build.
inline void loadQuad(Quad& q, const double* p) noexcept
{
    std::memcpy(&q, p, sizeof q);
}

inline void storeQuad(double* p, const Quad& q) noexcept
{
    std::memcpy(p, &q, sizeof q);
}

} // namespace

VANTREL_CLONES_AVX2 void headScores(const double* diffs, const double* head, std::size_t step,
                                    std::size_t headLength, std::size_t count, double* cross,
                                    double* energy) noexcept
{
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

// The columns a quad at a time, so that any stride works; each entry still sums its r in order.
VANTREL_CLONES_AVX2 void shiftSums(const double* uRe, const double* uIm, std::size_t rows,
                                   std::size_t stride, std::size_t k, std::complex<double>* gram,
                                   std::complex<double>* shift) noexcept
{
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
void lagSums(const double* piece, const double* stored, const std::int64_t* lags, std::size_t count,
             std::size_t step, std::size_t compared, std::size_t span, double* cross,
             double* energy) noexcept
{
    const auto t = static_cast<std::int64_t>(compared);
    const auto e = static_cast<std::int64_t>(span);
    const auto stride = static_cast<std::int64_t>(step);
    std::array<double, lagBatch> v{};
    std::array<double, lagBatch> w{};
    std::array<std::int64_t, lagBatch> from{};
    std::array<std::int64_t, lagBatch> to{};
    count = std::min(count, lagBatch);
    std::int64_t first = e;
    std::int64_t last = 0;
    std::int64_t allFrom = 0;
    std::int64_t allTo = e;
    for (std::size_t i = 0; i < count; ++i)
    {
        from[i] = std::max<std::int64_t>(0, -lags[i]);
        to[i] = std::min(e, t - lags[i]);
        first = std::min(first, from[i]);
        last = std::max(last, to[i]);
        allFrom = std::max(allFrom, from[i]);
        allTo = std::min(allTo, to[i]);
    }
    const auto add = [&](std::int64_t k, std::size_t i, double s)
    {
        const double p = piece[k + lags[i]];
        v[i] += p * s;
        w[i] += p * p;
    };
    const auto edge = [&](std::int64_t k)
    {
        for (std::size_t i = 0; i < count; ++i)
            if (k >= from[i] && k < to[i])
                add(k, i, stored[k]);
    };
    // The samples every lag takes run unchecked, in full batches; the ends check each lag.
    std::int64_t k = first;
    if (count == lagBatch && allFrom < allTo)
    {
        for (; k < allFrom; k += stride)
            edge(k);
        for (; k < allTo; k += stride)
        {
            const double s = stored[k];
            for (std::size_t i = 0; i < lagBatch; ++i)
                add(k, i, s);
        }
    }
    for (; k < last; k += stride)
        edge(k);
    for (std::size_t i = 0; i < count; ++i)
    {
        cross[i] = v[i];
        energy[i] = w[i];
    }
}

/**
 * For finite samples a complex multiply is its plain formula, and (a + ib)·conj(c + id) is
 * (a·c − b·(−d), a·(−d) + b·c), which is (a·c + b·d, b·c − a·d) to the bit; so the entries of a
 * row run as vectors. Built for AVX2 where the processor has it.
 */
VANTREL_CLONES_AVX2 void slideCovariance(const double* xRe, const double* xIm, std::size_t p,
                                         std::size_t n, double* rRe, double* rIm) noexcept
{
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

} // namespace brisoll::vantrel
