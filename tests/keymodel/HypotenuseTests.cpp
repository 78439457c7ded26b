#include "numeric/Hypotenuse.h"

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

struct Case
{
    double x;
    double y;
    double expected;
};

/** x86-64's hypot of each pair (glibc 2.36), to the bit. The first five are pairs where the
    ARM64 build of the same C library gives an ulp more or less. */
constexpr Case cases[] = {
    {0x1.1d01ff26f278cp-2, 0x1.fded21c82cafp-3, 0x1.7e685f5aa22ffp-2},
    {0x1.480583abdfb58p-3, 0x1.d8dbb3a5bde4p-3, 0x1.1fbf3219d4c19p-2},
    {0x1.9e5507897436ep-1, 0x1.fe620dff68a96p-1, 0x1.48b1f43583ca7p+0},
    {0x1.d69470652c2ap-2, 0x1.3d7d7a9d8705p-3, 0x1.f0a25174f5e12p-2},
    {-0x1.3ab7329cbdfc8p-1, 0x1.078f843458be8p-1, 0x1.9a7ff53255afbp-1},
    {3.0, -4.0, 5.0},
    {0.0, -0.0, 0.0},
    // Squares that would overflow, and subnormals whose squares would vanish.
    {0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996, 0x1.0e4d50f99b211p+997},
    {0x0.03739a252b281p-1022, 0x0.049a22dc398acp-1022, 0x0.05c0ab9347ed7p-1022},
    // One side too small to count, in range and past the scaled ones.
    {1.0, 0x1p-60, 1.0},
    {0x1p-600, 0x1p-520, 0x1p-520},
};

TEST(Hypotenuse, GivesX86_64sBitsOnEveryProcessor)
{
    for (const Case& c : cases)
    {
        const double got = hypotenuse(c.x, c.y);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(c.expected))
            << std::hexfloat << c.x << ", " << c.y << ": " << got << " for " << c.expected;
        EXPECT_EQ(hypotenuse(c.y, c.x), got) << std::hexfloat << c.x << ", " << c.y;
        EXPECT_EQ(magnitude({c.x, c.y}), got) << std::hexfloat << c.x << ", " << c.y;
    }
}

TEST(Hypotenuse, AnInfinityWinsOverANaN)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(hypotenuse(inf, nan), inf);
    EXPECT_EQ(hypotenuse(nan, -inf), inf);
    EXPECT_EQ(hypotenuse(-inf, 1.0), inf);
    EXPECT_TRUE(std::isnan(hypotenuse(nan, 1.0)));
    EXPECT_TRUE(std::isnan(hypotenuse(0.0, nan)));
}

} // namespace
} // namespace brisoll::vantrel::testing
