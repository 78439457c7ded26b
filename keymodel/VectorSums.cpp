#include "keymodel/VectorSums.h"

#include "keymodel/VectorSumsLanes.h"
#include "numeric/CpuDispatch.h"
#include "numeric/Lanes.h"

#include <algorithm>
#include <array>

namespace brisoll::vantrel
{

namespace
{

/** The vector code's lane form in this build. */
using Form = lanes::ChosenLanes;

} // namespace

VANTREL_CLONES_AVX2 void headScores(const double* diffs, const double* head, std::size_t step,
                                    std::size_t headLength, std::size_t count, double* cross,
                                    double* energy) noexcept
{
    kernels::headScores<Form>(diffs, head, step, headLength, count, cross, energy);
}

// The columns a quad at a time, so that any stride works; each entry still sums its r in order.
VANTREL_CLONES_AVX2 void shiftSums(const double* uRe, const double* uIm, std::size_t rows,
                                   std::size_t stride, std::size_t k, std::complex<double>* gram,
                                   std::complex<double>* shift) noexcept
{
    kernels::shiftSums<Form>(uRe, uIm, rows, stride, k, gram, shift);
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
    kernels::slideCovariance<Form>(xRe, xIm, p, n, rRe, rIm);
}

} // namespace brisoll::vantrel
