#pragma once

// Stand-in until the spectral engine lands: only what the processor's preparation calls.

namespace brisoll::vantrel
{

/** The spectral ducking engine (stand-in: latency figures and preparation only). */
class MainEngine
{
public:
    /** Samples by which the processed track lags its input, before look-ahead. */
    static int alignmentAt(double rate, bool margin, bool hd);

    /** Extra delay that Bass Lookahead adds, in samples. */
    static int leadSamplesAt(double rate);

    /** Prepares for a sample rate and quality. */
    void prepare(double rate, bool hd);

    /** Samples of learned hit the first key model can hold. */
    int learnedHitCapacity() const { return learnedCapacity; }

private:
    int learnedCapacity = 22050;
};

} // namespace brisoll::vantrel
