#include "keymodel/VectorSums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace brisoll::vantrel::testing
{
namespace
{

using Complex = std::complex<double>;

/** Values over a wide range of magnitudes and both signs, with some exact zeros of either
    sign, so that every rounding and the sign of a zero sum would show a change of order. */
std::vector<double> randomValues(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> exponent(-40, 40);
    std::uniform_int_distribution<int> kind(0, 15);
    std::vector<double> values(count);
    for (double& v : values)
    {
        const int k = kind(generator);
        v = k == 0 ? 0.0 : k == 1 ? -0.0 : std::ldexp(normal(generator), exponent(generator));
    }
    return values;
}

::testing::AssertionResult sameBits(double a, double b)
{
    if (std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << b;
}

// The repeat search scores several start candidates to a vector: each must get exactly the sums
// its own plain loop forms, at every stride, head length and candidate count (partial vectors
// and an empty head included).
TEST(VectorSums, HeadScoresMatchThePlainLoopBitForBit)
{
    struct Case
    {
        std::size_t step, headLength, count;
    };
    for (const Case& c :
         {Case{1, 144, 64}, Case{2, 264, 64}, Case{4, 529, 64}, Case{1, 2, 1}, Case{3, 10, 17},
          Case{1, 7, 5}, Case{2, 33, 20}, Case{5, 5, 9}, Case{1, 40, 0}})
    {
        SCOPED_TRACE(::testing::Message()
                     << "step " << c.step << ", head " << c.headLength << ", " << c.count);
        const std::vector<double> diffs =
            randomValues(c.count + c.headLength, static_cast<unsigned>(c.headLength));
        const std::vector<double> head = randomValues(c.headLength, 99);
        std::vector<double> cross(c.count, 1.0);
        std::vector<double> energy(c.count, 1.0);
        headScores(diffs.data(), head.data(), c.step, c.headLength, c.count, cross.data(),
                   energy.data());
        for (std::size_t i = 0; i < c.count; ++i)
        {
            double x = 0.0;
            double e = 0.0;
            for (std::size_t k = c.step; k < c.headLength; k += c.step)
            {
                const double d = diffs[i + k];
                x += d * head[k];
                e += d * d;
            }
            ASSERT_TRUE(sameBits(cross[i], x)) << "candidate " << i;
            ASSERT_TRUE(sameBits(energy[i], e)) << "candidate " << i;
        }
    }
}

// A stored piece is fitted at several lags at once: each lag must get exactly the sums of its
// own plain loop, with lags on either side of zero (whose samples start later or end sooner),
// batches that are not full, pieces shorter than the span, and lags that reach no sample.
TEST(VectorSums, LagSumsMatchThePlainLoopBitForBit)
{
    struct Case
    {
        std::int64_t firstLag;
        std::size_t step, count, compared, span;
    };
    for (const Case& c :
         {Case{-3, 1, 4, 300, 240}, Case{-40, 4, 4, 500, 400}, Case{-2, 1, 3, 100, 100},
          Case{1, 1, 4, 60, 100}, Case{-8, 4, 2, 90, 90}, Case{-120, 4, 4, 100, 80},
          Case{95, 1, 4, 100, 50}, Case{-1, 1, 1, 10, 10}, Case{0, 1, 4, 0, 0}})
    {
        SCOPED_TRACE(::testing::Message()
                     << "first lag " << c.firstLag << ", step " << c.step << ", " << c.count
                     << " lags, compared " << c.compared << ", span " << c.span);
        const std::vector<double> piece = randomValues(c.compared + 8, 7);
        const std::vector<double> stored = randomValues(c.span + 8, 8);
        std::vector<std::int64_t> lags(c.count);
        for (std::size_t i = 0; i < c.count; ++i)
            lags[i] = c.firstLag + static_cast<std::int64_t>(i * c.step);
        std::vector<double> cross(lagBatch, 1.0);
        std::vector<double> energy(lagBatch, 1.0);
        lagSums(piece.data(), stored.data(), lags.data(), c.count, c.step, c.compared, c.span,
                cross.data(), energy.data());
        const auto t = static_cast<std::int64_t>(c.compared);
        const auto e = static_cast<std::int64_t>(c.span);
        for (std::size_t i = 0; i < c.count; ++i)
        {
            double x = 0.0;
            double w = 0.0;
            for (std::int64_t k = std::max<std::int64_t>(0, -lags[i]); k < e && k + lags[i] < t;
                 k += static_cast<std::int64_t>(c.step))
            {
                const double p = piece[static_cast<std::size_t>(k + lags[i])];
                x += p * stored[static_cast<std::size_t>(k)];
                w += p * p;
            }
            ASSERT_TRUE(sameBits(cross[i], x)) << "lag " << lags[i];
            ASSERT_TRUE(sameBits(energy[i], w)) << "lag " << lags[i];
        }
    }
}

// The several-tones finder's Gram and shift matrices run four columns to a vector: every entry
// must be what the plain complex loop gives, for any order k up to the stride and for a single
// row (empty sums).
TEST(VectorSums, ShiftSumsMatchThePlainComplexLoopBitForBit)
{
    struct Case
    {
        std::size_t rows, stride, k;
    };
    for (const Case& c : {Case{56, 12, 12}, Case{56, 12, 1}, Case{56, 12, 5}, Case{14, 12, 11},
                          Case{2, 12, 3}, Case{1, 12, 4}, Case{30, 4, 4}, Case{30, 8, 7}})
    {
        SCOPED_TRACE(::testing::Message()
                     << c.rows << " rows, stride " << c.stride << ", k " << c.k);
        const std::vector<double> re = randomValues(c.rows * c.stride, 5);
        const std::vector<double> im = randomValues(c.rows * c.stride, 6);
        std::vector<Complex> u(c.rows * c.stride);
        for (std::size_t i = 0; i < u.size(); ++i)
            u[i] = {re[i], im[i]};
        std::vector<Complex> gram(c.k * c.k, Complex{1.0, 1.0});
        std::vector<Complex> shift(c.k * c.k, Complex{1.0, 1.0});
        shiftSums(re.data(), im.data(), c.rows, c.stride, c.k, gram.data(), shift.data());
        for (std::size_t a = 0; a < c.k; ++a)
        {
            for (std::size_t b = 0; b < c.k; ++b)
            {
                Complex gramSum{};
                Complex shiftSum{};
                for (std::size_t r = 0; r + 1 < c.rows; ++r)
                {
                    const Complex left = std::conj(u[r * c.stride + a]);
                    gramSum += left * u[r * c.stride + b];
                    shiftSum += left * u[(r + 1) * c.stride + b];
                }
                const std::size_t i = a * c.k + b;
                ASSERT_TRUE(sameBits(gram[i].real(), gramSum.real())) << a << ", " << b;
                ASSERT_TRUE(sameBits(gram[i].imag(), gramSum.imag())) << a << ", " << b;
                ASSERT_TRUE(sameBits(shift[i].real(), shiftSum.real())) << a << ", " << b;
                ASSERT_TRUE(sameBits(shift[i].imag(), shiftSum.imag())) << a << ", " << b;
            }
        }
    }
}

TEST(VectorSums, SlideCovarianceMatchesThePlainComplexFormulaBitForBit)
{
    // Orders with a short row end (p − i below a vector) on every row, and none at all.
    struct Case
    {
        std::size_t p, n;
    };
    for (const Case& c : {Case{52, 52}, Case{14, 14}, Case{5, 9}, Case{2, 3}, Case{1, 1}})
    {
        SCOPED_TRACE(::testing::Message() << "p " << c.p << ", n " << c.n);
        const std::size_t length = c.p + c.n - 1;
        const std::vector<double> xRe = randomValues(length, 7);
        const std::vector<double> xIm = randomValues(length, 8);
        std::vector<Complex> x(length);
        for (std::size_t t = 0; t < length; ++t)
            x[t] = {xRe[t], xIm[t]};
        std::vector<double> rRe = randomValues(c.p * c.p, 9);
        std::vector<double> rIm = randomValues(c.p * c.p, 10);
        std::vector<Complex> plain(c.p * c.p);
        for (std::size_t j = 0; j < c.p; ++j)
            plain[j] = {rRe[j], rIm[j]};
        for (std::size_t i = 1; i < c.p; ++i)
            for (std::size_t j = i; j < c.p; ++j)
                plain[i * c.p + j] = plain[(i - 1) * c.p + j - 1] - x[i - 1] * std::conj(x[j - 1]) +
                                     x[c.n - 1 + i] * std::conj(x[c.n - 1 + j]);
        slideCovariance(xRe.data(), xIm.data(), c.p, c.n, rRe.data(), rIm.data());
        for (std::size_t i = 1; i < c.p; ++i)
            for (std::size_t j = i; j < c.p; ++j)
            {
                const std::size_t at = i * c.p + j;
                ASSERT_TRUE(sameBits(rRe[at], plain[at].real())) << i << ", " << j;
                ASSERT_TRUE(sameBits(rIm[at], plain[at].imag())) << i << ", " << j;
            }
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
