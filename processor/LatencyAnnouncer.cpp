/*
 * Passes a latency to the owning processor through an atomic that the posting thread writes and a
 * message-thread timer polls. Calls made while preparing, or when no timer runs, also set it
 * directly.
 */
#include "processor/LatencyAnnouncer.h"

namespace brisoll::vantrel
{

namespace
{
// Hosts restart the plug-in on a latency change anyway; a few tens of milliseconds are not heard.
constexpr int pollMs = 20;
} // namespace

LatencyAnnouncer::LatencyAnnouncer(juce::AudioProcessor& processor)
    : owner(processor)
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        startTimer(pollMs);
        polled = true;
    }
}

LatencyAnnouncer::~LatencyAnnouncer()
{
    stopTimer();
}

void LatencyAnnouncer::announceNow(int samples)
{
    // Stored here too, or the next timer tick would put back an older posted value.
    pending.store(samples, std::memory_order_release);
    preparingThread.store(juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
    owner.setLatencySamples(samples);
}

void LatencyAnnouncer::post(int samples) noexcept
{
    pending.store(samples, std::memory_order_release);
    if (!polled ||
        juce::Thread::getCurrentThreadId() == preparingThread.load(std::memory_order_relaxed))
        owner.setLatencySamples(samples);
}

void LatencyAnnouncer::timerCallback()
{
    const auto samples = pending.load(std::memory_order_acquire);
    // The initial -1 means nothing was posted yet. An unchanged latency isn't announced again.
    if (samples >= 0 && samples != owner.getLatencySamples())
        owner.setLatencySamples(samples);
}

} // namespace brisoll::vantrel
