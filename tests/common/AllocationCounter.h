#pragma once

namespace brisoll::vantrel::testing
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
/** A sanitizer owns the allocator in this build: allocations are not counted. */
inline constexpr bool allocationsCounted = false;
#else
/** Allocations are counted in this build. */
inline constexpr bool allocationsCounted = true;
#endif

/**
 * Heap allocations of this process so far, through operator new and through the C allocator
 * (which the framework's own containers use). Linking the counter replaces both.
 */
long allocationCount();

/** Counts the allocations of what runs inside. */
template <typename Work>
long allocationsDuring(Work&& work)
{
    const long before = allocationCount();
    work();
    return allocationCount() - before;
}

} // namespace brisoll::vantrel::testing
