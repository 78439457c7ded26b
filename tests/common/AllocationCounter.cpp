#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// Every heap allocation of an executable that links this file is counted, so that a run of
// the audio path can prove that it allocates nothing. Under a sanitizer, which brings its own
// allocator, nothing is replaced and the proof is skipped.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

long brisoll::vantrel::testing::allocationCount()
{
    return 0;
}

#else

namespace
{
std::atomic<long> allocations{0};

void count() noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

long brisoll::vantrel::testing::allocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}

#if defined(_WIN32)

// The C runtime's allocator stays as it is; operator new takes from it.

namespace
{
void* allocate(std::size_t size) noexcept
{
    return std::malloc(size);
}

void release(void* p) noexcept
{
    std::free(p);
}
} // namespace

#else

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

namespace
{
void* allocate(std::size_t size) noexcept
{
    return __libc_malloc(size);
}

void release(void* p) noexcept
{
    __libc_free(p);
}
} // namespace

extern "C" void* malloc(std::size_t size)
{
    count();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t n, std::size_t size)
{
    count();
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, std::size_t size)
{
    count();
    return __libc_realloc(p, size);
}

extern "C" void free(void* p)
{
    __libc_free(p);
}

#endif

void* operator new(std::size_t size)
{
    count();
    if (void* p = allocate(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    release(p);
}

void operator delete[](void* p) noexcept
{
    release(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}

#endif
