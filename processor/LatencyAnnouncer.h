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

    /** From the audio thread: the latency is now `samples`. Never blocks or allocates; on the
        message thread itself (an offline render) the host is told at once. */
    void post(int samples) noexcept;

private:
    void timerCallback() override;

    juce::AudioProcessor& owner;
    std::atomic<int> pending{-1};
};

} // namespace brisoll::vantrel
