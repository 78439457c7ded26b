#include "tools/OfflineRender.h"

#include "tools/ToolError.h"

#include <algorithm>
#include <ctime>

namespace brisoll::vantrel::tools
{

double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double BandHistory::meanCut(size_t band) const
{
    if (columns.empty())
        return 0.0;
    double sum = 0.0;
    for (const auto& column : columns)
        sum += static_cast<double>(column[band]);
    return sum / static_cast<double>(columns.size());
}

double BandHistory::maxCut(size_t band) const
{
    float most = 0.0f;
    for (const auto& column : columns)
        most = std::max(most, column[band]);
    return static_cast<double>(most);
}

namespace
{

} // namespace

void setKeyLayout(VantrelProcessor& processor, int keyChannels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.inputBuses.add(keyChannels == 0   ? juce::AudioChannelSet::disabled()
                          : keyChannels == 1 ? juce::AudioChannelSet::mono()
                                             : juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    if (!processor.setBusesLayout(layout))
        throw ToolError("the processor refused the bus layout");
}

namespace
{

void collectFrames(VantrelProcessor& processor, BandHistory& history, DisplayFrame& frame)
{
    while (processor.popDisplayFrame(frame))
    {
        if (frame.generation != processor.currentDisplayGeneration())
            continue;
        const auto bands = static_cast<size_t>(std::max(0, frame.bandCount));
        if (history.frequencies.empty() && bands > 0)
            history.frequencies.assign(frame.bandFrequencies.begin(),
                                       frame.bandFrequencies.begin() +
                                           static_cast<std::ptrdiff_t>(bands));
        if (bands == 0 || bands != history.frequencies.size())
            continue;

        std::vector<float> column(bands);
        for (size_t k = 0; k < bands; ++k)
            column[k] = -20.0f * std::log10(std::max(frame.bandGains[k], 1e-12f));
        history.columns.push_back(std::move(column));
        history.columnEnds.push_back(
            static_cast<juce::int64>(static_cast<uint32_t>(frame.sequence)) *
            DisplayFrame::samplesPerFrame);
    }
}

} // namespace

RenderResult renderOffline(VantrelProcessor& processor, const juce::AudioBuffer<float>& track,
                           const juce::AudioBuffer<float>* key, double sampleRate,
                           const RenderOptions& options)
{
    jassert(track.getNumChannels() == 2);
    const int keyChannels = key == nullptr ? 0 : std::min(2, key->getNumChannels());
    const int blockSize = options.blockSize;
    setKeyLayout(processor, keyChannels);
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
    processor.openSpectrumView();

    RenderResult result;
    const auto trackLength = static_cast<juce::int64>(track.getNumSamples());
    // The latency is known from the parameters already; with compensation the tail is flushed.
    const auto latency = processor.getLatencySamples();
    const auto total = trackLength + (options.compensate ? latency : 0);
    const auto skip = options.compensate ? static_cast<juce::int64>(latency) : 0;

    result.output.setSize(2, track.getNumSamples());
    result.output.clear();

    juce::AudioBuffer<float> block(2 + keyChannels, blockSize);
    juce::MidiBuffer midi;
    DisplayFrame frame;

    const auto copyIn = [](juce::AudioBuffer<float>& to, int toChannel,
                           const juce::AudioBuffer<float>& from, int fromChannel, juce::int64 start,
                           int count)
    {
        const auto available = std::clamp(static_cast<juce::int64>(from.getNumSamples()) - start,
                                          juce::int64{0}, static_cast<juce::int64>(count));
        if (available > 0)
            to.copyFrom(toChannel, 0, from, fromChannel, static_cast<int>(start),
                        static_cast<int>(available));
    };

    const auto progressStep = std::max<juce::int64>(total / 20, 1);
    juce::int64 nextProgress = progressStep;
    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        const auto count = static_cast<int>(std::min<juce::int64>(blockSize, total - start));
        block.setSize(2 + keyChannels, count, false, false, true);
        block.clear();
        copyIn(block, 0, track, 0, start, count);
        copyIn(block, 1, track, 1, start, count);
        for (int c = 0; c < keyChannels; ++c)
            copyIn(block, 2 + c, *key, c, start, count);

        const auto before = threadCpuSeconds();
        processor.processBlock(block, midi);
        result.processingSeconds += threadCpuSeconds() - before;

        for (int i = 0; i < count; ++i)
        {
            const auto at = start + i - skip;
            if (at >= 0 && at < trackLength)
                for (int c = 0; c < 2; ++c)
                    result.output.setSample(c, static_cast<int>(at), block.getSample(c, i));
        }

        collectFrames(processor, result.bands, frame);
        if (options.progress && start + count >= nextProgress)
        {
            options.progress(static_cast<double>(start + count) / static_cast<double>(total));
            nextProgress += progressStep;
        }
    }

    processor.closeSpectrumView();
    result.latencySamples = processor.getLatencySamples();
    if (result.bands.frequencies.empty())
    {
        const auto& frequencies = processor.spectralEngine().bandFrequencies;
        result.bands.frequencies.assign(frequencies.begin(), frequencies.end());
    }
    return result;
}

} // namespace brisoll::vantrel::tools
