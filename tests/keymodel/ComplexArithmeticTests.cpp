#include "numeric/ComplexArithmetic.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>

namespace brisoll::vantrel::testing
{
namespace
{

using Complex = std::complex<double>;

::testing::AssertionResult sameBits(const Complex& got, const Complex& expected)
{
    if (std::bit_cast<std::uint64_t>(got.real()) == std::bit_cast<std::uint64_t>(expected.real()) &&
        std::bit_cast<std::uint64_t>(got.imag()) == std::bit_cast<std::uint64_t>(expected.imag()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << got << " for " << expected;
}

struct QuotientCase
{
    Complex numerator;
    Complex denominator;
    Complex expected;
};

/** x86-64's complex quotients (GCC 12's run-time library), to the bit. The first four are
    divisions the key model made where the ARM64 build of that library gives an ulp more or
    less in a part. */
const QuotientCase quotients[] = {
    {{-0x1.b892005f58a24p+3, 0x1.b4c717d39efe6p+3},
     {0x1.55772a8d68d14p+4, 0x1.d865ea14d94f8p+4},
     {0x1.50ea29707c57cp-4, 0x1.0d319676f2c66p-1}},
    {{0x1.e4759367ccc85p+4, 0.0},
     {0x1.f4cc04bd4b781p+4, 0x1.ea164cab7ecb6p+4},
     {0x1.fa0096f321b9ep-2, -0x1.ef2e5f6fe71d2p-2}},
    {{0x1.41a09a1c288b6p+2, -0x1.74c4a4378b7a8p+2},
     {-0x1.ca3de21dcbb7bp+4, 0x1.c071244c8ea62p+4},
     {-0x1.87c392379b1cfp-3, 0x1.08e80252f59f7p-6}},
    {{-0x1.2bac8cd542eecp+4, 0x1.1c8ab59c01e77p+3},
     {0x1.f4cc04bd4b781p+4, 0x1.ea164cab7ecb6p+4},
     {-0x1.4f2927c382367p-3, 0x1.c6e75b5d64f8fp-2}},
    {{1.0, 2.0}, {3.0, 4.0}, {0x1.c28f5c28f5c29p-2, 0x1.47ae147ae147bp-4}},
    // A denominator near the largest double, halved first.
    {{0x1p+1000, 0x1p+1000},
     {0x1.8p+1022, 0x1p+1022},
     {0x1.89d89d89d89d8p-23, 0x1.3b13b13b13b15p-25}},
    // Subnormal parts, raised first.
    {{0x0.012688b70e62bp-1022, 0x0.024d116e1cc56p-1022},
     {0x0.03739a252b281p-1022, -0x0.0b8157268fdafp-1022},
     {-0x1.3f69b02593f57p-3, 0x1.2c9fb4d812c8p-3}},
    // A ratio of the denominator's parts too small to multiply by, either part leading.
    {{0x1.7e43c8800759cp+996, 1.0},
     {0x1.56e1fc2f8f359p-997, 0x1.7e43c8800759cp+996},
     {0x1.56e1fc2f8f359p-997, -1.0}},
    {{1.0, 1.0},
     {0x1.1ccf385ebc8ap+1023, 0x1.56e1fc2f8f359p-997},
     {0x0.730d67819e8d2p-1022, 0x0.730d67819e8d2p-1022}},
    // A tiny numerator's part against a small denominator.
    {{0x0.0000000000001p-1022, 1.0},
     {0x1.56e1fc2f8f359p-997, 0x0.e61acf033d1a4p-1022},
     {0x1.008896bcf54f8p+971, 0x1.7e43c88007599p+996}},
};

TEST(ComplexArithmetic, QuotientGivesX86_64sBitsOnEveryProcessor)
{
    for (const QuotientCase& c : quotients)
        EXPECT_TRUE(sameBits(quotient(c.numerator, c.denominator), c.expected))
            << std::hexfloat << c.numerator << " / " << c.denominator;
}

TEST(ComplexArithmetic, QuotientKeepsInfinitiesAndZerosWhereThePlainFormulaGivesNaN)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(sameBits(quotient({1.0, 1.0}, {0.0, 0.0}), {inf, inf}));
    EXPECT_TRUE(sameBits(quotient({inf, 1.0}, {2.0, 3.0}), {inf, -inf}));
    EXPECT_TRUE(sameBits(quotient({1.0, 2.0}, {inf, nan}), {0.0, 0.0}));
    const Complex undefined = quotient({0.0, 0.0}, {0.0, 0.0});
    EXPECT_TRUE(std::isnan(undefined.real()) && std::isnan(undefined.imag()));
}

struct RootCase
{
    Complex z;
    Complex expected;
};

/** x86-64's complex square roots (glibc 2.36), to the bit. The first four are roots the key
    model took where the ARM64 build of that library gives an ulp more or less in a part. */
const RootCase roots[] = {
    {{0x1.166bb53c49967p-10, -0x1.d7e48618096cap-13},
     {0x1.0c73d5e7683f7p-5, -0x1.c200dd533839dp-9}},
    {{0x1.0b008a0d60e15p-11, -0x1.ce0319303b911p-11},
     {0x1.c4b912a09dc5dp-6, -0x1.0540b215003d8p-6}},
    {{0x1.c1a5b8087524dp-14, -0x1.4fb5bd5bfc652p-12},
     {0x1.e8b0c834b3735p-7, -0x1.5fb8f7dcabb4dp-7}},
    {{0x1.0293e897d1e8ap-13, -0x1.25227451bf1acp-11}, {0x1.319aed3a49bbp-6, -0x1.eb1b722dcf8e8p-7}},
    {{-3.0, 4.0}, {1.0, 2.0}},
    {{3.0, -4.0}, {2.0, -1.0}},
    {{0x1.4f8b588e368f1p-17, -2.0}, {0x1.000029f16e816p+0, -0x1.ffffac1d30bbbp-1}},
    // On the axes, with the sign of a zero imaginary part kept.
    {{4.0, 0.0}, {2.0, 0.0}},
    {{-4.0, 0.0}, {0.0, 2.0}},
    {{-4.0, -0.0}, {0.0, -2.0}},
    {{0.0, 2.0}, {1.0, 1.0}},
    {{0.0, -0x0.730d67819e8d2p-1022}, {0x1.e56a1c855d1b9p-513, -0x1.e56a1c855d1b9p-513}},
    {{0.0, 0x0.0000000000001p-1022}, {0x1.6a09e667f3bcdp-538, 0x1.6a09e667f3bcdp-538}},
    // Scaled down where the modulus would overflow, up where both parts are subnormal.
    {{0x1.1ccf385ebc8ap+1023, 0x1.1ccf385ebc8ap+1023},
     {0x1.a38d1f21aa181p+511, 0x1.5b9150ea5fa22p+510}},
    {{-0x1.1ccf385ebc8ap+1023, 1.0}, {0x1.573d68f903ea2p-513, 0x1.7dddf6b095ff1p+511}},
    {{1.0, 0x1.e42d130773b76p+1023}, {0x1.601063a10905fp+511, 0x1.601063a10905fp+511}},
    {{0x1.ab36d48e1acfp+1023, 0.5}, {0x1.d3b090895c683p+511, 0x1.184112a7d9b1ep-514}},
    {{-0x1.ab36d48e1acfp+1023, 0.5}, {0x1.184112a7d9b1ep-514, 0x1.d3b090895c683p+511}},
    {{0x0.012688b70e62bp-1022, -0x0.03739a252b281p-1022},
     {0x1.8c216708a8229p-515, -0x1.1d83c3079bc31p-515}},
    {{-0x0.012688b70e62bp-1022, 0x0.03739a252b281p-1022},
     {0x1.1d83c3079bc31p-515, 0x1.8c216708a8229p-515}},
    {{-2.0, 0x1.56e1fc2f8f359p-997}, {0x1.e4e8d12762225p-999, 0x1.6a09e667f3bcdp+0}},
};

TEST(ComplexArithmetic, SquareRootGivesX86_64sBitsOnEveryProcessor)
{
    for (const RootCase& c : roots)
        EXPECT_TRUE(sameBits(squareRoot(c.z), c.expected)) << std::hexfloat << c.z;
}

TEST(ComplexArithmetic, SquareRootOfInfinitiesAndNaNs)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(sameBits(squareRoot({inf, 1.0}), {inf, 0.0}));
    EXPECT_TRUE(sameBits(squareRoot({-inf, 1.0}), {0.0, inf}));
    EXPECT_TRUE(sameBits(squareRoot({1.0, inf}), {inf, inf}));
    const Complex undefined = squareRoot({nan, 1.0});
    EXPECT_TRUE(std::isnan(undefined.real()) && std::isnan(undefined.imag()));
}

} // namespace
} // namespace brisoll::vantrel::testing
