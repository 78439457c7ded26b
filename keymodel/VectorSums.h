#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

namespace brisoll::vantrel
{

/** For each candidate c below count, cross[c] = Σ diffs[c + k]·head[k] and energy[c] =
    Σ diffs[c + k]² over k = step, 2·step, … below headLength, each sum taken in that order of k
    from 0.0: lane for lane what one candidate's plain loop gives, several candidates to a
    vector. */
void headScores(const double* diffs, const double* head, std::size_t step, std::size_t headLength,
                std::size_t count, double* cross, double* energy) noexcept;

/** gram(a, b) = Σ conj(u(r, a))·u(r, b) and shift(a, b) = Σ conj(u(r, a))·u(r + 1, b) over
    r < rows − 1, for a and b below k (both k × k, row by row), from the rows × stride matrix u
    (stride a multiple of 4, k at most stride) split into real and imaginary planes. Each entry is
    summed over r in order with the products the complex multiply forms for finite factors:
    entry for entry what the plain complex loop gives when u is finite. */
void shiftSums(const double* uRe, const double* uIm, std::size_t rows, std::size_t stride,
               std::size_t k, std::complex<double>* gram, std::complex<double>* shift) noexcept;

/** The most lags `lagSums` takes at once. */
inline constexpr std::size_t lagBatch = 4;

/** For each of `count` (at most `lagBatch`) lags, on one grid of the step: cross[i] =
    Σ piece[k + lags[i]]·stored[k] and energy[i] = Σ piece[k + lags[i]]² over k = max(0, −lag),
    + step, … below both span and compared − lag, each sum taken in that order of k from 0.0:
    lane for lane what one lag's plain loop gives, the lags' chains of additions side by side. */
void lagSums(const double* piece, const double* stored, const std::int64_t* lags, std::size_t count,
             std::size_t step, std::size_t compared, std::size_t span, double* cross,
             double* energy) noexcept;

/** Rows 1 … p − 1 of the upper triangle of the p × p covariance of n delay vectors of the
    samples x, from its first row (rRe, rIm: p × p, row by row, split into real and imaginary
    planes, as x is), by sliding the sum one sample along: R(i, j) = R(i − 1, j − 1) −
    x(i − 1)·conj(x(j − 1)) + x(n − 1 + i)·conj(x(n − 1 + j)) for i ≤ j. Entry for entry what the
    complex formula gives for finite samples. */
void slideCovariance(const double* xRe, const double* xIm, std::size_t p, std::size_t n,
                     double* rRe, double* rIm) noexcept;

} // namespace brisoll::vantrel
