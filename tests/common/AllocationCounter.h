#pragma once

namespace brisoll::vantrel::testing
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
/** A sanitizer owns the allocator in this build: nothing is counted. */
inline constexpr bool newAllocationsCounted = false;
inline constexpr bool allocationsCounted = false;
inline constexpr const char* allocationsUncounted = "a sanitizer owns the allocator";
#elif defined(_WIN32)
/** Windows lets a program replace operator new, not its C runtime's allocator: only operator
    new is counted, which is all the core allocates with. */
inline constexpr bool newAllocationsCounted = true;
inline constexpr bool allocationsCounted = false;
inline constexpr const char* allocationsUncounted =
    "the C runtime's allocator cannot be replaced on Windows";
#else
/** Allocations through operator new are counted in this build. */
inline constexpr bool newAllocationsCounted = true;
/** Every allocation is counted in this build, the C allocator's too. */
inline constexpr bool allocationsCounted = true;
/** Why a check of allocations is skipped in this build. */
inline constexpr const char* allocationsUncounted = "";
#endif

/**
 * Heap allocations of this process so far, through operator new and, where
 * `allocationsCounted`, through the C allocator (which the framework's own containers use).
 * Linking the counter replaces them.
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
