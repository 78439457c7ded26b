/*
 * Carries band gains, sample lanes and output peaks from processing to whatever displays them,
 * without locks. `refreshDisplayBands` and `writeDisplayLanes` fill one staging frame between
 * them; a full frame is copied into a ring, from which `popDisplayFrame` takes one at a time. The
 * meter works apart from the ring: each channel has one 64-bit word with the session in the upper
 * half, the clip flag in bit 31 and the peak's float bits below. One compare-exchange therefore
 * changes all three together, and a new session number makes older words count as empty.
 */
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstring>

namespace brisoll::vantrel
{

namespace
{

// A magnitude's float sign bit is 0, which leaves bit 31 free for the clip flag.
constexpr uint64_t clipBit = uint64_t{1} << 31;
constexpr uint64_t peakBits = clipBit - 1;

uint64_t bitsOf(float value) noexcept
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatOf(uint64_t bits) noexcept
{
    const auto narrow = static_cast<uint32_t>(bits & peakBits);
    float value = 0.0f;
    std::memcpy(&value, &narrow, sizeof value);
    return value;
}

uint64_t sessionBits(int32_t session) noexcept
{
    return static_cast<uint64_t>(static_cast<uint32_t>(session)) << 32;
}

} // namespace

void VantrelProcessor::refreshDisplayBands(bool bypassedNow, bool hasSidechain, bool maskMode)
{
    const auto generation = displayGeneration.load(std::memory_order_acquire);
    // Opening a view raises the generation, so a partly filled frame is dropped here and no frame
    // mixes samples from two generations or rates.
    if (generation != stagingFrame.generation || sampleRate != stagingFrame.sampleRate)
    {
        stagingFrame.sampleRate = sampleRate;
        stagingFrame.generation = generation;
        stagingFrame.bandCount = 0;
        framePosition = 0;
        bandRefreshCountdown = 0;
    }
    else if (bandRefreshCountdown >= 1)
    {
        return;
    }

    // `writeDisplayLanes` counts this down once per sample, so the bands are renewed every 512
    // samples, or two frames. A change of bypass or mask mode shows at the next renewal.
    bandRefreshCountdown = 512;
    stagingFrame.hasSidechain = hasSidechain;
    stagingFrame.maskMode = maskMode;

    if (bypassedNow)
    {
        stagingFrame.bandCount = 0;
        return;
    }

    engine->settleShown();
    const auto bands =
        std::min(engine->bandFrequencies.size(), static_cast<size_t>(DisplayFrame::maxBands));
    for (size_t i = 0; i < bands; ++i)
    {
        stagingFrame.bandFrequencies[i] = static_cast<float>(engine->bandFrequencies[i]);
        // Both branches show the more reduced of the two channels. `orderNow` counts as decibels
        // of reduction: 6 and 12 give 10^(-12/20), about 0.25.
        const double gain =
            engine->bassActive
                ? std::pow(10.0, -std::max(engine->orderNow[0][i], engine->orderNow[1][i]) / 20.0)
                : std::min(engine->shownGain(0, i + 1), engine->shownGain(1, i + 1));
        stagingFrame.bandGains[i] = static_cast<float>(gain);
    }
    stagingFrame.bandCount = static_cast<int32_t>(bands);
}

void VantrelProcessor::writeDisplayLanes(float trackLeft, float trackRight, float keyLeft,
                                         float keyRight)
{
    const auto slot = static_cast<size_t>(framePosition);
    stagingFrame.trackLeft[slot] = trackLeft;
    stagingFrame.trackRight[slot] = trackRight;
    stagingFrame.keyLeft[slot] = keyLeft;
    stagingFrame.keyRight[slot] = keyRight;
    ++framePosition;
    --bandRefreshCountdown;

    if (framePosition < DisplayFrame::samplesPerFrame)
        return;

    framePosition = 0;
    // Counts through unsigned arithmetic, where wrapping is defined, and before the ring is tried,
    // so a dropped frame still uses up a number.
    stagingFrame.sequence = static_cast<int32_t>(static_cast<uint32_t>(stagingFrame.sequence) + 1u);

    // The producer never waits: with the ring full the frame is dropped, and the
    // sequence gap tells the view.
    const auto scope = displayFifo.write(1);
    if (scope.blockSize1 == 1)
        (*displayFrames)[static_cast<size_t>(scope.startIndex1)] = stagingFrame;
    else if (scope.blockSize2 == 1)
        (*displayFrames)[static_cast<size_t>(scope.startIndex2)] = stagingFrame;
}

void VantrelProcessor::updateMeter(const juce::AudioBuffer<float>& buffer, int32_t session)
{
    const auto numSamples = buffer.getNumSamples();
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto* samples = buffer.getReadPointer(channel);
        float peak = 0.0f;
        bool nonFinite = false;
        for (int i = 0; i < numSamples; ++i)
        {
            const float magnitude = std::abs(samples[i]);
            if (!std::isfinite(magnitude))
                nonFinite = true;
            else
                peak = std::max(peak, magnitude);
        }
        // A non-finite sample counts as a clip, not as a peak.
        const float p = peak;
        const bool clip = nonFinite || p >= 1.0f;

        auto& word = meterPeaks[static_cast<size_t>(channel)];
        auto current = word.load(std::memory_order_acquire);
        while (meterSession.load(std::memory_order_acquire) == session)
        {
            uint64_t next = sessionBits(session);
            // For non-negative floats the bit patterns sort as the values do (0.5 is 0x3F000000,
            // 1.0 is 0x3F800000), so an integer maximum keeps the higher peak. A word from another
            // session is replaced, not merged.
            if ((current >> 32) == (sessionBits(session) >> 32))
                next |= std::max(current & peakBits, bitsOf(p)) | (current & clipBit) |
                        (clip ? clipBit : 0);
            else
                next |= bitsOf(p) | (clip ? clipBit : 0);
            // A failed exchange reloads `current`, so the merge is redone on the newest word.
            if (word.compare_exchange_weak(current, next, std::memory_order_acq_rel))
                break;
        }
    }
}

