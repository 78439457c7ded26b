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
        startTimer(pollMs);
}

LatencyAnnouncer::~LatencyAnnouncer()
{
    stopTimer();
}

void LatencyAnnouncer::announceNow(int samples)
{
    pending.store(samples, std::memory_order_release);
    owner.setLatencySamples(samples);
}

void LatencyAnnouncer::post(int samples) noexcept
{
    pending.store(samples, std::memory_order_release);
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread())
        owner.setLatencySamples(samples);
}

void LatencyAnnouncer::timerCallback()
{
    const auto samples = pending.load(std::memory_order_acquire);
    if (samples >= 0 && samples != owner.getLatencySamples())
        owner.setLatencySamples(samples);
}

} // namespace brisoll::vantrel
