#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brisoll::vantrel
{

/** A second-order section in transposed direct form II, a0 normalised to 1. */
struct Biquad
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;

    /** Clears the state, keeping the coefficients. */
    void clearState() noexcept
    {
        s1 = 0.0;
        s2 = 0.0;
    }

    /** One sample through the section. */
    double process(double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    /** Second-order Butterworth high- or low-pass at a cut-off, keeping the state. */
    void setButterworth(double cutoff, double rate, bool highPass) noexcept
    {
        const double f = std::min(cutoff, 0.499 * rate);
        const double w = 2.0 * std::numbers::pi * f / rate;
        const double cosW = std::cos(w);
        const double alpha = std::sin(w) / std::numbers::sqrt2;
        const double a0 = 1.0 + alpha;
        a1 = -2.0 * cosW / a0;
        a2 = (1.0 - alpha) / a0;
        b0 = (highPass ? 1.0 + cosW : 1.0 - cosW) / 2.0 / a0;
        b2 = b0;
        b1 = highPass ? -2.0 * b0 : 2.0 * b0;
    }
};

/** SC High-pass, SC Low-pass and SC Gain of one key channel. */
struct SidechainFilter
{
    double sampleRate = 44100.0;
    /** Linear. */
    double gain = 1.0;
    bool highPassOn = false;
    bool lowPassOn = false;
    Biquad highPass;
    Biquad lowPass;

    /** Back to unity gain with both filters off and cleared, at a new rate. */
    void prepare(double rate) noexcept
    {
        sampleRate = rate;
        gain = 1.0;
        highPassOn = false;
        lowPassOn = false;
        highPass.clearState();
        lowPass.clearState();
    }

    /** Takes this block's SC Gain (dB) and cut-offs (Hz); 20 Hz and 20 kHz or Nyquist mean off. */
    void update(double gainDb, double highPassHz, double lowPassHz) noexcept
    {
        gain = std::pow(10.0, gainDb / 20.0);
        highPassOn = highPassHz > 20.0;
        lowPassOn = lowPassHz < 20000.0 && lowPassHz < sampleRate / 2.0;
        if (highPassOn)
            highPass.setButterworth(highPassHz, sampleRate, true);
        else
            highPass.clearState();
        if (lowPassOn)
            lowPass.setButterworth(lowPassHz, sampleRate, false);
        else
            lowPass.clearState();
    }

    /** The key of this channel from its raw sample. */
    double process(double x) noexcept
    {
        if (highPassOn)
            x = highPass.process(x);
        if (lowPassOn)
            x = lowPass.process(x);
        return gain * x;
    }

    /** Clears both sections' states. */
    void clearStates() noexcept
    {
        highPass.clearState();
        lowPass.clearState();
    }
};

} // namespace brisoll::vantrel
