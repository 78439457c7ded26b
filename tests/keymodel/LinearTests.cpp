/*
 * Checks the dense complex routines in `linear`: solving, the two eigenvalue routines and
 * orthonormalisation. Matrices are flat row-major vectors, so entry (r, c) of a matrix with n
 * columns is at r * n + c. One group of tests uses inputs whose answer is known or can be
 * multiplied back. The other writes the eigen and orthonormalising procedures out plainly and
 * demands equal results to the last digit. The routines take their inputs through mutable
 * pointers, so a test that needs the input afterwards keeps its own copy.
 */
#include "keymodel/Linear.h"
#include "numeric/Hypotenuse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace brisoll::vantrel::testing
{
namespace
{

using Complex = std::complex<double>;
using Matrix = std::vector<Complex>;

Matrix identity(std::size_t n)
{
    // The vector starts with every entry zero, so just the diagonal has to be written.
    Matrix m(n * n);
    for (std::size_t i = 0; i < n; ++i)
    {
        m[i * n + i] = 1.0;
    }
    return m;
}

Matrix randomMatrix(std::size_t rows, std::size_t cols, unsigned seed)
{
    // A fixed seed repeats the same matrix from run to run. The standard leaves the algorithm of
    // normal_distribution open, so another standard library may give other entries, and the tests
    // rely on properties rather than on particular values.
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal;
    Matrix m(rows * cols);
    for (auto& z : m)
    {
        // Braces evaluate from left to right, so the real part takes the first draw and the
        // imaginary part the second.
        z = {normal(generator), normal(generator)};
    }
    return m;
}

/** a (r × k) times b (k × c). */
Matrix times(const Matrix& a, const Matrix& b, std::size_t r, std::size_t k, std::size_t c)
{
    Matrix out(r * c);
    for (std::size_t i = 0; i < r; ++i)
    {
        for (std::size_t j = 0; j < c; ++j)
        {
            for (std::size_t t = 0; t < k; ++t)
            {
                out[i * c + j] += a[i * k + t] * b[t * c + j];
            }
        }
    }
    return out;
}

/** Largest |<column i, column j> - δij| of an r × c matrix. */
double orthonormalityError(const Matrix& a, std::size_t rows, std::size_t cols)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < cols; ++i)
    {
        for (std::size_t j = 0; j < cols; ++j)
        {
            Complex dot{};
            for (std::size_t r = 0; r < rows; ++r)
            {
                // The conjugate makes this the complex inner product. Without it the column (1, i)
                // would have the product 1 + i² = 0 with itself instead of 2.
                dot += std::conj(a[r * cols + i]) * a[r * cols + j];
            }
            worst = std::max(worst, std::abs(dot - (i == j ? 1.0 : 0.0)));
        }
    }
    return worst;
}

/** The first value of `found` within tolerance of each expected value, each used once. */
void expectSameSpectrum(std::vector<Complex> expected, std::vector<Complex> found, double tol)
{
    // A fatal assertion returns from this helper and not from the calling test. It also needs the
    // function to return void.
    ASSERT_EQ(expected.size(), found.size());
    for (const Complex& e : expected)
    {
        auto nearest = std::min_element(found.begin(), found.end(),
                                        [&](const Complex& a, const Complex& b)
                                        { return std::abs(a - e) < std::abs(b - e); });
        ASSERT_NE(nearest, found.end());
        EXPECT_NEAR(std::abs(*nearest - e), 0.0, tol) << "eigenvalue " << e;
        // Taking the match out means a repeated eigenvalue must have been found twice: a second
        // expected copy has to match another entry.
        found.erase(nearest);
    }
}

