#pragma once

// Where a routine has forms for newer x86-64 processors, and how the processor running it is
// asked which of them it takes. Elsewhere (ARM64, MinGW, MSVC) every routine is built once for
// the target's baseline, and the questions below answer no.
//
// Two kinds of form exist:
// - a function built for several instruction sets at once (VANTREL_CLONES_*), picked when the
//   program loads through an indirect function of the ELF loader, so only on ELF targets;
// - a function built for one instruction set (VANTREL_TARGET_*), picked by its caller with
//   the questions in `cpu`; they need only a compiler that builds one function for another
//   target. MinGW's GCC is left out: it does not realign the stack for the 32-byte spills of
//   AVX code, which the Windows calling convention aligns to 16 bytes only.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) &&                            \
    !(defined(_WIN32) && !defined(__clang__))
#define VANTREL_X86_FORMS 1
#else
#define VANTREL_X86_FORMS 0
#endif

#if VANTREL_X86_FORMS && defined(__ELF__)
#define VANTREL_CLONES_AVX2 __attribute__((target_clones("avx2", "default")))
#define VANTREL_CLONES_V4_AVX2 __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define VANTREL_CLONES_AVX2
#define VANTREL_CLONES_V4_AVX2
#endif

#if VANTREL_X86_FORMS
#define VANTREL_TARGET_AVX2 __attribute__((target("avx2")))
#define VANTREL_TARGET_AVX512VL __attribute__((target("avx2,avx512f,avx512vl")))
#define VANTREL_TARGET_X86_64_V4 __attribute__((target("arch=x86-64-v4")))
#endif

namespace brisoll::vantrel::cpu
{

#if VANTREL_X86_FORMS

/** Whether the processor runs AVX2. */
inline bool runsAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

/** Whether the processor runs AVX2 and AVX-512 with its 128- and 256-bit forms. */
inline bool runsAvx512Vl() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
}

/** Whether the processor runs the whole x86-64-v4 level (AVX-512 F, BW, CD, DQ and VL over
    the v3 level), which code built for `arch=x86-64-v4` may use any of. */
inline bool runsX86_64V4() noexcept
{
    __builtin_cpu_init();
#if defined(__clang__)
    // clang names no levels here: the level's features one by one (every processor with these
    // has the level's remaining ones).
    for (const bool has :
         {__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("bmi") != 0,
          __builtin_cpu_supports("bmi2") != 0, __builtin_cpu_supports("fma") != 0,
          __builtin_cpu_supports("avx512f") != 0, __builtin_cpu_supports("avx512bw") != 0,
          __builtin_cpu_supports("avx512cd") != 0, __builtin_cpu_supports("avx512dq") != 0,
          __builtin_cpu_supports("avx512vl") != 0})
        if (!has)
            return false;
    return true;
#else
    return __builtin_cpu_supports("x86-64-v4") != 0;
#endif
}

#else

inline bool runsAvx2() noexcept
{
    return false;
}

inline bool runsAvx512Vl() noexcept
{
    return false;
}

inline bool runsX86_64V4() noexcept
{
    return false;
}

#endif

} // namespace brisoll::vantrel::cpu
