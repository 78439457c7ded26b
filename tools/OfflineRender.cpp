/*
 * Plays a track through the processor block by block as fast as it can, gathering aligned output,
 * CPU time, latency changes and a history of band cuts that can be queried afterwards. Each turn
 * of the render loop fills a block, applies the automation due in it, processes it, hands the
 * output and the latency then reported to DelayCompensation, and drains the display frames.
 * DelayCompensation decides when the loop ends, so silence is fed past the end of the track until
 * its last samples have come out. The first usable frame fixes the history's bands, and every
 * column has one value per band, which the queries rely on when indexing.
 */
#include "tools/OfflineRender.h"

#include "tools/DelayCompensation.h"
#include "tools/ToolError.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace brisoll::vantrel::tools
{

// The value means something as a difference between two calls on the same thread; time that other
// threads spend is not in it.
double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Every frame weighs the same. `band` is not checked and must be below the number of frequencies.
double BandHistory::meanCut(size_t band) const
{
    if (columns.empty())
        return 0.0;
    double sum = 0.0;
    for (const auto& column : columns)
        sum += static_cast<double>(column[band]);
    return sum / static_cast<double>(columns.size());
}

// The search starts at 0, so a band that was never cut, or a history without columns, gives 0.
double BandHistory::maxCut(size_t band) const
{
    float most = 0.0f;
    for (const auto& column : columns)
        most = std::max(most, column[band]);
    return static_cast<double>(most);
}

// An average of band averages: each band counts once however wide it is, and both limits are
// inclusive. A range that holds no band gives 0.
double BandHistory::meanCutBetween(double lowHz, double highHz) const
{
    double sum = 0.0;
    int count = 0;
    for (size_t k = 0; k < frequencies.size(); ++k)
        if (frequencies[k] >= lowHz && frequencies[k] <= highHz)
        {
            sum += meanCut(k);
            ++count;
        }
    return count > 0 ? sum / count : 0.0;
}

std::vector<double> BandHistory::deepestCutsBetween(double lowHz, double highHz,
                                                    juce::int64 firstSample,
                                                    juce::int64 spanSamples, int spans) const
{
    // A negative number of spans gives an empty result.
    std::vector<double> deepest(static_cast<size_t>(std::max(0, spans)), 0.0);
    for (size_t c = 0; c < columns.size(); ++c)
    {
        const auto into = columnEnds[c] - firstSample;
        // Earlier columns must go before the division, which truncates towards zero: -100 / 512
        // would put them in span 0.
        if (into < 0 || spanSamples <= 0)
            continue;
        // A span includes its start and not its end: with firstSample 1000 and spanSamples 500, a
        // column ending at 1500 falls in span 1.
        const auto span = static_cast<size_t>(into / spanSamples);
        if (span < deepest.size())
            for (size_t k = 0; k < frequencies.size(); ++k)
                if (frequencies[k] >= lowHz && frequencies[k] <= highHz)
                    deepest[span] = std::max(deepest[span], static_cast<double>(columns[c][k]));
    }
    return deepest;
}

void setKeyLayout(VantrelProcessor& processor, int keyChannels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    // The key bus is always listed, disabled when there is no key; any count other than 0 or 1
    // becomes stereo.
    layout.inputBuses.add(keyChannels == 0   ? juce::AudioChannelSet::disabled()
                          : keyChannels == 1 ? juce::AudioChannelSet::mono()
                                             : juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    if (!processor.setBusesLayout(layout))
        throw ToolError("the processor refused the bus layout");
}

namespace
{

/** A band gain as a cut in positive dB. */
float cutOf(float gain)
{
    // The floor keeps a gain of 0 finite, at 240 dB. A gain of 0.5 gives about 6.02 dB, and one
    // above 1 a negative cut.
    return -20.0f * std::log10(std::max(gain, 1e-12f));
}

/** The index in ascending `frequencies` nearest to `hz` on a log axis. */
template <typename Frequencies>
size_t nearestIndex(const Frequencies& frequencies, size_t count, double hz)
{
    const auto begin = frequencies.begin();
    const auto above = static_cast<size_t>(
        std::lower_bound(begin, begin + static_cast<std::ptrdiff_t>(count), hz,
                         [](auto f, double x) { return static_cast<double>(f) < x; }) -
        begin);
    if (above == 0)
        return 0;
    if (above == count)
        return count - 1;
    // Distance is a ratio, not a difference: 250 Hz lies midway between 100 and 400 in Hz, but
    // goes to 400 (a factor of 1.6 against 2.5). A tie takes the lower band.
    const auto distance = [&](size_t i)
    { return std::abs(std::log(static_cast<double>(frequencies[i]) / hz)); };
    return distance(above - 1) <= distance(above) ? above - 1 : above;
}

/** A frame of another band plan read at the history's bands: each band takes the deepest cut
    of the finer frame bands nearest to it, or the cut of the coarser frame band nearest to it. */
std::vector<float> cutsAtBands(const std::vector<double>& wanted, const DisplayFrame& frame,
                               size_t bands)
{
    // -1 marks a band that no frame band has reached; gains up to 1 never give a negative cut.
    std::vector<float> cuts(wanted.size(), -1.0f);
    for (size_t b = 0; b < bands; ++b)
    {
        auto& cut = cuts[nearestIndex(wanted, wanted.size(),
                                      static_cast<double>(frame.bandFrequencies[b]))];
        cut = std::max(cut, cutOf(frame.bandGains[b]));
    }
    // Fills the gaps a coarser frame leaves: with frame bands at 100 and 1000 Hz and wanted bands
    // at 100, 200 and 1000, the 200 Hz band takes the cut at 100.
    for (size_t k = 0; k < wanted.size(); ++k)
        if (cuts[k] < 0.0f)
            cuts[k] = cutOf(frame.bandGains[nearestIndex(frame.bandFrequencies, bands, wanted[k])]);
    return cuts;
}

bool sameBands(const std::vector<double>& known, const DisplayFrame& frame, size_t bands)
{
    if (bands != known.size())
        return false;
    for (size_t k = 0; k < bands; ++k)
        if (static_cast<float>(known[k]) != frame.bandFrequencies[k])
            return false;
    return true;
}

void collectFrames(VantrelProcessor& processor, BandHistory& history, DisplayFrame& frame)
{
    while (processor.popDisplayFrame(frame))
    {
        // Frames of another generation are dropped before they can fix the history's bands or add
        // a column.
        if (frame.generation != processor.currentDisplayGeneration())
            continue;
        const auto bands = static_cast<size_t>(std::max(0, frame.bandCount));
        if (history.frequencies.empty() && bands > 0)
            history.frequencies.assign(frame.bandFrequencies.begin(),
                                       frame.bandFrequencies.begin() +
                                           static_cast<std::ptrdiff_t>(bands));
        if (bands == 0)
            continue;

        // After a Quality switch the frames carry the other band plan.
        if (sameBands(history.frequencies, frame, bands))
        {
            std::vector<float> column(bands);
            for (size_t k = 0; k < bands; ++k)
                column[k] = cutOf(frame.bandGains[k]);
            history.columns.push_back(std::move(column));
        }
        else
            history.columns.push_back(cutsAtBands(history.frequencies, frame, bands));
        // Going through uint32_t keeps a sequence number with its top bit set positive, and the
        // product is formed in 64 bits.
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
    result.output.setSize(2, track.getNumSamples());
    result.output.clear();

    juce::AudioBuffer<float> block(2 + keyChannels, blockSize);
    juce::MidiBuffer midi;
    DisplayFrame frame;

    const auto copyIn = [](juce::AudioBuffer<float>& to, int toChannel,
                           const juce::AudioBuffer<float>& from, int fromChannel, juce::int64 start,
                           int count)
    {
        // Past the end of the source nothing is copied and the cleared block stays silent, which
        // serves both the tail and a key shorter than the track. With 1000 source samples, start
        // 768 and count 512, 232 are copied.
        const auto available = std::clamp(static_cast<juce::int64>(from.getNumSamples()) - start,
                                          juce::int64{0}, static_cast<juce::int64>(count));
        if (available > 0)
            to.copyFrom(toChannel, 0, from, fromChannel, static_cast<int>(start),
                        static_cast<int>(available));
    };

    // Sorted in a copy, since the options are const; the stable sort keeps the given order for
    // equal times.
    auto automation = options.automation;
    std::stable_sort(automation.begin(), automation.end(),
                     [](const auto& a, const auto& b) { return a.sample < b.sample; });
    size_t nextChange = 0;
    auto& state = processor.parameterState();

    // The latency is known from the parameters already; with compensation each output sample
    // goes where the latency of its block puts it, a change followed through a cross-fade, and
    // the tail is flushed.
    result.latencyAtStart = processor.getLatencySamples();
    auto latency = result.latencyAtStart;
    // Keeps a reference to the output buffer, which therefore must not be resized during the loop.
    // The fade is 480 samples at 48 kHz.
    DelayCompensation aligned(result.output, options.compensate, latency,
                              std::max(1, juce::roundToInt(sampleRate * 0.01)));
    const auto expected = aligned.needed();
    const auto progressStep = std::max<juce::int64>(expected / 20, 1);
    juce::int64 nextProgress = progressStep;
    for (juce::int64 start = 0, count = 0; !aligned.done(); start += count)
    {
        // Asked anew for each block, as a latency change moves the end. 1000 samples at a latency
        // of 64 run as blocks of 512, 512 and 40; the lower limit of 1 keeps the loop advancing.
        count = std::clamp<juce::int64>(aligned.needed() - start, 1, blockSize);
        const auto samples = static_cast<int>(count);
        block.setSize(2 + keyChannels, samples, false, false, true);
        block.clear();
        copyIn(block, 0, track, 0, start, samples);
        copyIn(block, 1, track, 1, start, samples);
        for (int c = 0; c < keyChannels; ++c)
            copyIn(block, 2 + c, *key, c, start, samples);

        // Between blocks, as a host's automation lands at the start of the block holding it.
        for (; nextChange < automation.size() && automation[nextChange].sample < start + count;
             ++nextChange)
            applyAssignment(state, automation[nextChange].change);

        const auto before = threadCpuSeconds();
        processor.processBlock(block, midi);
        result.processingSeconds += threadCpuSeconds() - before;

        // Read after processing, so that the block that caused a change is already placed under
        // the new latency.
        if (processor.getLatencySamples() != latency)
        {
            latency = processor.getLatencySamples();
            result.latencyChanges.push_back({start, latency});
        }
        aligned.add(block, samples, start, latency);

        collectFrames(processor, result.bands, frame);
        if (options.progress && start + count >= nextProgress)
        {
            // `expected` comes from the starting latency, so a latency that grows could take the
            // fraction past 1 without the limit.
            options.progress(
                std::min(1.0, static_cast<double>(start + count) / static_cast<double>(expected)));
            nextProgress += progressStep;
        }
    }

    processor.closeSpectrumView();
    result.latencySamples = processor.getLatencySamples();
    // When no frame with bands arrived, the engine's own bands are listed without columns, and the
    // cut queries give 0.
    if (result.bands.frequencies.empty())
    {
        const auto& frequencies = processor.spectralEngine().bandFrequencies;
        result.bands.frequencies.assign(frequencies.begin(), frequencies.end());
    }
    return result;
}

} // namespace brisoll::vantrel::tools
