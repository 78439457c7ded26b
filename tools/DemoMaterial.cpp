/*
 * Synthesises the demo's kick and the bass and shaker it ducks, sample by sample, from formulas
 * and a seeded noise source. The kick goes into the mono key; the bass is set into both track
 * channels and the shaker added on top, so the bass loop has to run first. Lengths are whole
 * samples derived from one beat.
 */
#include "tools/DemoMaterial.h"

#include <cmath>
#include <numbers>

namespace brisoll::vantrel::tools
{

namespace
{

constexpr double beatSeconds = 0.5; // 120 BPM
constexpr double twoPi = 2.0 * std::numbers::pi;

// Equal temperament around A4, note 69 at 440 Hz: note 40 gives about 82.4 Hz and note 47 about
// 123.5 Hz.
double noteHz(int midiNote)
{
    return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0);
}

} // namespace

DemoMaterial makeDemoMaterial(double sampleRate, double seconds)
{
    const auto length = static_cast<int>(std::round(seconds * sampleRate));
    DemoMaterial demo;
    demo.track.setSize(2, length);
    demo.track.clear();
    demo.key.setSize(1, length);
    demo.key.clear();

    // One generator feeds the click and then the shaker, so an extra or missing draw in the kick
    // loop changes the shaker too.
    juce::Random random(20261220);

    // Kick: a body falling from about 160 Hz to 48 Hz under a short bright click.
    const auto beatLength = static_cast<int>(std::round(beatSeconds * sampleRate));
    for (int beatStart = 0; beatStart < length; beatStart += beatLength)
    {
        double phase = 0.0;
        double clickState = 0.0;
        // A beat that runs past the end is cut short, so writes stay inside the buffer.
        const int hitLength = std::min(beatLength, length - beatStart);
        for (int i = 0; i < hitLength; ++i)
        {
            const double t = i / sampleRate;
            // Starts at 48 + 112 = 160 Hz; after 35 ms the sweep has dropped to about 89 Hz.
            const double frequency = 48.0 + 112.0 * std::exp(-t / 0.035);
            // The phase is summed step by step because the frequency keeps moving; sin(2 pi f t)
            // with a changing f would give the wrong pitch.
            phase += twoPi * frequency / sampleRate;
            const double body = 0.85 * std::exp(-t / 0.22) * std::sin(phase);
            const double noise = random.nextDouble() * 2.0 - 1.0;
            const double bright = noise - clickState; // a first difference: mostly highs
            clickState = noise;
            // Fades linearly to zero over 4 ms, about 176 samples at 44.1 kHz.
            const double click = t < 0.004 ? 0.35 * (1.0 - t / 0.004) * bright : 0.0;
            demo.key.setSample(0, beatStart + i, static_cast<float>(body + click));
        }
    }

    // Bass line in eighths, E2 to B2, where the kick needs room: a saw-like tone limited to
    // its first harmonics.
    const int pattern[] = {40, 40, 43, 45, 40, 47, 45, 43};
    const auto eighthLength = beatLength / 2;
    double bassPhase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const int step = i / eighthLength;
        const int into = i % eighthLength;
        // Eight eighths of 0.25 s, so the pattern repeats every 2 s.
        const double f = noteHz(pattern[step % 8]);
        bassPhase += twoPi * f / sampleRate;
        // Taking off a full turn keeps the phase small and changes nothing audible: each harmonic
        // is a whole multiple and lands on the same point of its sine.
        if (bassPhase > twoPi)
            bassPhase -= twoPi;
        double tone = 0.0;
        for (int h = 1; h <= 10; ++h)
            tone += std::sin(h * bassPhase) / h;
        const double t = into / sampleRate;
        // Rises from zero in 4 ms so a new note doesn't click, then settles from full level
        // towards 0.55.
        const double envelope = std::min(1.0, t / 0.004) * (0.55 + 0.45 * std::exp(-t / 0.08));
        const auto sample = static_cast<float>(0.22 * envelope * tone);
        demo.track.setSample(0, i, sample);
        demo.track.setSample(1, i, sample);
    }

    // Shaker on the sixteenths between the beats: high noise, a little to each side.
    const auto sixteenthLength = beatLength / 4;
    double previous = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const int step = i / sixteenthLength;
        // The first sixteenth in each group of four is left silent; the other three sound.
        if (step % 4 == 0)
            continue;
        const double t = (i % sixteenthLength) / sampleRate;
        const double noise = random.nextDouble() * 2.0 - 1.0;
        const double high = noise - previous;
        previous = noise;
        const double envelope = 0.05 * std::exp(-t / 0.03);
        // Steps 1 and 3 get -0.35, which is 1.35 on the left and 0.65 on the right; step 2 is the
        // mirror image.
        const auto pan = (step % 2 == 0) ? 0.35f : -0.35f;
        demo.track.addSample(0, i, static_cast<float>(envelope * high) * (1.0f - pan));
        demo.track.addSample(1, i, static_cast<float>(envelope * high) * (1.0f + pan));
    }
    return demo;
}

} // namespace brisoll::vantrel::tools
