#include "keymodel/Linear.h"

#include "keymodel/LinearLanes.h"
#include "numeric/ComplexArithmetic.h"
#include "numeric/CpuDispatch.h"
#include "numeric/Hypotenuse.h"
#include "numeric/Lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace brisoll::vantrel::linear
{

namespace
{

using Complex = std::complex<double>;
using kernels::ColumnPlanes;
using kernels::LanePlanes;

/** The vector code's lane form in this build. */
using Form = lanes::ChosenLanes;

/** |z|², taken as +infinity when either part is infinite (even beside a NaN). */
inline double squaredMagnitude(const Complex& z)
{
    const double re = z.real();
    const double im = z.imag();
    if (std::isinf(re) || std::isinf(im))
    {
        return std::numeric_limits<double>::infinity();
    }
    return re * re + im * im;
}

/** x·y. Checked: the C99 product, which recovers infinities where the plain formula gives NaN
    in both parts. Unchecked: the plain formula alone, which is the same product whenever x and
    y are finite (both parts NaN then cannot happen), and cheaper since it does not branch. */
template <bool Checked>
inline Complex times(const Complex& x, const Complex& y)
{
    if constexpr (Checked)
    {
        return x * y;
    }
    else
    {
        return finiteTimes(x, y);
    }
}

/** True when every entry of a is finite: the routines then take the unchecked products. */
bool allFinite(const Complex* a, std::size_t count)
{
    bool finite = true;
    for (std::size_t i = 0; i < count; ++i)
    {
        finite = finite && std::isfinite(a[i].real()) && std::isfinite(a[i].imag());
    }
    return finite;
}

/** One Gram–Schmidt step: p = Σ conj(a_j)·a_k over the rows, then a_k −= p·a_j. */
template <bool Checked>
void projectOut(Complex* a, std::size_t rows, std::size_t cols, std::size_t j, std::size_t k)
{
    Complex p{};
    for (std::size_t r = 0; r < rows; ++r)
    {
        p += times<Checked>(std::conj(a[r * cols + j]), a[r * cols + k]);
    }
    for (std::size_t r = 0; r < rows; ++r)
    {
        a[r * cols + k] -= times<Checked>(p, a[r * cols + j]);
    }
}

/** Column k of a made orthogonal to columns 0 … k − 1, twice over. */
template <bool Checked>
void orthogonaliseColumn(Complex* a, std::size_t rows, std::size_t cols, std::size_t k)
{
    for (int pass = 0; pass < 2; ++pass)
    {
        for (std::size_t j = 0; j < k; ++j)
        {
            projectOut<Checked>(a, rows, cols, j, k);
        }
    }
}

/** kernels::projectOutSteps in this build's lane form. */
template <std::size_t Width>
[[gnu::always_inline]] inline void projectOutSteps(Complex* a, std::size_t rows, std::size_t cols,
                                                   std::size_t k, std::size_t first,
                                                   std::size_t steps, std::size_t period) noexcept
{
    kernels::projectOutSteps<Form, Width>(a, rows, cols, k, first, steps, period);
}

VANTREL_CLONES_AVX2 void projectOutStepsOne(Complex* a, std::size_t rows, std::size_t cols,
                                            std::size_t k, std::size_t first, std::size_t steps,
                                            std::size_t period) noexcept
{
    projectOutSteps<1>(a, rows, cols, k, first, steps, period);
}

VANTREL_CLONES_AVX2 void projectOutStepsTwo(Complex* a, std::size_t rows, std::size_t cols,
                                            std::size_t k, std::size_t first, std::size_t steps,
                                            std::size_t period) noexcept
{
    projectOutSteps<2>(a, rows, cols, k, first, steps, period);
}

/** laneSteps, with the squares when asked for (squares not null). Built for AVX2 where the
    processor has it. */
VANTREL_CLONES_AVX2 void fourLaneSteps(ColumnPlanes a, std::size_t rows, LanePlanes lanes,
                                       std::size_t first, std::size_t steps, std::size_t period,
                                       double* squares) noexcept
{
    if (squares != nullptr)
        kernels::laneSteps<Form, true>(a, rows, lanes, first, steps, period, squares);
    else
        kernels::laneSteps<Form, false>(a, rows, lanes, first, steps, period, nullptr);
}

double columnNorm(const Complex* a, std::size_t rows, std::size_t cols, std::size_t k)
{
    double sum = 0.0;
    for (std::size_t r = 0; r < rows; ++r)
    {
        sum += squaredMagnitude(a[r * cols + k]);
    }
    return std::sqrt(sum);
}

} // namespace

namespace
{

/** Column k of a, dependent on the earlier columns, replaced by the first canonical direction
    that `orthogonalise` (twice over against columns 0 … k − 1) leaves a clear residual of. */
template <typename Orthogonalise>
void completeColumn(Complex* a, std::size_t rows, std::size_t cols, std::size_t k,
                    const Orthogonalise& orthogonalise)
{
    double norm = 0.0;
    for (std::size_t t = 0; t < rows; ++t)
    {
        const std::size_t one = (k + t) % rows;
        for (std::size_t r = 0; r < rows; ++r)
        {
            a[r * cols + k] = r == one ? Complex{1.0, 0.0} : Complex{};
        }
        orthogonalise();
        norm = columnNorm(a, rows, cols, k);
        if (norm >= 0.1)
        {
            break;
        }
    }
    if (norm > 0.0)
    {
        kernels::divideColumn<Form>(a, rows, cols, k, norm);
    }
}

/** The plain procedure, column after column, with the checked products: for data that holds
    an infinity or a NaN. */
void orthonormaliseChecked(Complex* a, std::size_t rows, std::size_t cols, double tolerance)
{
    if (rows == 0)
    {
        return;
    }
    for (std::size_t k = 0; k < cols; ++k)
    {
        orthogonaliseColumn<true>(a, rows, cols, k);
        double norm = columnNorm(a, rows, cols, k);
        if (norm > tolerance)
        {
            kernels::divideColumn<Form>(a, rows, cols, k, norm);
            continue;
        }
        completeColumn(a, rows, cols, k, [&] { orthogonaliseColumn<true>(a, rows, cols, k); });
    }
}

/**
 * The finite case, the same procedure with its steps overlapped. Each step of a column waits
 * on the sum before it, so chains of steps against the finished columns 0 … k − 1 run side by
 * side: column k's second pass beside column k + 1's first pass, which one step against column
 * k completes once that is finished. Once a column has needed a canonical replacement, the
 * later ones are likely to need theirs too (the input's rank is spent), so from then on the
 * columns move into lanes of their own and the replacements ride along: beside the two
 * columns, the first replacement of each (the unit vector at row k mod rows) takes the same
 * steps, so that where one is needed it is ready. Every column, and every replacement tried,
 * still meets its steps in the order and with the operations of `orthogonaliseColumn`.
 */
void orthonormaliseFinite(Complex* a, std::size_t rows, std::size_t cols, double tolerance,
                          double* scratch)
{
    if (rows == 0)
    {
        return;
    }
    // In place, as long as every column stands on its own.
    std::size_t k = 0;
    for (; k < cols; ++k)
    {
        if (k > 0)
            projectOutStepsOne(a, rows, cols, k, k - 1, 1, k); // the rest of the first pass
        if (k + 1 < cols)
            projectOutStepsTwo(a, rows, cols, k, 0, k, std::max<std::size_t>(k, 1));
        else
            projectOutStepsOne(a, rows, cols, k, 0, k, std::max<std::size_t>(k, 1));
        double norm = columnNorm(a, rows, cols, k);
        if (norm > tolerance)
        {
            kernels::divideColumn<Form>(a, rows, cols, k, norm);
            continue;
        }
        completeColumn(
            a, rows, cols, k,
            [&] { projectOutStepsOne(a, rows, cols, k, 0, 2 * k, std::max<std::size_t>(k, 1)); });
        ++k;
        break;
    }
    if (k >= cols)
    {
        return;
    }
    projectOutStepsOne(a, rows, cols, k, k - 1, 1, k); // the rest of the first pass

    // In lanes from column k on. Column c takes lane c mod 2, its replacement lane 2 + c mod 2.
    const LanePlanes lanes{scratch, scratch + 4 * rows};
    double* stash = scratch + 8 * rows;
    double* doneRe = stash + 8 * rows;
    double* doneIm = doneRe + rows * cols;
    const ColumnPlanes done{doneRe, doneIm, cols};
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < k; ++c)
        {
            doneRe[r * cols + c] = a[r * cols + c].real();
            doneIm[r * cols + c] = a[r * cols + c].imag();
        }
    const auto columnLane = [](std::size_t c) { return c % 2; };
    const auto trialLane = [](std::size_t c) { return 2 + c % 2; };
    const auto load = [&](std::size_t lane, std::size_t c)
    {
        for (std::size_t r = 0; r < rows; ++r)
        {
            lanes.re[4 * r + lane] = a[r * cols + c].real();
            lanes.im[4 * r + lane] = a[r * cols + c].imag();
        }
    };
    const auto unit = [&](std::size_t lane, std::size_t one)
    {
        for (std::size_t r = 0; r < rows; ++r)
        {
            lanes.re[4 * r + lane] = r == one ? 1.0 : 0.0;
            lanes.im[4 * r + lane] = 0.0;
        }
    };
    // A lane set aside (or put back) while the others take steps it must not.
    const auto keep = [&](std::size_t lane, bool back)
    {
        for (std::size_t i = lane; i < 8 * rows; i += 4)
        {
            if (back)
                scratch[i] = stash[i];
            else
                stash[i] = scratch[i];
        }
    };
    // Column c finished from a lane: each part divided, as a complex divided by a real is, or
    // left as it is.
    const auto finish = [&](std::size_t lane, std::size_t c, bool divide, double by)
    {
        for (std::size_t r = 0; r < rows; ++r)
        {
            const double re = divide ? lanes.re[4 * r + lane] / by : lanes.re[4 * r + lane];
            const double im = divide ? lanes.im[4 * r + lane] / by : lanes.im[4 * r + lane];
            a[r * cols + c] = {re, im};
            doneRe[r * cols + c] = re;
            doneIm[r * cols + c] = im;
        }
    };

    std::fill_n(scratch, 8 * rows, 0.0);
    load(columnLane(k), k);
    unit(trialLane(k), k % rows);
    bool trialReady = false; // column k's replacement has had its first pass
    std::array<double, 4> squares{};
    for (; k < cols; ++k)
    {
        const bool more = k + 1 < cols;
        if (more)
        {
            load(columnLane(k + 1), k + 1);
            unit(trialLane(k + 1), (k + 1) % rows);
        }
        const std::size_t period = std::max<std::size_t>(k, 1);
        fourLaneSteps(done, rows, lanes, 0, k, period, squares.data());
        const double norm = std::sqrt(squares[columnLane(k)]);
        if (norm > tolerance)
        {
            finish(columnLane(k), k, true, norm);
        }
        else
        {
            const std::size_t lane = trialLane(k);
            if (!trialReady)
            {
                keep(columnLane(k + 1), false);
                keep(trialLane(k + 1), false);
                fourLaneSteps(done, rows, lanes, 0, k, period, squares.data());
                keep(columnLane(k + 1), true);
                keep(trialLane(k + 1), true);
            }
            double trialNorm = std::sqrt(squares[lane]);
            if (!(trialNorm >= 0.1))
            {
                // Nor does that leave a clear residual: the next directions in turn.
                keep(columnLane(k + 1), false);
                keep(trialLane(k + 1), false);
                for (std::size_t t = 1; t < rows && !(trialNorm >= 0.1); ++t)
                {
                    unit(lane, (k + t) % rows);
                    fourLaneSteps(done, rows, lanes, 0, 2 * k, period, squares.data());
                    trialNorm = std::sqrt(squares[lane]);
                }
                keep(columnLane(k + 1), true);
                keep(trialLane(k + 1), true);
            }
            finish(lane, k, trialNorm > 0.0, trialNorm);
        }
        if (more)
            fourLaneSteps(done, rows, lanes, k, 1, k + 1, nullptr); // the end of the first passes
        trialReady = true;
    }
}

} // namespace

