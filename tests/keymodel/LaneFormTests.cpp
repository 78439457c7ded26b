// The key model's vector routines in both lane forms, compiled side by side into this one
// binary: the plain C++ form that compilers without GCC's vector types build must give the
// built-in form's bits on the same inputs.

#include "keymodel/LinearLanes.h"
#include "keymodel/SeveralTonesLanes.h"
#include "keymodel/VectorSumsLanes.h"
#include "numeric/Lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace brisoll::vantrel::testing
{
namespace
{

using Complex = std::complex<double>;
using lanes::BuiltinLanes;
using lanes::PortableLanes;

/** Inputs drawn from one seed: sizes, indices and values. */
class Draw
{
public:
    // A run repeats exactly from its seed. Each form's run builds its own Draw, and the two still
    // get equal inputs as long as both make the same calls in the same order.
    explicit Draw(std::uint64_t seed)
        : generator(seed)
        , specials(seed % 2 == 1)
    {
    }

    /** A whole number in [low, high]. */
    std::size_t size(std::size_t low, std::size_t high)
    {
        // Both ends can come up: size(1, 32) adds a remainder of 0 to 31 to 1. high must not be
        // below low, since the subtraction is unsigned and high = low - 1 would make the modulus
        // zero.
        return low + static_cast<std::size_t>(generator() % (high - low + 1));
    }

    /** Any sign and a wide range of magnitudes; with odd seeds, now and then a signed zero, a
        subnormal, a value whose square overflows, an infinity or a NaN. */
    double value()
    {
        // Even seeds stop at the first operand and spend no draw here; odd seeds spend one per
        // value and take a special about once in twelve.
        if (specials && generator() % 12 == 0)
        {
            constexpr double inf = std::numeric_limits<double>::infinity();
            // 5e-324 is the smallest subnormal, and 1e300 squared passes the largest double, about
            // 1.8e308.
            constexpr double odd[] = {0.0,     -0.0,  5e-324,
                                      -3e-310, 1e300, -1e300,
                                      inf,     -inf,  std::numeric_limits<double>::quiet_NaN()};
            return odd[generator() % std::size(odd)];
        }
        // The top 53 bits fit a double exactly. Scaled by 2^-52 they lie in [0, 2), so unit lies
        // in [-1, 1) with no rounding.
        const double unit = static_cast<double>(generator() >> 11) * 0x1.0p-52 - 1.0;
        // The exponent runs from -8 to 8, so magnitudes reach 256 at most.
        return std::ldexp(unit, static_cast<int>(generator() % 17) - 8);
    }

    std::vector<double> values(std::size_t count)
    {
        std::vector<double> v(count);
        for (double& x : v)
            x = value();
        return v;
    }

    std::vector<Complex> complexes(std::size_t count)
    {
        std::vector<Complex> v(count);
        // Braces evaluate left to right, so the real part is always the earlier draw; the
        // arguments of a plain function call would have no fixed order.
        for (Complex& z : v)
            z = {value(), value()};
        return v;
    }

    Complex complex() { return {value(), value()}; }

private:
    std::mt19937_64 generator;
    bool specials;
};

/** Every double a routine wrote, in order. */
using Outputs = std::vector<double>;

void append(Outputs& out, const std::vector<double>& v)
{
    out.insert(out.end(), v.begin(), v.end());
}

// Element j lands at 2j (real) and 2j + 1 (imaginary), which is how to read the output index in a
// failure message.
void append(Outputs& out, const std::vector<Complex>& v)
{
    for (const Complex& z : v)
    {
        out.push_back(z.real());
        out.push_back(z.imag());
    }
}

template <typename Form, std::size_t Width>
Outputs projectOutSteps(std::uint64_t seed)
{
    Draw draw(seed);
    const std::size_t rows = draw.size(1, 32);
    const std::size_t cols = draw.size(Width + 1, 12);
    // k stays at least 1 and leaves at least Width columns from k to the row's end. With Width 2
    // and cols 3, k can only be 1.
    const std::size_t k = draw.size(1, cols - Width);
    // first and steps go up to 2k while period stops at k, so the draws include starts and counts
    // beyond a whole period.
    const std::size_t first = draw.size(0, 2 * k);
    const std::size_t steps = draw.size(0, 2 * k);
    const std::size_t period = draw.size(1, k);
    std::vector<Complex> a = draw.complexes(rows * cols);
    linear::kernels::projectOutSteps<Form, Width>(a.data(), rows, cols, k, first, steps, period);
    Outputs out;
    // The whole matrix is compared, so a stray write by one form outside the columns it should
    // change shows up too.
    append(out, a);
    return out;
}

template <typename Form, bool Squares>
Outputs laneSteps(std::uint64_t seed)
{
    Draw draw(seed);
    const std::size_t rows = draw.size(1, 32);
    const std::size_t cols = draw.size(1, 12);
    const std::size_t period = draw.size(1, cols);
    const std::size_t first = draw.size(0, 12);
    // No steps at all leaves the lanes' infinities for the squares as they came.
    const std::size_t steps = draw.size(0, 2 * cols);
    const std::vector<double> doneRe = draw.values(rows * cols);
    const std::vector<double> doneIm = draw.values(rows * cols);
    // Four values per row, one for each lane; the routine updates them in place, so they are both
    // input and output.
    std::vector<double> re = draw.values(4 * rows);
    std::vector<double> im = draw.values(4 * rows);
    // A sum of squares is never -1, so an entry that only one form writes shows as a mismatch.
    std::vector<double> squares(4, -1.0);
    linear::kernels::laneSteps<Form, Squares>({doneRe.data(), doneIm.data(), cols}, rows,
                                              {re.data(), im.data()}, first, steps, period,
                                              squares.data());
    Outputs out;
    append(out, re);
    append(out, im);
    append(out, squares);
    return out;
}

template <typename Form>
Outputs divideColumn(std::uint64_t seed)
{
    Draw draw(seed);
    const std::size_t rows = draw.size(1, 32);
    const std::size_t cols = draw.size(1, 12);
    const std::size_t k = draw.size(0, cols - 1);
    // On odd seeds the divisor may be a zero, an infinity or a NaN, and the forms must agree there
    // as well.
    const double by = draw.value();
    std::vector<Complex> a = draw.complexes(rows * cols);
    linear::kernels::divideColumn<Form>(a.data(), rows, cols, k, by);
    Outputs out;
    append(out, a);
    return out;
}

template <typename Form>
Outputs rotateFinite(std::uint64_t seed)
{
    Draw draw(seed);
    const std::size_t n = draw.size(2, 12);
    // n is at least 2 so that k < l always holds: for n = 2 the only pair is 0 and 1.
    const std::size_t k = draw.size(0, n - 2);
    const std::size_t l = draw.size(k + 1, n - 1);
    std::vector<Complex> a = draw.complexes(n * n);
    std::vector<Complex> vt = draw.complexes(n * n);
    // c and s are independent draws, not the cosine and sine of one angle. The test compares
    // arithmetic, so the matrices need not stay meaningful.
    const double c = draw.value();
    const double s = draw.value();
    const Complex sw = draw.complex();
    const Complex cw = draw.complex();
    const Complex swc = draw.complex();
    const Complex cwc = draw.complex();
    linear::kernels::rotateFinite<Form>(a.data(), vt.data(), n, k, l, c, s, sw, cw, swc, cwc);
    Outputs out;
    append(out, a);
    append(out, vt);
    return out;
}

template <typename Form>
Outputs headScores(std::uint64_t seed)
{
    Draw draw(seed);
    const std::size_t step = draw.size(1, 4);
    const std::size_t headLength = draw.size(0, 60);
    const std::size_t count = draw.size(0, 40); // sixteens, fours and single candidates
    // Long enough for a stretch of headLength values from any offset from 0 to count.
    const std::vector<double> diffs = draw.values(count + headLength);
    const std::vector<double> head = draw.values(headLength);
    // The -1 fill exposes a candidate that one form skips, for instance in the remainder after the
    // groups of sixteen and four.
    std::vector<double> cross(count, -1.0);
    std::vector<double> energy(count, -1.0);
    kernels::headScores<Form>(diffs.data(), head.data(), step, headLength, count, cross.data(),
                              energy.data());
    Outputs out;
    append(out, cross);
    append(out, energy);
    return out;
}

template <typename Form>
Outputs shiftSums(std::uint64_t seed)
{
    Draw draw(seed);
    const std::size_t rows = draw.size(1, 20);
    const std::size_t k = draw.size(1, 12);
    // k rounded up to a multiple of four, plus a spare group of four half the time: k = 5 gives 8
    // or 12. The padding holds drawn values rather than zeros, so it would show if just one form
    // let it into the sums.
    const std::size_t stride = (k + 3) / 4 * 4 + 4 * draw.size(0, 1);
    const std::vector<double> uRe = draw.values(rows * stride);
    const std::vector<double> uIm = draw.values(rows * stride);
    std::vector<Complex> gram(k * k);
    std::vector<Complex> shift(k * k);
    kernels::shiftSums<Form>(uRe.data(), uIm.data(), rows, stride, k, gram.data(), shift.data());
    Outputs out;
    append(out, gram);
    append(out, shift);
    return out;
}

template <typename Form>
Outputs slideCovariance(std::uint64_t seed)
{
    Draw draw(seed);
    const std::size_t p = draw.size(1, 16);
    const std::size_t n = draw.size(1, 30);
    // Room for n windows of p values, each starting one later: p = 3 and n = 5 need 7.
    const std::vector<double> xRe = draw.values(n - 1 + p);
    const std::vector<double> xIm = draw.values(n - 1 + p);
    // The matrix starts from drawn values, not zeros, so what was there before the call is part of
    // the input.
    std::vector<double> rRe = draw.values(p * p);
    std::vector<double> rIm = draw.values(p * p);
    kernels::slideCovariance<Form>(xRe.data(), xIm.data(), p, n, rRe.data(), rIm.data());
    Outputs out;
    append(out, rRe);
    append(out, rIm);
    return out;
}

template <typename Form>
Outputs productRows(std::uint64_t seed)
{
    constexpr std::size_t dims = SeveralTones::maxTones;
    Draw draw(seed);
    const std::size_t rows = draw.size(1, 16);
    // An inner size of 0 leaves both factors empty and tests products with no terms.
    const std::size_t inner = draw.size(0, 16);
    const std::vector<double> rRe = draw.values(rows * inner);
    const std::vector<double> rIm = draw.values(rows * inner);
    const std::vector<double> bRe = draw.values(inner * dims);
    const std::vector<double> bIm = draw.values(inner * dims);
    std::vector<Complex> out(rows * dims);
    kernels::productRows<Form>(rRe.data(), rIm.data(), rows, inner, bRe.data(), bIm.data(),
                               out.data());
    Outputs written;
    append(written, out);
    return written;
}

/** One routine, built in each form. */
struct Routine
{
    const char* name;
    // Takes a seed instead of the inputs because several routines overwrite theirs; each call
    // draws fresh ones.
    Outputs (*builtin)(std::uint64_t seed);
    Outputs (*portable)(std::uint64_t seed);
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; otherwise it
// would dump the struct's bytes, which are only pointers.
void PrintTo(const Routine& routine, std::ostream* out)
{
    *out << routine.name;
}

// Both entries of a row need the same template arguments apart from the form. Width, for one, sets
// the range cols is drawn from, so mixing widths would compare different matrices.
const Routine routines[] = {
    {"ProjectOutStepsOneColumn", projectOutSteps<BuiltinLanes, 1>,
     projectOutSteps<PortableLanes, 1>},
    {"ProjectOutStepsTwoColumns", projectOutSteps<BuiltinLanes, 2>,
     projectOutSteps<PortableLanes, 2>},
    {"LaneSteps", laneSteps<BuiltinLanes, false>, laneSteps<PortableLanes, false>},
    {"LaneStepsWithSquares", laneSteps<BuiltinLanes, true>, laneSteps<PortableLanes, true>},
    {"DivideColumn", divideColumn<BuiltinLanes>, divideColumn<PortableLanes>},
    {"RotateFinite", rotateFinite<BuiltinLanes>, rotateFinite<PortableLanes>},
    {"HeadScores", headScores<BuiltinLanes>, headScores<PortableLanes>},
    {"ShiftSums", shiftSums<BuiltinLanes>, shiftSums<PortableLanes>},
    {"SlideCovariance", slideCovariance<BuiltinLanes>, slideCovariance<PortableLanes>},
    {"ProductRows", productRows<BuiltinLanes>, productRows<PortableLanes>},
};

class LaneForms : public ::testing::TestWithParam<Routine>
{
};

// Bit for bit, but any NaN matches any NaN: which operand's payload a NaN result carries is
// the processor's choice, not the form's, and nothing downstream reads it.
TEST_P(LaneForms, PortableFormGivesTheBuiltinFormsBits)
{
    const Routine& routine = GetParam();
    // Half of these seeds are odd, so 100 runs per routine can contain special values.
    for (std::uint64_t seed = 1; seed <= 200; ++seed)
    {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        const Outputs builtin = routine.builtin(seed);
        const Outputs portable = routine.portable(seed);
        // Must stop the test on failure, because the loop below indexes portable by builtin's
        // size.
        ASSERT_EQ(builtin.size(), portable.size());
        for (std::size_t i = 0; i < builtin.size(); ++i)
        {
            // Comparing bits tells 0.0 from -0.0, which == would call equal.
            const bool same = std::bit_cast<std::uint64_t>(builtin[i]) ==
                                  std::bit_cast<std::uint64_t>(portable[i]) ||
                              (std::isnan(builtin[i]) && std::isnan(portable[i]));
            ASSERT_TRUE(same) << "output " << i << ": " << builtin[i] << " vs " << portable[i];
        }
    }
}

// The names become part of the test names, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(KeyModel, LaneForms, ::testing::ValuesIn(routines),
                         [](const ::testing::TestParamInfo<Routine>& param)
                         { return std::string(param.param.name); });

} // namespace
} // namespace brisoll::vantrel::testing
