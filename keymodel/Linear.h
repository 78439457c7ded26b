#pragma once

#include <complex>
#include <cstddef>

/** Small dense complex matrix routines for the several-tones finder. Matrices are caller-owned
    arrays stored row by row (element (i, j) of an r × c matrix at i·c + j); every routine works
    in place, allocates nothing and never throws. */
namespace brisoll::vantrel::linear
{

/** x·y by the plain formula. It is the complex multiply's whenever both factors are finite:
    that multiply's recomputation for a NaN in both parts needs an infinite factor. */
inline std::complex<double> finiteTimes(const std::complex<double>& x,
                                        const std::complex<double>& y)
{
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

/** Largest matrix order `eigenvalues` accepts (its scratch is fixed). */
constexpr std::size_t maxEigenOrder = 64;

/** Makes the columns of a (rows × cols) orthonormal by twice-repeated Gram-Schmidt; a column
    whose residual norm is at most tolerance is replaced by a canonical direction. Up to 32 rows
    and 12 columns it keeps its scratch on the stack; beyond, it takes a slower path to the same
    result. */
void orthonormalise(std::complex<double>* a, std::size_t rows, std::size_t cols, double tolerance);

/** Doubles of scratch the orthonormalisation of a rows × cols matrix works in. */
constexpr std::size_t orthonormaliseScratch(std::size_t rows, std::size_t cols)
{
    return (16 + 2 * cols) * rows;
}

/** orthonormalise, working in the caller's scratch (orthonormaliseScratch(rows, cols) doubles)
    at any size. */
void orthonormalise(std::complex<double>* a, std::size_t rows, std::size_t cols, double tolerance,
                    double* scratch);

/** Eigen-decomposition of a Hermitian n × n matrix by cyclic Jacobi rotations: values in
    descending order, vectors (n × n) holding the matching eigenvectors as columns. a is
    destroyed. */
void hermitianEigen(std::complex<double>* a, std::size_t n, double* values,
                    std::complex<double>* vectors);

/** Solves a·x = b for n × m right-hand sides by Gaussian elimination with partial pivoting; b
    is replaced by x. Returns false (b then holds garbage) when a is singular to working
    precision. a is destroyed. */
bool solve(std::complex<double>* a, std::complex<double>* b, std::size_t n, std::size_t m);

/** The n eigenvalues of a general n × n matrix (n at most maxEigenOrder), unsorted, by
    Hessenberg reduction and shifted QR. a is destroyed. */
void eigenvalues(std::complex<double>* a, std::size_t n, std::complex<double>* values);

} // namespace brisoll::vantrel::linear
