#pragma once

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

    /** Pass-through coefficients with cleared state. */
    void setPassThrough() { *this = Biquad{}; }

    /** Clears the state, keeping the coefficients. */
    void clearState()
    {
        s1 = 0.0;
        s2 = 0.0;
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
    void prepare(double rate)
    {
        sampleRate = rate;
        gain = 1.0;
        highPassOn = false;
        lowPassOn = false;
        highPass.clearState();
        lowPass.clearState();
    }
};

} // namespace brisoll::vantrel