void orthonormalise(Complex* a, std::size_t rows, std::size_t cols, double tolerance)
{
    constexpr std::size_t stackRows = 32;
    if (rows <= stackRows && cols <= 12)
    {
        std::array<double, orthonormaliseScratch(stackRows, 12)> scratch;
        orthonormalise(a, rows, cols, tolerance, scratch.data());
    }
    else
    {
        orthonormaliseChecked(a, rows, cols, tolerance);
    }
}

void orthonormalise(Complex* a, std::size_t rows, std::size_t cols, double tolerance,
                    double* scratch)
{
    if (allFinite(a, rows * cols))
    {
        orthonormaliseFinite(a, rows, cols, tolerance, scratch);
    }
    else
    {
        orthonormaliseChecked(a, rows, cols, tolerance);
    }
}

// Cloned with external linkage: clang 16 leaves out the inline functions (here the complex
// constructor) that only the clones of a function of internal linkage call, and the link fails.

/**
 * One Jacobi rotation of finite data: columns k and l of a, then its rows k and l, then rows k
 * and l of the transposed eigenvector matrix vt (its columns stored as rows, so both of its
 * streams are contiguous). Every entry gets the scalar rotation's operations; entries are
 * independent within each of the three steps, so two go in one vector. (The rotation's
 * factors come by reference: by value they crossed the call as halves on the stack and were
 * read back whole, which waits.)
 */
