// What the bell chain's re-solves every 64 samples leave in the sound: a steady 1 kHz sine on the
// track while a key sweeps its band's cut up and down over a few seconds. The coefficients ramp
// linearly from one order to the next, so any kink at a chunk boundary shows as sidebands at
// multiples of the chunk rate around the sine. Prints the loudest sideband in every frame,
// relative to the sine as it enters and as it leaves.

#include "engine/MainEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{

using brisoll::vantrel::MainEngine;
using brisoll::vantrel::MainSettings;

constexpr double pi = std::numbers::pi;

/** Power of `signal[from, from + length)` at `frequency`, through a seven-term Blackman-Harris
    window: its side lobes lie 180 dB down, so that the sine itself, 67 Hz from the third
    sideband at 44.1 kHz, does not leak into the reading. */
double powerAt(const std::vector<double>& signal, std::size_t from, std::size_t length,
               double frequency, double rate)
{
    double re = 0.0;
    double im = 0.0;
    double gain = 0.0;
    for (std::size_t n = 0; n < length; ++n)
    {
        const double x = 2.0 * pi * static_cast<double>(n) / static_cast<double>(length - 1);
        constexpr double c[7] = {0.27105140069342, 0.43329793923448, 0.21812299954311,
                                 0.06592544638803, 0.01081174209837, 0.00077658482522,
                                 0.00001388721735};
        double w = c[0];
        for (int k = 1; k < 7; ++k)
            w += (k % 2 == 1 ? -c[k] : c[k]) * std::cos(k * x);
        const double phase = 2.0 * pi * frequency * static_cast<double>(from + n) / rate;
        re += w * signal[from + n] * std::cos(phase);
        im += w * signal[from + n] * std::sin(phase);
        gain += w;
    }
    return (re * re + im * im) / (gain * gain) * 4.0;
}

/** The strongest power within `spread` Hz of a frequency, in steps of a quarter hertz. */
double peakNear(const std::vector<double>& signal, std::size_t from, std::size_t length,
                double frequency, double spread, double rate)
{
    double peak = 0.0;
    for (double f = frequency - spread; f <= frequency + spread; f += 0.5)
        peak = std::max(peak, powerAt(signal, from, length, f, rate));
    return peak;
}

double db(double power)
{
    return 10.0 * std::log10(std::max(power, 1e-300));
}

void measure(double rate, bool hd)
{
    auto engine = std::make_unique<MainEngine>();
    engine->prepare(rate, hd);
    MainSettings s;
    s.threshold = -60.0;
    s.range = 48.0;
    s.attack = 5.0;
    s.release = 80.0;
    s.knee = 12.0;
    s.windowLo = 20.0;
    s.windowHi = 20000.0;
    s.keyModel = false;
    engine->setSettings(s);
    engine->reset();

    // The key's level sweeps smoothly from -70 to -10 dBFS and back every 4 s, so the cut at
    // 1 kHz sweeps from 0 to 48 dB and back; the knee rounds the corner at the threshold, so
    // that the sine's own modulation stays below the sidebands near it.
    const double carrier = 1000.0;
    const double amplitude = 0.5;
    const double seconds = 9.0;
    const auto total = static_cast<std::size_t>(seconds * rate);
    std::vector<double> out(total);
    for (std::size_t n = 0; n < total; ++n)
    {
        const double t = static_cast<double>(n) / rate;
        const double levelDb = -70.0 + 30.0 * (1.0 - std::cos(2.0 * pi * t / 4.0));
        const double key = std::pow(10.0, levelDb / 20.0) * std::sin(2.0 * pi * 1003.0 * t);
        const double track = amplitude * std::sin(2.0 * pi * carrier * t);
        double l = 0.0;
        double r = 0.0;
        engine->process(track, track, key, key, l, r);
        out[n] = l;
    }

    const double chunkRate = rate / MainEngine::chunkLength;
    const double input = amplitude * amplitude;
    const auto frame = static_cast<std::size_t>(0.25 * rate);
    double worstToInput = -400.0;
    double worstToOutput = -400.0;
    double worstCut = 0.0;
    double deepest = 0.0;
    for (std::size_t from = static_cast<std::size_t>(rate); from + frame <= total; from += frame)
    {
        const double sine = peakNear(out, from, frame, carrier, 2.0, rate);
        double loudest = 0.0;
        for (int k = 1; k <= 4; ++k)
            for (const double side : {carrier + k * chunkRate, std::abs(carrier - k * chunkRate)})
                if (side < 0.45 * rate)
                {
                    const double p = peakNear(out, from, frame, side, 3.0, rate);
                    loudest = std::max(loudest, p);
                }
        if (db(loudest / input) > worstToInput)
        {
            worstToInput = db(loudest / input);
            worstCut = -db(sine / input);
        }
        worstToOutput = std::max(worstToOutput, db(loudest / sine));
        deepest = std::max(deepest, -db(sine / input));
    }
    std::printf("  %5.1f kHz %-6s  deepest cut %4.1f dB; loudest sideband %7.1f dB re the sine in "
                "(cut then %4.1f dB), %7.1f dB re the sine out\n",
                rate / 1000.0, hd ? "HD" : "Normal", deepest, worstToInput, worstCut,
                worstToOutput);
}

} // namespace

int main()
{
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    std::printf("Sidebands at 1 kHz +- k x the chunk rate (k = 1 ... 4) while the cut at 1 kHz "
                "sweeps up and down every 4 s; the loudest over quarter-second frames (goal: "
                "below -90 dB re the sine)\n");
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const bool hd : {false, true})
            measure(rate, hd);
    return 0;
}
