#pragma once

#include "keymodel/Linear.h"
#include "numeric/Lanes.h"

#include <complex>
#include <cstddef>
#include <cstring>
#include <limits>

/** The vector code of the linear routines, as templates on the lane form (numeric/Lanes.h):
    Linear.cpp runs the build's form, and either form gives the same bits. */
namespace brisoll::vantrel::linear::kernels
{

using Complex = std::complex<double>;

/** Four doubles in one vector: one AVX register, or two SSE2 registers in the plain build. */
template <typename Form>
using Quad = lanes::LanesOf<Form, 4>;

/** Two doubles in one vector: one complex entry. */
template <typename Form>
using Duo = lanes::LanesOf<Form, 2>;

/** The vector that holds one complex entry (`Width` 1) or two neighbouring ones (2). */
template <typename Form, std::size_t Width>
using Parts = lanes::LanesOf<Form, 2 * Width>;

/** x·y for each complex entry, with the products and sums of `finiteTimes`: the real parts of
    xRe·y − xIm·swapped(y), the imaginary parts of xRe·y + xIm·swapped(y). `xRe` and `xIm`
    hold each entry's factor, its real part in both slots of the entry and its imaginary part
    likewise. (By reference: a 32-byte vector by value would change the calling convention
    between the builds.) */
template <typename Form, std::size_t Width>
[[gnu::always_inline]] inline void
timesParts(const Parts<Form, Width>& xRe, const Parts<Form, Width>& xIm,
           const Parts<Form, Width>& y, Parts<Form, Width>& product) noexcept
{
    const Parts<Form, Width> v1 = xRe * y;
    Parts<Form, Width> swapped;
    lanes::swapPairs(y, swapped);
    const Parts<Form, Width> v2 = xIm * swapped;
    lanes::interleave(v1 - v2, v1 + v2, product);
}

/** conj(a(r, j))·y: the factor of a Gram–Schmidt sum, the same for every entry of y. */
template <typename Form, std::size_t Width>
[[gnu::always_inline]] inline void conjugateTimes(const Complex& x, const Parts<Form, Width>& y,
                                                  Parts<Form, Width>& product) noexcept
{
    timesParts<Form, Width>(Parts<Form, Width>{} + x.real(), Parts<Form, Width>{} + -x.imag(), y,
                            product);
}

/**
 * Column k (with `Width` 2, columns k and k + 1 side by side) made orthogonal to earlier
 * columns in `steps` steps: step i takes column (first + i) mod period, computes
 * p = Σ conj(a_j)·a_k over the rows in order and then a_k −= p·a_j, as the plain Gram–Schmidt
 * step does with the products of `finiteTimes`. Each row's update of one step runs in the same
 * pass as the next step's sum over that row, which reads the entry just updated, so one pass
 * over the rows serves two steps and the updates overlap the sums' chain of additions: every
 * entry meets the operations, and every sum the order, of the steps taken one after the other.
 */
template <typename Form, std::size_t Width>
[[gnu::always_inline]] inline void projectOutSteps(Complex* a, std::size_t rows, std::size_t cols,
                                                   std::size_t k, std::size_t first,
                                                   std::size_t steps, std::size_t period) noexcept
{
    using Vector = Parts<Form, Width>;
    const auto load = [](const Complex* at, Vector& v) { std::memcpy(&v, at, sizeof v); };
    const auto sumOver = [&](std::size_t j, Vector& sums)
    {
        sums = Vector{};
        for (std::size_t r = 0; r < rows; ++r)
        {
            const Complex* row = a + r * cols;
            Vector y;
            load(row + k, y);
            Vector product;
            conjugateTimes<Form, Width>(row[j], y, product);
            sums += product;
        }
    };
    if (steps == 0)
        return;
    std::size_t j = first % period;
    Vector p;
    sumOver(j, p);
    for (std::size_t i = 0; i < steps; ++i)
    {
        const bool last = i + 1 == steps;
        const std::size_t next = (first + i + 1) % period;
        // Each entry's coefficient, real parts and imaginary parts apart, for the updates.
        Vector pRe;
        Vector pIm;
        lanes::pairFirsts(p, pRe);
        lanes::pairSeconds(p, pIm);
        Vector sums{};
        for (std::size_t r = 0; r < rows; ++r)
        {
            Complex* row = a + r * cols;
            Vector x;
            if constexpr (Width == 1)
                x = Vector{row[j].real(), row[j].imag()};
            else
                x = Vector{row[j].real(), row[j].imag(), row[j].real(), row[j].imag()};
            Vector update;
            timesParts<Form, Width>(pRe, pIm, x, update);
            Vector y;
            load(row + k, y);
            y -= update;
            std::memcpy(static_cast<void*>(row + k), &y, sizeof y); // complex is two doubles
            if (!last)
            {
                Vector product;
                conjugateTimes<Form, Width>(row[next], y, product);
                sums += product;
            }
        }
        p = sums;
        j = next;
    }
}

/** Four vectors of a column's length side by side, in a real and an imaginary plane: entry r
    of lane i at 4·r + i of each plane. */
struct LanePlanes
{
    double* re;
    double* im;
};

/** The finished columns of a rows × cols matrix, in a real and an imaginary plane laid out as
    the matrix is. */
struct ColumnPlanes
{
    const double* re;
    const double* im;
    std::size_t cols;
};

/** One row's entries of the four lanes, from a plane (`storeLanes`: into it). */
template <typename Form>
[[gnu::always_inline]] inline void loadLanes(const double* at, Quad<Form>& v) noexcept
{
    std::memcpy(&v, at, sizeof v);
}

template <typename Form>
[[gnu::always_inline]] inline void storeLanes(double* at, const Quad<Form>& v) noexcept
{
    std::memcpy(at, &v, sizeof v);
}

/** sum += |y|² for each lane's entry, +infinity where either part is infinite (even beside a
    NaN). */
template <typename Form>
[[gnu::always_inline]] inline void addSquares(const Quad<Form>& re, const Quad<Form>& im,
                                              Quad<Form>& sum) noexcept
{
    const Quad<Form> infinity = std::numeric_limits<double>::infinity() - Quad<Form>{};
    const auto infinite =
        (re == infinity) | (re == -infinity) | (im == infinity) | (im == -infinity);
    const Quad<Form> plain = re * re + im * im;
    Quad<Form> term;
    lanes::select(infinite, infinity, plain, term);
    sum += term;
}

/** sum += conj(x)·y for x = a(r, j). */
template <typename Form>
[[gnu::always_inline]] inline void addTerm(const ColumnPlanes& a, std::size_t r, std::size_t j,
                                           const Quad<Form>& yRe, const Quad<Form>& yIm,
                                           Quad<Form>& sumRe, Quad<Form>& sumIm) noexcept
{
    const Quad<Form> u = a.re[r * a.cols + j] - Quad<Form>{};
    const Quad<Form> v = a.im[r * a.cols + j] - Quad<Form>{};
    sumRe += u * yRe + v * yIm;
    sumIm += u * yIm - v * yRe;
}

/**
 * Gram–Schmidt steps for four vectors at once (the lanes), each against the same finished
 * columns: step i takes column j = (first + i) mod period and forms, lane by lane,
 * p = Σ conj(a_j)·y over the rows in order and then y −= p·a_j, with the products and sums of
 * the plain step. Each row's update of one step runs in the same pass as the next step's sum
 * over that row, which reads the entry just updated, so the updates overlap the sums' chain of
 * additions; and with each lane's parts in planes of their own, the complex products take no
 * shuffles. With `Squares`, the pass of the last step also sums each lane's |y|² over the rows
 * in order into squares (one double a lane).
 *
 * The sum's term conj(x)·y for x = u + iv has the real part u·yRe − (−v)·yIm, which is
 * u·yRe + v·yIm to the bit, and the imaginary part u·yIm + (−v)·yRe, which is u·yIm − v·yRe
 * (the sums start at +0, so the sign of a zero factor cannot show); the update's p·x is
 * (pRe·xRe − pIm·xIm, pRe·xIm + pIm·xRe). A factor is broadcast as x − 0, which is x exactly
 * and compiles to the broadcast alone (a vector built from four copies of x was built from two
 * halves once it went through a helper function).
 */
template <typename Form, bool Squares>
[[gnu::always_inline]] inline void laneSteps(ColumnPlanes a, std::size_t rows, LanePlanes lanes,
                                             std::size_t first, std::size_t steps,
                                             std::size_t period, double* squares) noexcept
{
    using Vector = Quad<Form>;
    Vector squareSums{};
    Vector yRe;
    Vector yIm;
    if (steps == 0)
    {
        if constexpr (Squares)
        {
            for (std::size_t r = 0; r < rows; ++r)
            {
                loadLanes<Form>(lanes.re + 4 * r, yRe);
                loadLanes<Form>(lanes.im + 4 * r, yIm);
                addSquares<Form>(yRe, yIm, squareSums);
            }
            storeLanes<Form>(squares, squareSums);
        }
        return;
    }
    std::size_t j = first % period;
    Vector pRe{};
    Vector pIm{};
    for (std::size_t r = 0; r < rows; ++r)
    {
        loadLanes<Form>(lanes.re + 4 * r, yRe);
        loadLanes<Form>(lanes.im + 4 * r, yIm);
        addTerm<Form>(a, r, j, yRe, yIm, pRe, pIm);
    }
    for (std::size_t i = 0; i < steps; ++i)
    {
        const bool last = i + 1 == steps;
        const std::size_t next = last ? j : (first + i + 1) % period;
        Vector sumRe{};
        Vector sumIm{};
        for (std::size_t r = 0; r < rows; ++r)
        {
            const Vector xRe = a.re[r * a.cols + j] - Vector{};
            const Vector xIm = a.im[r * a.cols + j] - Vector{};
            loadLanes<Form>(lanes.re + 4 * r, yRe);
            loadLanes<Form>(lanes.im + 4 * r, yIm);
            yRe -= pRe * xRe - pIm * xIm;
            yIm -= pRe * xIm + pIm * xRe;
            storeLanes<Form>(lanes.re + 4 * r, yRe);
            storeLanes<Form>(lanes.im + 4 * r, yIm);
            if (!last)
            {
                addTerm<Form>(a, r, next, yRe, yIm, sumRe, sumIm);
            }
            else if constexpr (Squares)
            {
                addSquares<Form>(yRe, yIm, squareSums);
            }
        }
        pRe = sumRe;
        pIm = sumIm;
        j = next;
    }
    if constexpr (Squares)
        storeLanes<Form>(squares, squareSums);
}

/** Column k divided by `by`, both parts of an entry in one vector division: each part is the
    quotient a complex divided by a real gives it. */
template <typename Form>
void divideColumn(Complex* a, std::size_t rows, std::size_t cols, std::size_t k, double by)
{
    const Duo<Form> divisor = {by, by};
    for (std::size_t r = 0; r < rows; ++r)
    {
        Duo<Form> entry;
        std::memcpy(&entry, a + r * cols + k, sizeof entry);
        entry /= divisor;
        std::memcpy(static_cast<void*>(a + r * cols + k), &entry, sizeof entry);
    }
}

/** Two complex values side by side. */
template <typename Form>
struct ComplexPair
{
    Quad<Form> parts;
};

// The halves go straight between memory and the vector: staging them through a buffer on the
// stack made the wide load wait for two narrow stores it could not take its value from.
template <typename Form>
inline ComplexPair<Form> loadPair(const Complex* first, const Complex* second) noexcept
{
    Duo<Form> low;
    Duo<Form> high;
    std::memcpy(&low, first, sizeof low);
    std::memcpy(&high, second, sizeof high);
    return ComplexPair<Form>{Quad<Form>{low[0], low[1], high[0], high[1]}};
}

template <typename Form>
inline void storePair(const ComplexPair<Form>& pair, Complex* first, Complex* second) noexcept
{
    const Duo<Form> low = {pair.parts[0], pair.parts[1]};
    const Duo<Form> high = {pair.parts[2], pair.parts[3]};
    std::memcpy(static_cast<void*>(first), &low, sizeof low); // complex is two doubles
    std::memcpy(static_cast<void*>(second), &high, sizeof high);
}

/** The factors of a rotation, each broadcast once: the rotation's loops store into memory the
    factors might alias, so taken by reference they were read and broadcast again for every
    pair. */
template <typename Form>
struct PairFactors
{
    Quad<Form> c;
    Quad<Form> s;
    Quad<Form> mRe;
    Quad<Form> mIm;
    Quad<Form> nRe;
    Quad<Form> nIm;
};

template <typename Form>
inline PairFactors<Form> factorsOf(double c, double s, const Complex& m, const Complex& n) noexcept
{
    return {Quad<Form>{} + c,        Quad<Form>{} + s,        Quad<Form>{} + m.real(),
            Quad<Form>{} + m.imag(), Quad<Form>{} + n.real(), Quad<Form>{} + n.imag()};
}

/** x ← c·x − m·y and y ← s·x + n·y for the pair, each product with exactly the products and
    sums of `finiteTimes`, as the scalar rotation forms them. */
template <typename Form>
[[gnu::always_inline]] inline void rotatePair(Quad<Form>& x, Quad<Form>& y,
                                              const PairFactors<Form>& f) noexcept
{
    Quad<Form> my;
    Quad<Form> ny;
    timesParts<Form, 2>(f.mRe, f.mIm, y, my);
    timesParts<Form, 2>(f.nRe, f.nIm, y, ny);
    const Quad<Form> oldX = x;
    x = f.c * oldX - my;
    y = f.s * oldX + ny;
}

inline void rotateOne(Complex& x, Complex& y, double c, double s, const Complex& m,
                      const Complex& n) noexcept
{
    const Complex oldX = x;
    x = c * oldX - finiteTimes(m, y);
    y = s * oldX + finiteTimes(n, y);
}

/** The first `count` entries of two rows rotated together, two entries to a vector. Inlined
    into its caller, so it is built for whatever the caller is built for. */
template <typename Form>
[[gnu::always_inline]] inline void rotateRows(Complex* x0, Complex* y0, std::size_t count,
                                              const PairFactors<Form>& f) noexcept
{
    for (std::size_t i = 0; i < count; i += 2)
    {
        ComplexPair<Form> x = loadPair<Form>(x0 + i, x0 + i + 1);
        ComplexPair<Form> y = loadPair<Form>(y0 + i, y0 + i + 1);
        rotatePair<Form>(x.parts, y.parts, f);
        storePair<Form>(x, x0 + i, x0 + i + 1);
        storePair<Form>(y, y0 + i, y0 + i + 1);
    }
}

/**
 * One Jacobi rotation of finite data: columns k and l of a, then its rows k and l, then rows k
 * and l of the transposed eigenvector matrix vt (its columns stored as rows, so both of its
 * streams are contiguous). Every entry gets the scalar rotation's operations; entries are
 * independent within each of the three steps, so two go in one vector. (The rotation's
 * factors come by reference: by value they crossed the call as halves on the stack and were
 * read back whole, which waits.)
 */
template <typename Form>
[[gnu::always_inline]] inline void rotateFinite(Complex* a, Complex* vt, std::size_t n,
                                                std::size_t k, std::size_t l, double c, double s,
                                                const Complex& sw, const Complex& cw,
                                                const Complex& swc, const Complex& cwc) noexcept
{
    const std::size_t even = n & ~std::size_t{1};
    const PairFactors<Form> columns = factorsOf<Form>(c, s, sw, cw);
    const PairFactors<Form> rows = factorsOf<Form>(c, s, swc, cwc);
    for (std::size_t r = 0; r < even; r += 2)
    {
        ComplexPair<Form> x = loadPair<Form>(a + r * n + k, a + (r + 1) * n + k);
        ComplexPair<Form> y = loadPair<Form>(a + r * n + l, a + (r + 1) * n + l);
        rotatePair<Form>(x.parts, y.parts, columns);
        storePair<Form>(x, a + r * n + k, a + (r + 1) * n + k);
        storePair<Form>(y, a + r * n + l, a + (r + 1) * n + l);
    }
    if (even < n)
    {
        rotateOne(a[even * n + k], a[even * n + l], c, s, sw, cw);
    }
    Complex* rowK = a + k * n;
    Complex* rowL = a + l * n;
    Complex* vk = vt + k * n;
    Complex* vl = vt + l * n;
    rotateRows<Form>(rowK, rowL, even, rows);
    rotateRows<Form>(vk, vl, even, columns);
    if (even < n)
    {
        rotateOne(rowK[even], rowL[even], c, s, swc, cwc);
        rotateOne(vk[even], vl[even], c, s, sw, cw);
    }
}

} // namespace brisoll::vantrel::linear::kernels