VANTREL_CLONES_AVX2 void rotateFinite(Complex* a, Complex* vt, std::size_t n, std::size_t k,
                                      std::size_t l, double c, double s, const Complex& sw,
                                      const Complex& cw, const Complex& swc,
                                      const Complex& cwc) noexcept
{
    kernels::rotateFinite<Form>(a, vt, n, k, l, c, s, sw, cw, swc, cwc);
}

namespace
{

template <bool Checked>
void hermitianEigenWith(Complex* a, std::size_t n, double* values, Complex* vectors)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        for (std::size_t j = 0; j < n; ++j)
        {
            vectors[i * n + j] = i == j ? Complex{1.0, 0.0} : Complex{};
        }
    }

    for (int sweep = 0; sweep < 50; ++sweep)
    {
        double off = 0.0;
        double diag = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            diag += squaredMagnitude(a[i * n + i]);
            for (std::size_t j = i + 1; j < n; ++j)
            {
                off += squaredMagnitude(a[i * n + j]);
            }
        }
        if (off <= 1e-30 * diag || off <= 1e-300)
        {
            break;
        }

        for (std::size_t k = 0; k + 1 < n; ++k)
        {
            for (std::size_t l = k + 1; l < n; ++l)
            {
                const Complex akl = a[k * n + l];
                const double e = magnitude(akl);
                if (!(e > 1e-300))
                {
                    continue;
                }
                const double theta = (a[l * n + l].real() - a[k * n + k].real()) / (2.0 * e);
                const double sign = theta >= 0.0 ? 1.0 : -1.0;
                const double t = sign / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                const Complex w = std::conj(akl) / e;
                const Complex sw = s * w;
                const Complex cw = c * w;
                const Complex swc = s * std::conj(w);
                const Complex cwc = c * std::conj(w);

                if constexpr (!Checked)
                {
                    rotateFinite(a, vectors, n, k, l, c, s, sw, cw, swc, cwc);
                    continue;
                }
                for (std::size_t r = 0; r < n; ++r)
                {
                    const Complex x = a[r * n + k];
                    const Complex y = a[r * n + l];
                    a[r * n + k] = c * x - times<Checked>(sw, y);
                    a[r * n + l] = s * x + times<Checked>(cw, y);
                }
                for (std::size_t col = 0; col < n; ++col)
                {
                    const Complex x = a[k * n + col];
                    const Complex y = a[l * n + col];
                    a[k * n + col] = c * x - times<Checked>(swc, y);
                    a[l * n + col] = s * x + times<Checked>(cwc, y);
                }
                for (std::size_t r = 0; r < n; ++r)
                {
                    const Complex x = vectors[r * n + k];
                    const Complex y = vectors[r * n + l];
                    vectors[r * n + k] = c * x - times<Checked>(sw, y);
                    vectors[r * n + l] = s * x + times<Checked>(cw, y);
                }
            }
        }
    }

    if constexpr (!Checked)
    {
        // The finite path rotated the eigenvectors as rows.
        for (std::size_t i = 0; i < n; ++i)
        {
            for (std::size_t j = i + 1; j < n; ++j)
            {
                std::swap(vectors[i * n + j], vectors[j * n + i]);
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i)
    {
        values[i] = a[i * n + i].real();
    }
    for (std::size_t j = 0; j + 1 < n; ++j)
    {
        std::size_t best = j;
        for (std::size_t i = j + 1; i < n; ++i)
        {
            if (values[i] > values[best])
            {
                best = i;
            }
        }
        if (best != j)
        {
            std::swap(values[j], values[best]);
            for (std::size_t r = 0; r < n; ++r)
            {
                std::swap(vectors[r * n + j], vectors[r * n + best]);
            }
        }
    }
}

} // namespace

