#pragma once

// Where the engine's time goes, for the profiling build only: VANTREL_SECTION(name) at the top of
// a function charges the time spent inside it to a section, less the time of the sections
// opened inside it. Without VANTREL_SECTION_TIMES the macro is nothing at all, so the shipped
// core carries no trace of it.

#if defined(VANTREL_SECTION_TIMES)

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace brisoll::vantrel::sections
{

/** The timed sections, in print order. */
enum class Section : std::size_t
{
    detectors,
    bellChain,
    gainComputer,
    severalTones,
    toneTrackers,
    hitReplays,
    hitLearning,
    combination,
    count
};

/** Ticks and entries per section since the last `clear`; one thread at a time. */
struct Totals
{
    std::array<std::uint64_t, static_cast<std::size_t>(Section::count)> ticks{};
    std::array<std::uint64_t, static_cast<std::size_t>(Section::count)> entries{};
};

/** The process's totals. */
inline Totals& totals()
{
    static Totals t;
    return t;
}

/** A cheap monotonic tick: the time-stamp counter where there is one. */
inline std::uint64_t ticksNow()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

/** Charges its lifetime to a section, pausing the enclosing one meanwhile. */
class Scope
{
public:
    /** Opens `s` inside whatever section is open. */
    explicit Scope(Section s)
        : index(static_cast<std::size_t>(s))
        , parent(open())
    {
        const std::uint64_t now = ticksNow();
        if (parent != nullptr)
            totals().ticks[parent->index] += now - parent->start;
        ++totals().entries[index];
        open() = this;
        start = now;
    }

    ~Scope()
    {
        const std::uint64_t now = ticksNow();
        totals().ticks[index] += now - start;
        open() = parent;
        if (parent != nullptr)
            parent->start = now;
    }

    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    static Scope*& open()
    {
        static Scope* innermost = nullptr;
        return innermost;
    }

    std::size_t index;
    Scope* parent;
    std::uint64_t start = 0;
};

} // namespace brisoll::vantrel::sections

#define VANTREL_SECTION(name)                                                                      \
    const ::brisoll::vantrel::sections::Scope vantrelSectionScope(                                 \
        ::brisoll::vantrel::sections::Section::name)

/** VANTREL_SECTION of `whenTrue` or `otherwise`, as `condition` says: one routine that serves two
    parts of the work. */
#define VANTREL_SECTION_EITHER(condition, whenTrue, otherwise)                                     \
    const ::brisoll::vantrel::sections::Scope vantrelSectionScope(                                 \
        (condition) ? ::brisoll::vantrel::sections::Section::whenTrue                              \
                    : ::brisoll::vantrel::sections::Section::otherwise)

#else

#define VANTREL_SECTION(name) static_cast<void>(0)
#define VANTREL_SECTION_EITHER(condition, whenTrue, otherwise) static_cast<void>(0)

#endif
