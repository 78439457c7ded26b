#pragma once

#include "keymodel/SeveralTones.h"
#include "numeric/Lanes.h"

#include <complex>
#include <cstddef>
#include <cstring>

/** The vector code of the several-tones analysis, as templates on the lane form
    (numeric/Lanes.h): SeveralTones.cpp runs the build's form, and either form gives the same
    bits. */
namespace brisoll::vantrel::kernels
{

/** Adds one term of a row's sums over `Vector`-wide groups of columns from `first` on. */
template <typename Vector, std::size_t Groups>
[[gnu::always_inline]] inline void addColumns(Vector (&sumRe)[Groups], Vector (&sumIm)[Groups],
                                              double re, double im, const double* cRe,
                                              const double* cIm) noexcept
{
    constexpr std::size_t width = sizeof(Vector) / sizeof(double);
    // x − 0 is x exactly and compiles to the broadcast alone.
    const Vector a = re - Vector{};
    const Vector b = im - Vector{};
    for (std::size_t c = 0; c < Groups; ++c)
    {
        Vector xRe;
        Vector xIm;
        std::memcpy(&xRe, cRe + width * c, sizeof xRe);
        std::memcpy(&xIm, cIm + width * c, sizeof xIm);
        sumRe[c] += a * xRe - b * xIm;
        sumIm[c] += a * xIm + b * xRe;
    }
}

/**
 * out(i, c) = Σ_j r(i, j)·b(j, c) for the rows × inner matrix r and the inner × `dims` matrix
 * b, all split into real and imaginary planes; every entry is summed over j in order with the
 * products a complex multiply forms, eight columns to a vector and the rest four to one. Each
 * column's arithmetic is its own whatever the vectors' width, so every build gives the same
 * sums. (A zero factor of either sign gives the same sums: they start at +0.)
 */
template <typename Form>
[[gnu::always_inline]] inline void
productRows(const double* rRe, const double* rIm, std::size_t rows, std::size_t inner,
            const double* bRe, const double* bIm, std::complex<double>* out) noexcept
{
    constexpr std::size_t dims = SeveralTones::maxTones;
    using DoubleQuad = lanes::LanesOf<Form, 4>;
    using DoubleOct = lanes::LanesOf<Form, 8>;
    constexpr std::size_t octs = dims / 8;
    constexpr std::size_t quads = dims % 8 / 4;
    static_assert(dims % 4 == 0 && octs > 0 && quads > 0);
    for (std::size_t i = 0; i < rows; ++i)
    {
        DoubleOct sumRe[octs] = {};
        DoubleOct sumIm[octs] = {};
        DoubleQuad restRe[quads] = {};
        DoubleQuad restIm[quads] = {};
        const double* rowRe = rRe + i * inner;
        const double* rowIm = rIm + i * inner;
        for (std::size_t j = 0; j < inner; ++j)
        {
            const double* cRe = bRe + j * dims;
            const double* cIm = bIm + j * dims;
            addColumns(sumRe, sumIm, rowRe[j], rowIm[j], cRe, cIm);
            addColumns(restRe, restIm, rowRe[j], rowIm[j], cRe + 8 * octs, cIm + 8 * octs);
        }
        for (std::size_t c = 0; c < octs; ++c)
            for (std::size_t lane = 0; lane < 8; ++lane)
                out[i * dims + 8 * c + lane] = {sumRe[c][lane], sumIm[c][lane]};
        for (std::size_t c = 0; c < quads; ++c)
            for (std::size_t lane = 0; lane < 4; ++lane)
                out[i * dims + 8 * octs + 4 * c + lane] = {restRe[c][lane], restIm[c][lane]};
    }
}

} // namespace brisoll::vantrel::kernels