TEST(Linear, SolveReturnsTheSolutionOrRefusesASingularMatrix)
{
    // The identity leaves every right-hand side as it is.
    const Matrix b = randomMatrix(4, 3, 1);
    Matrix a = identity(4);
    Matrix x = b;
    ASSERT_TRUE(linear::solve(a.data(), x.data(), 4, 3));
    // Exact equality is fair here, since dividing by 1 and subtracting zero multiples round
    // nothing.
    EXPECT_EQ(x, b);

    // A general system is solved to rounding, whatever the pivoting did.
    const Matrix general = randomMatrix(7, 7, 2);
    const Matrix rhs = randomMatrix(7, 2, 3);
    // x goes in as the right-hand side and comes out as the solution. The untouched `general` and
    // `rhs` are needed to multiply back.
    a = general;
    x = rhs;
    ASSERT_TRUE(linear::solve(a.data(), x.data(), 7, 2));
    const Matrix back = times(general, x, 7, 7, 2);
    for (std::size_t i = 0; i < back.size(); ++i)
    {
        EXPECT_NEAR(std::abs(back[i] - rhs[i]), 0.0, 1e-12);
    }

    // Singular matrices: an all-zero column, two equal rows, and a NaN pivot.
    Matrix zeroColumn = randomMatrix(3, 3, 4);
    for (std::size_t r = 0; r < 3; ++r)
    {
        // Row operations keep a zero column zero, so no choice of pivot row can rescue column 1.
        zeroColumn[r * 3 + 1] = 0.0;
    }
    Matrix equalRows = randomMatrix(2, 2, 5);
    // Entries 2 and 3 are the second row of the 2 × 2 matrix, which becomes a copy of the first.
    equalRows[2] = equalRows[0];
    equalRows[3] = equalRows[1];
    Matrix notANumber = identity(2);
    // Every ordered comparison with NaN is false, so a pivot test that asks whether the pivot is
    // too small would let it through. The solver has to refuse it all the same.
    notANumber[0] = {std::nan(""), 0.0};
    for (Matrix* singular : {&zeroColumn, &equalRows, &notANumber})
    {
        // The size is told by address: the matrix with the zero column is 3 × 3, the other two are
        // 2 × 2.
        const std::size_t n = singular == &zeroColumn ? 3 : 2;
        Matrix rhsCopy = randomMatrix(n, 1, 6);
        EXPECT_FALSE(linear::solve(singular->data(), rhsCopy.data(), n, 1));
    }
}

TEST(Linear, HermitianEigenOfADiagonalMatrixSortsItWithoutRotating)
{
    const std::vector<double> diagonal{2.0, -1.0, 7.0, 0.5};
    Matrix a(16);
    for (std::size_t i = 0; i < 4; ++i)
    {
        a[i * 4 + i] = diagonal[i];
    }
    std::vector<double> values(4);
    Matrix vectors(16);
    linear::hermitianEigen(a.data(), 4, values.data(), vectors.data());
    // With nothing off the diagonal there is nothing to rotate, so the values are the input
    // numbers reordered, largest first, and compare exactly.
    EXPECT_EQ(values, (std::vector<double>{7.0, 2.0, 0.5, -1.0}));
    // Columns are exactly the unit vectors of the original positions 2, 0, 3, 1.
    const std::size_t from[] = {2, 0, 3, 1};
    for (std::size_t c = 0; c < 4; ++c)
    {
        for (std::size_t r = 0; r < 4; ++r)
        {
            EXPECT_EQ(vectors[r * 4 + c], Complex(r == from[c] ? 1.0 : 0.0)) << r << "," << c;
        }
    }
}

TEST(Linear, HermitianEigenDecomposesRandomHermitianMatrices)
{
    for (const std::size_t n : {2u, 5u, 12u})
    {
        Matrix a = randomMatrix(n, n, static_cast<unsigned>(10 + n));
        for (std::size_t i = 0; i < n; ++i)
        {
            // A Hermitian matrix has a real diagonal, while the random entries are complex. The
            // upper triangle is then mirrored, conjugated, into the lower one.
            a[i * n + i] = a[i * n + i].real();
            for (std::size_t j = i + 1; j < n; ++j)
            {
                a[j * n + i] = std::conj(a[i * n + j]);
            }
        }
        const Matrix original = a;
        std::vector<double> values(n);
        Matrix vectors(n * n);
        linear::hermitianEigen(a.data(), n, values.data(), vectors.data());

        SCOPED_TRACE(n);
        // Ascending when read from the back means descending from the front. Equal neighbours are
        // allowed.
        EXPECT_TRUE(std::is_sorted(values.rbegin(), values.rend()));
        EXPECT_LT(orthonormalityError(vectors, n, n), 1e-12);
        const Matrix av = times(original, vectors, n, n, n);
        for (std::size_t r = 0; r < n; ++r)
        {
            for (std::size_t c = 0; c < n; ++c)
            {
                // This is A·v = λ·v entry by entry, with column c of `vectors` belonging to
                // `values[c]`. It fails if values and columns are sorted differently.
                EXPECT_NEAR(std::abs(av[r * n + c] - values[c] * vectors[r * n + c]), 0.0, 1e-11);
            }
        }
    }
}

