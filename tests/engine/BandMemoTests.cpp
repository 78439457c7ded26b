/*
 * Feeds a two-band BandMemo a fixed sequence of arguments through a counting function, checking
 * both the result's bits and whether the function ran.
 */
#include "numeric/BandMemo.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace brisoll::vantrel
{
namespace
{

// Plain double comparison would call 0.0 and -0.0 equal and a NaN unequal to itself; comparing
// bits avoids both.
std::uint64_t bitsOf(double x)
{
    return std::bit_cast<std::uint64_t>(x);
}

TEST(BandMemo, EveryResultHasTheBitsOfTheCallItStandsFor)
{
    // 1/x tells the zeros apart, and a NaN's payload passes through it.
    int calls = 0;
    const auto reciprocal = [&](double x)
    {
        ++calls;
        return 1.0 / x;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double otherNan = std::bit_cast<double>(bitsOf(nan) | 1u);
    BandMemo memo;
    memo.assign(2, 4.0, reciprocal);
    calls = 0;
    struct Step
    {
        std::size_t band;
        double x;
        bool called;
    };
    // Order matters: each flag depends on the argument that band saw last. The closing band 1 step
    // expects no call because its previous argument, five steps of band 0 earlier, was also 0.0.
    // 2.0 + 1e-15 rounds to two representable steps above 2.0, so it counts as new.
    const Step steps[] = {
        {0, 4.0, false}, // the assigned argument
        {1, 4.0, false}, // every band starts from it
        {0, 0.0, true},  {0, 0.0, false},        {0, -0.0, true}, {0, -0.0, false},
        {1, 0.0, true},  {0, nan, true},         {0, nan, false}, {0, otherNan, true},
        {0, 2.0, true},  {0, 2.0 + 1e-15, true}, {1, 0.0, false}, // band 0's calls leave band 1
                                                                  // alone
    };
    for (const auto& step : steps)
    {
        const int before = calls;
        const double got = memo(step.band, step.x, reciprocal);
        EXPECT_EQ(bitsOf(got), bitsOf(1.0 / step.x)) << "band " << step.band << ", x " << step.x;
        EXPECT_EQ(calls - before, step.called ? 1 : 0) << "band " << step.band << ", x " << step.x;
    }
}

} // namespace
} // namespace brisoll::vantrel