void VantrelProcessor::openSpectrumView()
{
    // Most instances never show a spectrum: the ring is made by the first view, here on the
    // message thread, and kept. The audio thread touches it only after it reads the flag set
    // below, which publishes it.
    if (displayFrames == nullptr)
        displayFrames = std::make_unique<std::array<DisplayFrame, displayRingSize>>();
    // Raised before the flag is set, so whoever sees the flag also sees the new generation. Frames
    // still in the ring keep the old one.
    displayGeneration.fetch_add(1, std::memory_order_acq_rel);
    displayActive.store(true, std::memory_order_release);
}

void VantrelProcessor::closeSpectrumView()
{
    displayActive.store(false, std::memory_order_release);
}

bool VantrelProcessor::popDisplayFrame(DisplayFrame& destination)
{
    if (displayFrames == nullptr)
        return false;
    const auto scope = displayFifo.read(1);
    if (scope.blockSize1 == 1)
        destination = (*displayFrames)[static_cast<size_t>(scope.startIndex1)];
    else if (scope.blockSize2 == 1)
        destination = (*displayFrames)[static_cast<size_t>(scope.startIndex2)];
    else
        return false;
    return true;
}

int32_t VantrelProcessor::openOutputMeter()
{
    auto session = meterSession.load(std::memory_order_acquire);
    // Opening always yields a new odd number and closing a new even one: 4 opens as 7, 7 closes as
    // 8, and 7 opened again becomes 9.
    while (
        !meterSession.compare_exchange_weak(session, (session | 1) + 2, std::memory_order_acq_rel))
    {
    }
    return (session | 1) + 2;
}

void VantrelProcessor::closeOutputMeter()
{
    auto session = meterSession.load(std::memory_order_acquire);
    while (
        !meterSession.compare_exchange_weak(session, (session & ~1) + 2, std::memory_order_acq_rel))
    {
    }
}

VantrelProcessor::MeterReading VantrelProcessor::takeMeterReading(int channel)
{
    const auto session = meterSession.load(std::memory_order_acquire);
    auto& word = meterPeaks[static_cast<size_t>(juce::jlimit(0, 1, channel))];
    auto current = word.load(std::memory_order_acquire);
    while ((current >> 32) == (sessionBits(session) >> 32))
    {
        // Taking a reading leaves a zero peak and no clip under the same session, so the next
        // reading covers only what came since. If `updateMeter` changes the word first, the loop
        // retries with its value and loses no peak.
        if (word.compare_exchange_weak(current, sessionBits(session), std::memory_order_acq_rel))
            return {floatOf(current), (current & clipBit) != 0};
    }
    return {};
}

} // namespace brisoll::vantrel
