#include "KeyModelHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Counts every allocation of this test program, so that a test can show that the audio path
// allocates nothing once the model is prepared.
namespace
{
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
    {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace brisoll::vantrel::testing
{
namespace
{

TEST(KeyModelRealTime, AudioPathAllocatesNothingOncePrepared)
{
    ModelRun run(48000.0, true);
    const std::vector<float> hit(9000, 0.25f);
    const std::vector<float> broken(9000, std::numeric_limits<float>::quiet_NaN());
    const Signal tone = sine(95.0, 0.5, 48000.0);
    std::array<KeyModel::Feed, 3> feeds{};
    std::vector<double> replay(run.readings.size(), -60.0);

    const long before = allocations.load();
    for (int round = 0; round < 3; ++round)
    {
        for (int c = 0; c < 200; ++c)
        {
            for (int i = 0; i < 64; ++i)
            {
                const double x = tone(run.position++);
                run.model.process(x, feeds);
                run.model.processTones(x);
            }
            std::fill(run.readings.begin(), run.readings.end(), -10.0);
            run.model.combine(run.readings, {&replay, &replay});
        }
        run.model.restore(hit.data(), hit.size());
        run.model.skipToNow();
        run.model.restore(broken.data(), broken.size());
        run.model.forget();
        run.model.reset();
    }
    EXPECT_EQ(allocations.load() - before, 0);
}

} // namespace
} // namespace brisoll::vantrel::testing
