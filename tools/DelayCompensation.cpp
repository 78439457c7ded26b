#include "tools/DelayCompensation.h"

#include <algorithm>

namespace brisoll::vantrel::tools
{

DelayCompensation::DelayCompensation(juce::AudioBuffer<float>& destination, bool compensate,
                                     int latency, int fadeLength)
    : result(destination)
    , compensating(compensate)
    , length(destination.getNumSamples())
    , fade(std::max(1, fadeLength))
    , baseLatency(compensate ? latency : 0)
    , latencyNow(baseLatency)
{
}

int DelayCompensation::longestReadFor(juce::int64 t) const
{
    int longest = baseLatency;
    for (const auto& splice : splices)
        if (t >= splice.at)
            longest = std::max(longest, splice.latency);
    return longest;
}

double DelayCompensation::valueAt(int channel, juce::int64 t) const
{
    double value = outputAt(channel, t + baseLatency);
    for (const auto& splice : splices)
    {
        if (t < splice.at)
            continue;
        const auto into = t - splice.at;
        const double next = outputAt(channel, t + splice.latency);
        value = into >= fade ? next : value + static_cast<double>(into) / fade * (next - value);
    }
    return value;
}

juce::int64 DelayCompensation::needed() const
{
    int longest = std::max(baseLatency, latencyNow);
    for (const auto& splice : splices)
        longest = std::max(longest, splice.latency);
    return length + longest;
}

void DelayCompensation::add(const juce::AudioBuffer<float>& block, int count, juce::int64 start,
                            int latency)
{
    jassert(start == produced);
    const int aligned = compensating ? latency : 0;
    // The block's output is the first under the new latency; under the old one it would have
    // gone here, right after what is placed.
    if (aligned != latencyNow)
    {
        splices.push_back({start - latencyNow, aligned});
        latencyNow = aligned;
    }
    for (int c = 0; c < 2; ++c)
    {
        const auto* samples = block.getReadPointer(c);
        kept[c].insert(kept[c].end(), samples, samples + count);
    }
    produced = start + count;

    // Any later change moves result samples from `produced - latencyNow` on.
    while (written < length && written + latencyNow < produced &&
           written + longestReadFor(written) < produced)
    {
        for (int c = 0; c < 2; ++c)
            result.setSample(c, static_cast<int>(written), static_cast<float>(valueAt(c, written)));
        ++written;
    }

    // A splice whose fade is over decides every sample still to come.
    for (auto k = splices.size(); k-- > 0;)
        if (splices[k].at + fade <= written)
        {
            baseLatency = splices[k].latency;
            splices.erase(splices.begin(), splices.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            break;
        }

    // Nothing still to write reads before its own index.
    const auto stale = written - keptFrom;
    if (stale > 65536 && static_cast<size_t>(stale) * 2 > kept[0].size())
    {
        for (auto& samples : kept)
            samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(stale));
        keptFrom = written;
    }
}

} // namespace brisoll::vantrel::tools
