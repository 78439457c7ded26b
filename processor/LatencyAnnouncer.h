#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace brisoll::vantrel
{

/** Tells the host a new latency from the message thread. The framework's latency field and
    the notifications it sends are shared with whatever thread the host reads them on, so the
    audio thread only posts the value and a timer on the message thread announces it. */
class LatencyAnnouncer : private juce::Timer
{
public:
    /** Announces for `processor`, which outlives this object. */
    explicit LatencyAnnouncer(juce::AudioProcessor& processor);
    ~LatencyAnnouncer() override;

    /** Announces `samples` at once; for preparation, off the audio thread. */
    void announceNow(int samples);

    /** From the audio thread: the latency is now `samples`. Never blocks or allocates. On the
        thread that prepared (an offline render, which prepares and processes on one thread),
        or with no message loop to announce from, the host is told at once. */
    void post(int samples) noexcept;

private:
    void timerCallback() override;

    juce::AudioProcessor& owner;
    std::atomic<int> pending{-1};
    // The framework's own message-thread test takes a lock, so the thread is compared here.
    std::atomic<juce::Thread::ThreadID> preparingThread{nullptr};
    bool polled = false;
};

} // namespace brisoll::vantrel