void hermitianEigen(Complex* a, std::size_t n, double* values, Complex* vectors)
{
    if (allFinite(a, n * n))
    {
        hermitianEigenWith<false>(a, n, values, vectors);
    }
    else
    {
        hermitianEigenWith<true>(a, n, values, vectors);
    }
}

bool solve(Complex* a, Complex* b, std::size_t n, std::size_t m)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        std::size_t pivot = i;
        double largest = magnitude(a[i * n + i]);
        for (std::size_t r = i + 1; r < n; ++r)
        {
            const double size = magnitude(a[r * n + i]);
            if (size > largest)
            {
                pivot = r;
                largest = size;
            }
        }
        if (!(largest > 1e-300)) // also refuses a NaN pivot
        {
            return false;
        }
        if (pivot != i)
        {
            std::swap_ranges(a + i * n, a + i * n + n, a + pivot * n);
            std::swap_ranges(b + i * m, b + i * m + m, b + pivot * m);
        }
        const Complex diagonal = a[i * n + i];
        for (std::size_t j = i + 1; j < n; ++j)
        {
            const Complex f = quotient(a[j * n + i], diagonal);
            if (f == Complex{})
            {
                continue;
            }
            for (std::size_t col = i; col < n; ++col)
            {
                a[j * n + col] -= f * a[i * n + col];
            }
            for (std::size_t c = 0; c < m; ++c)
            {
                b[j * m + c] -= f * b[i * m + c];
            }
        }
    }

    for (std::size_t i = n; i-- > 0;)
    {
        for (std::size_t c = 0; c < m; ++c)
        {
            Complex sum{};
            for (std::size_t col = i + 1; col < n; ++col)
            {
                sum += a[i * n + col] * b[col * m + c];
            }
            b[i * m + c] = quotient(b[i * m + c] - sum, a[i * n + i]);
        }
    }
    return true;
}