// The eigen-decomposition rotates two entries per vector for speed; it must still be, bit for
// bit, the plain cyclic Jacobi procedure written out below.
void plainHermitianEigen(Matrix a, std::size_t n, std::vector<double>& values, Matrix& vectors)
{
    // An entry with one infinite part counts as infinite even if its other part is NaN, where the
    // plain sum of squares would give NaN.
    const auto squared = [](const Complex& z)
    {
        if (std::isinf(z.real()) || std::isinf(z.imag()))
            return std::numeric_limits<double>::infinity();
        return z.real() * z.real() + z.imag() * z.imag();
    };
    // Starting from the identity, this collects the product of all rotations, whose columns end up
    // as the eigenvectors.
    vectors = identity(n);
    // The cap ends the loop even when the convergence test below can never hold, as with NaN
    // entries.
    for (int sweep = 0; sweep < 50; ++sweep)
    {
        double off = 0.0;
        double diag = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            diag += squared(a[i * n + i]);
            for (std::size_t j = i + 1; j < n; ++j)
                off += squared(a[i * n + j]);
        }
        // Both sums hold squares, so 1e-30 means off-diagonal entries of about 1e-15 of the
        // diagonal. The absolute bound serves tiny matrices: for a diagonal sum of 1e-296 the
        // relative bound underflows to 0.
        if (off <= 1e-30 * diag || off <= 1e-300)
            break;
        for (std::size_t k = 0; k + 1 < n; ++k)
            for (std::size_t l = k + 1; l < n; ++l)
            {
                const Complex akl = a[k * n + l];
                const double e = magnitude(akl);
                // Written as a negation so that a NaN magnitude is skipped too. It also keeps e
                // from being zero in the divisions below.
                if (!(e > 1e-300))
                    continue;
                // The tangent t is the smaller root of t² + 2θt - 1 = 0, which keeps the angle
                // within 45°. For diagonal entries 1 and 3 with 1 between them, θ = 1 and t =
                // 0.414, and the diagonal becomes 0.586 and 3.414, the eigenvalues 2 ∓ √2. Equal
                // diagonal entries give θ = 0, which must count as positive: t is then 1, a turn
                // of 45°.
                const double theta = (a[l * n + l].real() - a[k * n + k].real()) / (2.0 * e);
                const double t = (theta >= 0.0 ? 1.0 : -1.0) /
                                 (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                // A factor of modulus 1 that turns the pivot entry real, so that a real cosine and
                // sine are enough to cancel it.
                const Complex w = std::conj(akl) / e;
                const auto rotate = [&](Complex& x, Complex& y, const Complex& m)
                {
                    // The old x is kept because y needs it after x has been overwritten. The order
                    // of the operations is part of the reference: a rearrangement equal in algebra
                    // may round differently and break the comparison.
                    const Complex oldX = x;
                    x = c * oldX - s * m * y;
                    y = s * oldX + c * m * y;
                };
                for (std::size_t r = 0; r < n; ++r)
                    rotate(a[r * n + k], a[r * n + l], w);
                // Columns were combined with w, and rows now take its conjugate. Together they
                // form Jᴴ·A·J, which keeps the matrix Hermitian and its eigenvalues unchanged. The
                // vectors take the column step alone.
                for (std::size_t col = 0; col < n; ++col)
                    rotate(a[k * n + col], a[l * n + col], std::conj(w));
                for (std::size_t r = 0; r < n; ++r)
                    rotate(vectors[r * n + k], vectors[r * n + l], w);
            }
    }
    values.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = a[i * n + i].real();
    for (std::size_t j = 0; j + 1 < n; ++j)
    {
        // max_element returns the first of equal values, which settles the column order of a
        // repeated eigenvalue. The values 2, -1, 7, 0.5 go through 7, -1, 2, 0.5 and 7, 2, -1, 0.5
        // to 7, 2, 0.5, -1.
        const std::size_t best = static_cast<std::size_t>(
            std::max_element(values.begin() + static_cast<long>(j), values.end()) - values.begin());
        if (best != j)
        {
            std::swap(values[j], values[best]);
            for (std::size_t r = 0; r < n; ++r)
                std::swap(vectors[r * n + j], vectors[r * n + best]);
        }
    }
}

