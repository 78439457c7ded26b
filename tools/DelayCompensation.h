#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace brisoll::vantrel::tools
{

/**
 * Writes the processor's output, block by block, into a render's result, moved back by the
 * reported latency when compensating, as a host's delay compensation moves it.
 *
 * A latency change is followed as a host follows it, with a linear cross-fade of `fadeLength`
 * samples from the old alignment to the new one. It starts where the changed block's output
 * lands under the old alignment, so that the result runs on from what was already placed: a
 * longer latency then skips output samples and a shorter one repeats some, both inside the fade.
 * A result sample is written once every output sample it needs has come.
 */
class DelayCompensation
{
public:
    /** Writes into `result` (all of its samples, both channels) from output that starts with
        `latency` reported; without `compensate` the output goes where it was produced. */
    DelayCompensation(juce::AudioBuffer<float>& result, bool compensate, int latency,
                      int fadeLength);

    /** The processor's output for `count` track samples from `start` (the blocks in order), and
        the latency reported once that block was processed. */
    void add(const juce::AudioBuffer<float>& block, int count, juce::int64 start, int latency);

    /** Track samples of output needed, from the start, to complete the result as things stand. */
    juce::int64 needed() const;

    /** Every sample of the result is written. */
    bool done() const { return written >= length; }

private:
    /** A change of alignment: from sample `at` of the result on, the output read `latency`
        samples later fades in over the fade length. */
    struct Splice
    {
        juce::int64 at = 0;
        int latency = 0;
    };

    /** The largest latency that result sample `t` reads the output with. */
    int longestReadFor(juce::int64 t) const;
    /** Result sample `t` of a channel. */
    double valueAt(int channel, juce::int64 t) const;
    /** The output sample produced at `s`, which must be kept. */
    double outputAt(int channel, juce::int64 s) const
    {
        return static_cast<double>(
            kept[static_cast<size_t>(channel)][static_cast<size_t>(s - keptFrom)]);
    }

    juce::AudioBuffer<float>& result;
    const bool compensating;
    const juce::int64 length;
    const int fade;
    /** The alignment before the first splice still in force. */
    int baseLatency;
    /** The latency last reported. */
    int latencyNow;
    std::vector<Splice> splices;
    /** Output samples from `keptFrom` on: a result sample never reads before its own index. */
    std::vector<float> kept[2];
    juce::int64 keptFrom = 0;
    juce::int64 produced = 0;
    juce::int64 written = 0;
};

} // namespace brisoll::vantrel::tools
