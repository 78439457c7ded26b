#pragma once

#include "ProcessorHarness.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace brisoll::vantrel::testing
{

/** A host's audio thread: calls processBlock back to back on material prepared beforehand,
    until stopped, and notes whether every output sample was finite. */
class AudioThread
{
public:
    /** Starts at once. The track is noise under a low tone; the key, fed to every sidechain
        channel of the buffer, is silent unless `withKicks`, then it carries a kick every 4096
        samples. */
    AudioThread(juce::AudioProcessor& host, int blockSize, bool withKicks)
        : processor(host)
        , material(makeMaterial(withKicks))
        , buffer(2 + host.getChannelCountOfBus(true, 1), blockSize)
        , thread([this] { run(); })
    {
    }

    ~AudioThread() { stop(); }

    /** Ends the thread after the block in progress. */
    void stop()
    {
        stopping.store(true);
        if (thread.joinable())
            thread.join();
    }

    /** Blocks processed so far. */
    int blocks() const { return processed.load(); }

    /** Waits until `count` more blocks have been processed. */
    void waitForBlocks(int count) const
    {
        const auto target = blocks() + count;
        while (blocks() < target && !stopping.load())
            std::this_thread::yield();
    }

    /** No block so far gave a NaN or an infinity. */
    bool outputFinite() const { return finite.load(); }

private:
    static constexpr int materialLength = 4096 * 8;

    static juce::AudioBuffer<float> makeMaterial(bool withKicks)
    {
        auto source = noise(3, materialLength, 0.2f, 21);
        for (int i = 0; i < materialLength; ++i)
        {
            const auto tone = static_cast<float>(
                0.4 * std::sin(juce::MathConstants<double>::twoPi * 70.0 * i / 44100.0));
            source.addSample(0, i, tone);
            source.addSample(1, i, tone);
            const int sinceKick = i % 4096;
            source.setSample(2, i,
                             withKicks && sinceKick < 1500
                                 ? static_cast<float>(0.9 * std::exp(-sinceKick / 300.0) *
                                                      std::sin(0.012 * sinceKick))
                                 : 0.0f);
        }
        return source;
    }

    void run()
    {
        juce::MidiBuffer midi;
        const int size = buffer.getNumSamples();
        int position = 0;
        while (!stopping.load())
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < size; ++i)
                    buffer.setSample(
                        c, i, material.getSample(std::min(c, 2), (position + i) % materialLength));
            position = (position + size) % materialLength;

            processor.processBlock(buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < size; ++i)
                    if (!std::isfinite(buffer.getSample(c, i)))
                        finite.store(false);
            processed.fetch_add(1);
        }
    }

    juce::AudioProcessor& processor;
    const juce::AudioBuffer<float> material;
    juce::AudioBuffer<float> buffer;
    std::atomic<bool> stopping{false};
    std::atomic<bool> finite{true};
    std::atomic<int> processed{0};
    std::thread thread;
};

} // namespace brisoll::vantrel::testing