TEST(Linear, HermitianEigenIsThePlainProcedureBitForBit)
{
    struct Case
    {
        std::size_t n;
        unsigned seed;
        // Scales the whole matrix. With 1e-150 and 1e120 the squares in the convergence sums come
        // near 1e-300 and 1e240, still within the range of a double.
        double scale;
        bool repeated; // a doubled eigenvalue, so some rotations meet theta = 0
        bool sparse;   // most off-diagonal entries zero, so rotations are skipped
    };
    for (const Case& c : {Case{12, 70, 1.0, false, false}, Case{12, 71, 1e-150, false, false},
                          Case{12, 72, 1e120, false, false}, Case{12, 73, 1.0, true, false},
                          Case{12, 74, 1.0, false, true}, Case{7, 75, 1.0, false, false},
                          Case{5, 76, 3.0, true, true}, Case{2, 77, 1.0, false, false},
                          Case{1, 78, 1.0, false, false}})
    {
        SCOPED_TRACE(std::to_string(c.n) + ", seed " + std::to_string(c.seed));
        const std::size_t n = c.n;
        // Hermitian by construction: B·D·Bᴴ with a real diagonal D, then exactly symmetrised.
        const Matrix b = randomMatrix(n, n, c.seed);
        Matrix d(n * n);
        // The diagonal is 0, 1, 2 and so on times the scale. A repeated case has 0 in place of 1,
        // so its first two entries are equal.
        for (std::size_t i = 0; i < n; ++i)
            d[i * n + i] = c.scale * static_cast<double>(c.repeated && i == 1 ? 0 : i);
        Matrix bh(n * n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                bh[i * n + j] = std::conj(b[j * n + i]);
        // B is not unitary, so B·D·Bᴴ would not keep the equal diagonal entries. The repeated
        // cases therefore start from D itself.
        Matrix a = c.repeated ? d : times(times(b, d, n, n, n), bh, n, n, n);
        // The entry at (1, 3) needs a fourth column. With n = 12 and scale 1, the first pair (0,
        // 1) has both diagonal entries 0 and 2i between them, hence θ = 0 at the very first
        // rotation.
        if (c.repeated && n > 3)
        {
            a[0 * n + 2] = {0.25 * c.scale, -0.5 * c.scale};
            a[1 * n + 3] = {c.scale, 0.0};
            a[0 * n + 1] = {0.0, 2.0 * c.scale};
        }
        for (std::size_t i = 0; i < n; ++i)
        {
            a[i * n + i] = a[i * n + i].real();
            for (std::size_t j = i + 1; j < n; ++j)
            {
                // Entries such as (0, 3) and (1, 2) stay. Clearing happens before the mirroring,
                // so the lower triangle gets the same zeros.
                if (c.sparse && (i + j) % 3 != 0)
                    a[i * n + j] = 0.0;
                a[j * n + i] = std::conj(a[i * n + j]);
            }
        }
        Matrix work = a;
        std::vector<double> values(n);
        Matrix vectors(n * n);
        linear::hermitianEigen(work.data(), n, values.data(), vectors.data());
        std::vector<double> plainValues;
        Matrix plainVectors;
        plainHermitianEigen(a, n, plainValues, plainVectors);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(values[i], plainValues[i]) << "value " << i;
        for (std::size_t i = 0; i < n * n; ++i)
            ASSERT_EQ(vectors[i], plainVectors[i]) << "vector entry " << i;
    }
}

TEST(Linear, EigenvaluesOfSmallAndTriangularMatrices)
{
    Matrix one{Complex{3.0, -2.0}};
    std::vector<Complex> value(1);
    linear::eigenvalues(one.data(), 1, value.data());
    EXPECT_EQ(value[0], Complex(3.0, -2.0));

    Matrix upper{Complex{1.0, 1.0}, Complex{5.0, 0.0}, Complex{0.0}, Complex{-2.0, 0.5}};
    std::vector<Complex> two(2);
    linear::eigenvalues(upper.data(), 2, two.data());
    // Compared exactly and by position: for a 2 × 2 matrix that is already upper triangular the
    // diagonal is expected untouched and in order.
    EXPECT_EQ(two[0], Complex(1.0, 1.0));
    EXPECT_EQ(two[1], Complex(-2.0, 0.5));

    // A lower-triangular 4 × 4 is not Hessenberg: its spectrum is still its diagonal.
    Matrix lower = randomMatrix(4, 4, 20);
    const std::vector<Complex> diagonal{{0.5, 0.0}, {-1.0, 2.0}, {3.0, 0.0}, {0.0, -0.25}};
    for (std::size_t i = 0; i < 4; ++i)
    {
        lower[i * 4 + i] = diagonal[i];
        for (std::size_t j = i + 1; j < 4; ++j)
        {
            lower[i * 4 + j] = 0.0;
        }
    }
    std::vector<Complex> four(4);
    linear::eigenvalues(lower.data(), 4, four.data());
    // The order of the values is not part of what is asked here, so they are matched by distance.
    expectSameSpectrum(diagonal, four, 1e-12);
}

TEST(Linear, EigenvaluesOfARandomMatrixWithAKnownSpectrum)
{
    // A = S·D·S⁻¹ with tones on and near the unit circle, as the shift-invariance matrices
    // of the several-tones finder have them, and a repeated value.
    const std::size_t n = 12;
    std::vector<Complex> spectrum;
    for (std::size_t k = 0; k < n; ++k)
    {
        const double radius = k == 11 ? 0.3 : 0.95 + 0.01 * static_cast<double>(k % 3);
        // The radii cycle through 0.95, 0.96 and 0.97, with 0.3 for the last. The angles run from
        // 0.05 to 2.8, below π, so no two values coincide before the repeat is set.
        spectrum.push_back(std::polar(radius, 0.05 + 0.25 * static_cast<double>(k)));
    }
    spectrum[7] = spectrum[6];
    const Matrix s = randomMatrix(n, n, 30);
    Matrix work = s;
    Matrix inverse = identity(n);
    ASSERT_TRUE(linear::solve(work.data(), inverse.data(), n, n));
    Matrix d(n * n);
    for (std::size_t i = 0; i < n; ++i)
    {
        d[i * n + i] = spectrum[i];
    }
    Matrix a = times(times(s, d, n, n, n), inverse, n, n, n);
    std::vector<Complex> found(n);
    linear::eigenvalues(a.data(), n, found.data());
    // The tolerance is wide because A is built from a computed inverse and two products, whose
    // rounding already moves its eigenvalues a little.
    expectSameSpectrum(spectrum, found, 1e-6);
}

TEST(Linear, OrthonormaliseCompletesDependentColumns)
{
    // Two equal columns: the first is normalised, the second replaced by a canonical direction
    // orthogonal to it.
    const std::size_t rows = 3;
    // Three rows of two entries, so both columns read (1, i, 0), with length √2.
    Matrix a{Complex{1.0, 0.0}, Complex{1.0, 0.0}, Complex{0.0, 1.0},
             Complex{0.0, 1.0}, Complex{0.0},      Complex{0.0}};
    linear::orthonormalise(a.data(), rows, 2, 1e-9);
    const double h = 1.0 / std::sqrt(2.0);
    EXPECT_NEAR(std::abs(a[0] - h), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(a[2] - Complex(0.0, h)), 0.0, 1e-15);
    EXPECT_EQ(a[4], Complex(0.0));
    EXPECT_LT(orthonormalityError(a, rows, 2), 1e-14);
    // The replacement is the unit vector at row 1 made orthogonal: (i/2, 1/2, 0)·√2.
    EXPECT_NEAR(std::abs(a[1] - Complex(0.0, h)), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(a[3] - h), 0.0, 1e-14);

    // A rank-3 set of 6 columns in 8 rows: orthonormal, and the first three span the input.
    const std::size_t r = 8;
    const std::size_t c = 6;
    const Matrix base = randomMatrix(r, 3, 40);
    const Matrix mix = randomMatrix(3, c, 41);
    // The inner dimension 3 limits the rank, so three of the six columns have to be completed.
    Matrix b = times(base, mix, r, 3, c);
    const Matrix original = b;
    linear::orthonormalise(b.data(), r, c, 1e-9);
    EXPECT_LT(orthonormalityError(b, r, c), 1e-12);
    for (std::size_t col = 0; col < 3; ++col)
    {
        // Residual of each original column after projection on the first three results.
        double residual = 0.0;
        for (std::size_t i = 0; i < r; ++i)
        {
            Complex value = original[i * c + col];
            for (std::size_t q = 0; q < 3; ++q)
            {
                Complex dot{};
                for (std::size_t t = 0; t < r; ++t)
                {
                    dot += std::conj(b[t * c + q]) * original[t * c + col];
                }
                value -= dot * b[i * c + q];
            }
            residual += std::norm(value);
        }
        // The residual is a sum of squares, so this bound means a distance of 1e-10.
        EXPECT_LT(residual, 1e-20) << "column " << col;
    }
}

// The orthonormalisation interleaves the passes of neighbouring columns for speed; it must
// still be, bit for bit, the plain column-by-column procedure: two Gram–Schmidt passes, then
// normalise or complete with the first canonical direction that leaves a clear residual.
Matrix plainOrthonormalised(Matrix a, std::size_t rows, std::size_t cols, double tolerance)
{
    const auto orthogonalise = [&](std::size_t k)
    {
        // The second pass removes what rounding left of the earlier columns, which matters most
        // when a column nearly depends on them. Each projection is taken from the column as
        // already reduced, and column 0 passes unchanged.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t j = 0; j < k; ++j)
            {
                Complex p{};
                for (std::size_t r = 0; r < rows; ++r)
                    p += std::conj(a[r * cols + j]) * a[r * cols + k];
                for (std::size_t r = 0; r < rows; ++r)
                    a[r * cols + k] -= p * a[r * cols + j];
            }
    };
    const auto norm = [&](std::size_t k)
    {
        double sum = 0.0;
        for (std::size_t r = 0; r < rows; ++r)
            sum += a[r * cols + k].real() * a[r * cols + k].real() +
                   a[r * cols + k].imag() * a[r * cols + k].imag();
        return std::sqrt(sum);
    };
    for (std::size_t k = 0; k < cols; ++k)
    {
        orthogonalise(k);
        double n = norm(k);
        // The tolerance is an absolute length, not relative to the column. A NaN length fails this
        // test and the one for n > 0 below, so such a column is neither replaced nor scaled.
        if (n <= tolerance)
            for (std::size_t t = 0; t < rows; ++t)
            {
                // Candidates start at row k and wrap round. For the columns (1, i, 0) above, k = 1
                // starts with (0, 1, 0), which leaves (i/2, 1/2, 0) of length 0.707 and is taken.
                for (std::size_t r = 0; r < rows; ++r)
                    a[r * cols + k] = r == (k + t) % rows ? Complex{1.0, 0.0} : Complex{};
                orthogonalise(k);
                n = norm(k);
                // A unit vector that keeps a tenth of its length is clearly outside the earlier
                // columns. With 8 rows and 12 columns no candidate can pass once 8 columns are
                // done, and the residue of the last one tried goes on to the scaling.
                if (n >= 0.1)
                    break;
            }
        if (n > 0.0)
            for (std::size_t r = 0; r < rows; ++r)
                a[r * cols + k] /= n;
    }
    return a;
}

TEST(Linear, OrthonormaliseIsThePlainProcedureBitForBit)
{
    struct Case
    {
        // `rank` is the inner dimension of the product that builds the matrix. Below `cols`, it
        // forces the completing branch.
        std::size_t rows, cols, rank;
        std::size_t copies; // columns 3 … 2 + copies repeat column 2: completed, then not
    };
    for (const Case& c : {Case{52, 12, 12, 0}, Case{87, 12, 12, 0}, Case{40, 12, 5, 0},
                          Case{8, 12, 8, 0}, Case{12, 12, 1, 0}, Case{3, 2, 2, 0},
                          Case{52, 12, 12, 1}, Case{52, 12, 12, 3}, Case{87, 12, 6, 0}})
    {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols) + ", rank " +
                     std::to_string(c.rank) + ", copies " + std::to_string(c.copies));
        Matrix a = times(randomMatrix(c.rows, c.rank, 50 + static_cast<unsigned>(c.rows)),
                         randomMatrix(c.rank, c.cols, 60 + static_cast<unsigned>(c.rank)), c.rows,
                         c.rank, c.cols);
        // With three copies, columns 3, 4 and 5 all equal column 2.
        for (std::size_t copy = 3; copy < 3 + c.copies; ++copy)
            for (std::size_t r = 0; r < c.rows; ++r)
                a[r * c.cols + copy] = a[r * c.cols + 2];
        const Matrix plain = plainOrthonormalised(a, c.rows, c.cols, 1e-9);
        // Both forms: in the caller's scratch, and in the routine's own (on the stack for
        // small matrices, another path for large ones).
        Matrix inScratch = a;
        std::vector<double> scratch(linear::orthonormaliseScratch(c.rows, c.cols));
        linear::orthonormalise(inScratch.data(), c.rows, c.cols, 1e-9, scratch.data());
        Matrix onItsOwn = a;
        linear::orthonormalise(onItsOwn.data(), c.rows, c.cols, 1e-9);
        for (std::size_t i = 0; i < plain.size(); ++i)
        {
            ASSERT_EQ(inScratch[i], plain[i]) << "entry " << i;
            ASSERT_EQ(onItsOwn[i], plain[i]) << "entry " << i;
        }
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