void eigenvalues(Complex* a, std::size_t n, Complex* values)
{
    if (n == 0)
    {
        return;
    }
    if (n > maxEigenOrder)
    {
        // Beyond the fixed scratch: the diagonal is all that can be given.
        for (std::size_t i = 0; i < n; ++i)
        {
            values[i] = a[i * n + i];
        }
        return;
    }
    auto at = [a, n](std::size_t i, std::size_t j) -> Complex& { return a[i * n + j]; };

    // Upper Hessenberg form by Householder reflections.
    std::array<Complex, maxEigenOrder> v{};
    for (std::size_t e = 0; n > 2 && e + 2 < n; ++e)
    {
        double sigma = 0.0;
        for (std::size_t r = e + 1; r < n; ++r)
        {
            sigma += squaredMagnitude(at(r, e));
        }
        sigma = std::sqrt(sigma);
        if (!(sigma > 1e-300))
        {
            continue;
        }
        const Complex lead = at(e + 1, e);
        const double leadSize = magnitude(lead);
        const Complex phase = leadSize == 0.0 ? Complex{1.0, 0.0} : lead / leadSize;
        const std::size_t count = n - e - 1;
        for (std::size_t r = 0; r < count; ++r)
        {
            v[r] = at(e + 1 + r, e);
        }
        v[0] += phase * sigma;
        double vNorm = 0.0;
        for (std::size_t r = 0; r < count; ++r)
        {
            vNorm += squaredMagnitude(v[r]);
        }
        vNorm = std::sqrt(vNorm);
        if (!(vNorm > 1e-300))
        {
            continue;
        }
        for (std::size_t r = 0; r < count; ++r)
        {
            v[r] /= vNorm;
        }
        for (std::size_t col = 0; col < n; ++col)
        {
            Complex s{};
            for (std::size_t r = 0; r < count; ++r)
            {
                s += std::conj(v[r]) * at(e + 1 + r, col);
            }
            for (std::size_t r = 0; r < count; ++r)
            {
                at(e + 1 + r, col) -= 2.0 * v[r] * s;
            }
        }
        for (std::size_t row = 0; row < n; ++row)
        {
            Complex s{};
            for (std::size_t c = 0; c < count; ++c)
            {
                s += at(row, e + 1 + c) * v[c];
            }
            for (std::size_t c = 0; c < count; ++c)
            {
                at(row, e + 1 + c) -= 2.0 * s * std::conj(v[c]);
            }
        }
        for (std::size_t r = e + 2; r < n; ++r)
        {
            at(r, e) = Complex{};
        }
    }

    // Shifted QR on the active block [start, m], deflating from the bottom.
    constexpr double epsilon = 0x1.0p-52;
    std::array<Complex, maxEigenOrder> cosines{};
    std::array<Complex, maxEigenOrder> sines{};
    std::size_t m = n - 1;
    std::size_t budget = 60 * n;
    int sinceFound = 0;
    for (;;)
    {
        std::size_t start = 0;
        for (;;)
        {
            if (m == 0)
            {
                values[0] = at(0, 0);
                return;
            }
            start = 0;
            for (std::size_t j = m; j >= 1; --j)
            {
                const double scale =
                    std::max(magnitude(at(j, j)) + magnitude(at(j - 1, j - 1)), 1e-300);
                if (magnitude(at(j, j - 1)) <= scale * epsilon)
                {
                    at(j, j - 1) = Complex{};
                    start = j;
                    break;
                }
            }
            if (start != m)
            {
                break;
            }
            values[m] = at(m, m);
            --m;
            sinceFound = 0;
        }

        if (budget == 0)
        {
            for (std::size_t i = 0; i <= m; ++i)
            {
                values[i] = at(i, i);
            }
            return;
        }
        --budget;
        ++sinceFound;

        Complex mu;
        if (sinceFound == 10 || sinceFound == 20)
        {
            // Exceptional shifts break a cycle the Wilkinson shift can fall into.
            mu = at(m, m) + magnitude(at(m, m - 1));
        }
        else
        {
            const Complex h = (at(m - 1, m - 1) - at(m, m)) / 2.0;
            const Complex delta = squareRoot(h * h + at(m - 1, m) * at(m, m - 1));
            const Complex mid = (at(m - 1, m - 1) + at(m, m)) / 2.0;
            const Complex plus = mid + delta;
            const Complex minus = mid - delta;
            mu = magnitude(minus - at(m, m)) < magnitude(plus - at(m, m)) ? minus : plus;
        }

        for (std::size_t i = start; i <= m; ++i)
        {
            at(i, i) -= mu;
        }
        for (std::size_t k = start; k < m; ++k)
        {
            const Complex p = at(k, k);
            const Complex q = at(k + 1, k);
            const double r = std::sqrt(squaredMagnitude(p) + squaredMagnitude(q));
            Complex cs{1.0, 0.0};
            Complex sn{};
            if (r != 0.0)
            {
                cs = p / r;
                sn = q / r;
            }
            cosines[k] = cs;
            sines[k] = sn;
            const Complex csc = std::conj(cs);
            const Complex snc = std::conj(sn);
            for (std::size_t col = k; col <= m; ++col)
            {
                const Complex x = at(k, col);
                const Complex y = at(k + 1, col);
                at(k, col) = csc * x + snc * y;
                at(k + 1, col) = -sn * x + cs * y;
            }
        }
        for (std::size_t k = start; k < m; ++k)
        {
            const Complex cs = cosines[k];
            const Complex sn = sines[k];
            const Complex csc = std::conj(cs);
            const Complex snc = std::conj(sn);
            const std::size_t last = std::min(m, k + 1);
            for (std::size_t row = start; row <= last; ++row)
            {
                const Complex x = at(row, k);
                const Complex y = at(row, k + 1);
                at(row, k) = cs * x + sn * y;
                at(row, k + 1) = -snc * x + csc * y;
            }
        }
        for (std::size_t i = start; i <= m; ++i)
        {
            at(i, i) += mu;
        }
    }
}

} // namespace brisoll::vantrel::linear
