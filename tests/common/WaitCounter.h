#pragma once

namespace brisoll::vantrel::testing
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
/** A sanitizer intercepts the thread library in this build: waits are not counted. */
inline constexpr bool waitsCounted = false;
inline constexpr const char* waitsUncounted = "a sanitizer owns the thread library";
#elif !defined(__linux__)
/** The thread library's functions are interposed through the dynamic linker of Linux. */
inline constexpr bool waitsCounted = false;
inline constexpr const char* waitsUncounted = "waits are counted on Linux only";
#else
/** Waits are counted in this build. */
inline constexpr bool waitsCounted = true;
/** Why a check of waits is skipped in this build. */
inline constexpr const char* waitsUncounted = "";
#endif

/**
 * Calls of the calling thread so far that may block it: mutex and read-write locks,
 * condition and semaphore waits, sleeps and yields (what the framework's locks, events and
 * spinning, and the standard library's, come down to). A try-lock never blocks and is not
 * counted. Linking the counter interposes those functions of the thread library.
 */
long waitCount();

/** Counts the waits of what runs inside, on the calling thread. */
template <typename Work>
long waitsDuring(Work&& work)
{
    const long before = waitCount();
    work();
    return waitCount() - before;
}

} // namespace brisoll::vantrel::testing
