#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace brisoll::vantrel::testing
{

/** Notes of the music below, as MIDI note numbers. */
inline constexpr int bassLine[] = {40, 40, 43, 45, 40, 47, 45, 43};
inline constexpr int chordNotes[4][3] = {{52, 56, 59}, {57, 60, 64}, {55, 59, 62}, {50, 53, 57}};

/** A bass line in eighths at 120 BPM and a chord every second, each note with soft edges, on
    the track; a kick on every beat on the key. Its largest steps are its own tones'. */
inline std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>> music(int samples, double rate)
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    const auto hz = [](int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); };
    juce::AudioBuffer<float> track(2, samples);
    juce::AudioBuffer<float> key(1, samples);
    double bassPhase = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / rate;
        const int eighth = static_cast<int>(t / 0.25);
        const double intoNote = t - 0.25 * eighth;
        bassPhase += twoPi * hz(bassLine[eighth % 8]) / rate;
        double bass = 0.0;
        for (int h = 1; h <= 8; ++h)
            bass += std::sin(h * bassPhase) / h;
        bass *= 0.2 * std::min({1.0, intoNote / 0.004, (0.25 - intoNote) / 0.006}) *
                (0.55 + 0.45 * std::exp(-intoNote / 0.08));

        const int second = static_cast<int>(t);
        const double intoChord = t - second;
        const double chordEnvelope = std::min({1.0, intoChord / 0.01, (1.0 - intoChord) / 0.02}) *
                                     std::exp(-intoChord / 0.9);
        for (int c = 0; c < 2; ++c)
        {
            double chord = 0.0;
            for (int n = 0; n < 3; ++n)
                for (int h = 1; h <= 4; ++h)
                    chord += std::sin(twoPi * h * hz(chordNotes[second % 4][n]) *
                                          (1.0 + 0.002 * (c - 0.5)) * intoChord +
                                      n + c) /
                             std::pow(h, 1.5);
            track.setSample(c, i, static_cast<float>(bass + 0.07 * chordEnvelope * chord));
        }

        const double intoBeat = std::fmod(t, 0.5);
        const double kickPhase =
            twoPi * (48.0 * intoBeat + 112.0 * 0.035 * (1.0 - std::exp(-intoBeat / 0.035)));
        key.setSample(0, i,
                      static_cast<float>(0.85 * std::exp(-intoBeat / 0.22) * std::sin(kickPhase)));
    }
    return {track, key};
}

} // namespace brisoll::vantrel::testing
