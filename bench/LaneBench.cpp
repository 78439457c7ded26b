// Figures for the key model's vector routines in both lane forms, compiled side by side into
// this one program as the core builds them (bench/CMakeLists.txt): thread CPU ns per call, best
// of several runs, the built-in form beside the portable one. A routine that works in place gets
// its inputs back before each call (the copy is part of both figures), so every call does the
// same work.

#include "keymodel/LinearLanes.h"
#include "keymodel/SeveralTonesLanes.h"
#include "keymodel/VectorSumsLanes.h"
#include "numeric/Lanes.h"

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{

using namespace brisoll::vantrel;
using Complex = std::complex<double>;
using lanes::BuiltinLanes;
using lanes::PortableLanes;

// Reads the calling thread's CPU clock, so time spent preempted is not counted. The epoch is
// arbitrary, so only differences between two readings mean anything.
double threadNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

/** Deterministic values in [-1, 1). */
std::vector<double> noise(std::size_t count, std::uint64_t state)
{
    // The same count and state give the same values on each run, so both lane forms of a routine
    // are timed on identical data.
    std::vector<double> v(count);
    for (double& x : v)
    {
        // A linear congruential step modulo 2^64; it relies on unsigned overflow wrapping, which
        // the language defines.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the top 53 bits, which a double holds exactly. Scaling by 2^-52 gives
        // [0, 2), and subtracting 1 gives [-1, 1): a shifted value of 2^52 becomes 0.
        x = static_cast<double>(state >> 11) * 0x1.0p-52 - 1.0;
    }
    return v;
}

// Draws two values per element and pairs neighbours, so element 1 takes draws 2 and 3 as its real
// and imaginary parts.
std::vector<Complex> complexNoise(std::size_t count, std::uint64_t state)
{
    const std::vector<double> parts = noise(2 * count, state);
    std::vector<Complex> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = {parts[2 * i], parts[2 * i + 1]};
    return v;
}

/** Best of nine runs of `calls` calls of f, ns per call. */
template <typename F>
double timed(std::size_t calls, F&& f)
{
    // Larger than any real timing, so the first run replaces it.
    double best = 1e300;
    for (int run = 0; run < 9; ++run)
    {
        const double began = threadNanoseconds();
        for (std::size_t i = 0; i < calls; ++i)
        {
            f();
            // Each call's results reach memory before the next call starts.
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        // The minimum drops runs slowed by interrupts or cold caches. The loop and whatever else f
        // does are part of the figure, and `calls` must not be zero because it is the divisor.
        best = std::min(best, (threadNanoseconds() - began) / static_cast<double>(calls));
    }
    return best;
}

/** The tones (columns) the several-tones analysis fits, against its order (rows). */
constexpr std::size_t dims = SeveralTones::maxTones;
// Calls per run, so a routine timed with this count executes 9 * 4000 = 36000 times per figure.
constexpr std::size_t calls = 4000;

// Like the other wrappers below, it allocates its buffers before timing starts and captures them
// by reference, which is sound because timed finishes before they go out of scope.
template <typename Form>
double projectOutStepsTwo(std::size_t order)
{
    const std::vector<Complex> input = complexNoise(order * dims, 1);
    std::vector<Complex> a = input;
    return timed(calls,
                 [&]
                 {
                     // Source and destination have the same size, so the copy never allocates and
                     // no heap work enters the figure.
                     std::copy(input.begin(), input.end(), a.begin());
                     linear::kernels::projectOutSteps<Form, 2>(a.data(), order, dims, 8, 0, 8, 8);
                 });
}

template <typename Form>
double laneStepsWithSquares(std::size_t order)
{
    // Real and imaginary parts lie in separate arrays here, unlike the interleaved Complex input
    // above. These two are const and need no restoring; only re and im are refilled.
    const std::vector<double> doneRe = noise(order * dims, 2);
    const std::vector<double> doneIm = noise(order * dims, 3);
    const std::vector<double> inputRe = noise(4 * order, 4);
    const std::vector<double> inputIm = noise(4 * order, 5);
    std::vector<double> re = inputRe;
    std::vector<double> im = inputIm;
    double squares[4];
    return timed(calls,
                 [&]
                 {
                     std::copy(inputRe.begin(), inputRe.end(), re.begin());
                     std::copy(inputIm.begin(), inputIm.end(), im.begin());
                     linear::kernels::laneSteps<Form, true>({doneRe.data(), doneIm.data(), dims},
                                                            order, {re.data(), im.data()}, 0, 8, 8,
                                                            squares);
                 });
}

// Works on dims by dims matrices whatever the order, so its figures under the two orders describe
// the same work. The unused parameter keeps the signature that Routine's pointers require.
template <typename Form>
double rotateFinite(std::size_t /*order: the tones' own matrix*/)
{
    const std::vector<Complex> inputA = complexNoise(dims * dims, 6);
    const std::vector<Complex> inputV = complexNoise(dims * dims, 7);
    std::vector<Complex> a = inputA;
    std::vector<Complex> vt = inputV;
    // Has modulus 1 (0.36 + 0.64), as does the pair 0.8 and 0.6 passed below, so the coefficients
    // are those of a rotation and do not scale the data.
    const Complex w{0.6, 0.8};
    return timed(calls,
                 [&]
                 {
                     std::copy(inputA.begin(), inputA.end(), a.begin());
                     std::copy(inputV.begin(), inputV.end(), vt.begin());
                     linear::kernels::rotateFinite<Form>(a.data(), vt.data(), dims, 3, 7, 0.8, 0.6,
                                                         0.6 * w, 0.8 * w, 0.6 * std::conj(w),
                                                         0.8 * std::conj(w));
                 });
}

// Uses fixed sizes, so the order is ignored here too.
template <typename Form>
double headScores(std::size_t /*order: the repeat search's own sizes*/)
{
    constexpr std::size_t count = 64;
    constexpr std::size_t headLength = 264;
    // Holds 64 + 264 = 328 values, so a window of headLength starting at any offset from 0 to 63
    // stays inside: the last one ends at index 63 + 263 = 326.
    const std::vector<double> diffs = noise(count + headLength, 8);
    const std::vector<double> head = noise(headLength, 9);
    std::vector<double> cross(count);
    std::vector<double> energy(count);
    // Runs 1000 calls instead of 4000. timed divides by the count it is given, so the result is
    // still ns per call.
    return timed(calls / 4,
                 [&]
                 {
                     kernels::headScores<Form>(diffs.data(), head.data(), 2, headLength, count,
                                               cross.data(), energy.data());
                 });
}

// The inputs are const, so nothing is copied back and the figure holds the kernel call alone.
template <typename Form>
double shiftSums(std::size_t order)
{
    const std::vector<double> uRe = noise(order * dims, 10);
    const std::vector<double> uIm = noise(order * dims, 11);
    std::vector<Complex> gram(dims * dims);
    std::vector<Complex> shift(dims * dims);
    return timed(calls,
                 [&]
                 {
                     kernels::shiftSums<Form>(uRe.data(), uIm.data(), order, dims, dims,
                                              gram.data(), shift.data());
                 });
}

// The x arrays hold twice the order and the r arrays order squared: 104 and 2704 values at order
// 52.
template <typename Form>
double slideCovariance(std::size_t order)
{
    const std::vector<double> xRe = noise(2 * order, 12);
    const std::vector<double> xIm = noise(2 * order, 13);
    std::vector<double> rRe = noise(order * order, 14);
    std::vector<double> rIm = noise(order * order, 15);
    return timed(calls,
                 [&]
                 {
                     kernels::slideCovariance<Form>(xRe.data(), xIm.data(), order, order + 1,
                                                    rRe.data(), rIm.data());
                 });
}

// Sized as an order by order matrix times an order by dims one, which gives an order by dims
// result.
template <typename Form>
double productRows(std::size_t order)
{
    const std::vector<double> rRe = noise(order * order, 16);
    const std::vector<double> rIm = noise(order * order, 17);
    const std::vector<double> bRe = noise(order * dims, 18);
    const std::vector<double> bIm = noise(order * dims, 19);
    std::vector<Complex> out(order * dims);
    return timed(calls,
                 [&]
                 {
                     kernels::productRows<Form>(rRe.data(), rIm.data(), order, order, bRe.data(),
                                                bIm.data(), out.data());
                 });
}

// Pairs the two instantiations of one wrapper as plain function pointers, so main can loop over
// routines that are templates.
struct Routine
{
    const char* name;
    double (*builtin)(std::size_t order);
    double (*portable)(std::size_t order);
};

} // namespace

#if defined(__AVX2__)
// Reflects the build flags, not the processor, and is used only to label the printed heading.
constexpr bool avx2 = true;
#else
constexpr bool avx2 = false;
#endif

int main()
{
#if defined(__AVX2__)
    // Must come before any routine runs: an AVX2 instruction on a processor without it would end
    // the program with an illegal instruction. Exiting with 0 makes this a skip, not a failure.
    if (!__builtin_cpu_supports("avx2"))
    {
        std::printf("built for AVX2, which this processor lacks\n");
        return 0;
    }
#endif
    // Rows print in this order. The built-in form must come first: both pointers have the same
    // type, so swapped entries would compile and silently invert the ratio.
    const Routine routines[] = {
        {"projectOutSteps, two columns", projectOutStepsTwo<BuiltinLanes>,
         projectOutStepsTwo<PortableLanes>},
        {"laneSteps with squares", laneStepsWithSquares<BuiltinLanes>,
         laneStepsWithSquares<PortableLanes>},
        {"rotateFinite", rotateFinite<BuiltinLanes>, rotateFinite<PortableLanes>},
        {"headScores", headScores<BuiltinLanes>, headScores<PortableLanes>},
        {"shiftSums", shiftSums<BuiltinLanes>, shiftSums<PortableLanes>},
        {"slideCovariance", slideCovariance<BuiltinLanes>, slideCovariance<PortableLanes>},
        {"productRows", productRows<BuiltinLanes>, productRows<PortableLanes>},
    };
    // The orders the analysis takes at 48 kHz in Normal and in HD.
    for (const std::size_t order : {std::size_t{52}, std::size_t{87}})
    {
        std::printf("key model vector routines, order %zu against %zu tones, %s (thread CPU ns "
                    "per call, best of 9 runs):\n",
                    order, dims, avx2 ? "AVX2" : "baseline");
        std::printf("%-30s %10s %10s %8s\n", "routine", "built-in", "portable", "ratio");
        for (const Routine& r : routines)
        {
            // Each call makes its own buffers from the same seeds, so the two forms share no state
            // and start from equal inputs.
            const double builtin = r.builtin(order);
            const double portable = r.portable(order);
            // Above 1 means the built-in form is faster: 100 ns against 300 ns portable prints
            // 3.00x.
            std::printf("%-30s %10.1f %10.1f %7.2fx\n", r.name, builtin, portable,
                        portable / builtin);
        }
        std::printf("\n");
    }
}
