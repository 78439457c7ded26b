#include "WaitCounter.h"

// Every call that may block a thread is counted per thread, so that a run of the audio path
// can prove that it never waits. The real functions are found behind ours with RTLD_NEXT.
// Under a sanitizer, whose interceptors sit in the same place, nothing is replaced; nor
// where no dynamic linker finds them (waitsCounted says where).

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__linux__)

long brisoll::vantrel::testing::waitCount()
{
    return 0;
}

#else

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace
{
thread_local long waits = 0;

/** The next definition of `name` after ours, looked up once. No static guard: the guard
    itself may wait. */
template <typename Function>
Function next(std::atomic<Function>& slot, const char* name) noexcept
{
    auto function = slot.load(std::memory_order_acquire);
    if (function == nullptr)
    {
        function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        slot.store(function, std::memory_order_release);
    }
    return function;
}

#define VANTREL_COUNTED(name, result, parameters, arguments)                                       \
    extern "C" result name parameters                                                              \
    {                                                                                              \
        ++waits;                                                                                   \
        static std::atomic<result(*) parameters> real{nullptr};                                    \
        return next(real, #name) arguments;                                                        \
    }
} // namespace

long brisoll::vantrel::testing::waitCount()
{
    return waits;
}

VANTREL_COUNTED(pthread_mutex_lock, int, (pthread_mutex_t * m), (m))
VANTREL_COUNTED(pthread_mutex_timedlock, int, (pthread_mutex_t * m, const timespec* t), (m, t))
VANTREL_COUNTED(pthread_rwlock_rdlock, int, (pthread_rwlock_t * l), (l))
VANTREL_COUNTED(pthread_rwlock_wrlock, int, (pthread_rwlock_t * l), (l))
VANTREL_COUNTED(pthread_cond_wait, int, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
VANTREL_COUNTED(pthread_cond_timedwait, int,
                (pthread_cond_t * c, pthread_mutex_t* m, const timespec* t), (c, m, t))
VANTREL_COUNTED(pthread_cond_clockwait, int,
                (pthread_cond_t * c, pthread_mutex_t* m, clockid_t k, const timespec* t),
                (c, m, k, t))
VANTREL_COUNTED(sem_wait, int, (sem_t * s), (s))
VANTREL_COUNTED(sem_timedwait, int, (sem_t * s, const timespec* t), (s, t))
VANTREL_COUNTED(nanosleep, int, (const timespec* t, timespec* left), (t, left))
VANTREL_COUNTED(clock_nanosleep, int, (clockid_t k, int flags, const timespec* t, timespec* left),
                (k, flags, t, left))
VANTREL_COUNTED(usleep, int, (useconds_t t), (t))
VANTREL_COUNTED(sched_yield, int, (), ())

#endif
