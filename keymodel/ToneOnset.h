#pragma once

#include "keymodel/KeyModel.h"
#include "numeric/PairedDouble.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace brisoll::vantrel
{

/** A tone tracker's response to a tone starting at one frequency, simulated once so that the
    lag of any modelled band filter there is cheap: the tracker does not depend on the band
    filter, so every narrower tried for a band reads the same response. The lags are bit for
    bit those of running `runTone` sample by sample; `toneLag` and `fittedNarrower` rest on
    this. Preparation only: it allocates. */
class KeyModel::ToneOnset
{
public:
    /** Sized for a rate; `follow` a frequency before asking for lags. */
    explicit ToneOnset(double sampleRate);

    /** Runs the tracker over a cosine and a sine starting at `frequency`. The storage is kept
        for the next frequency; following exactly twice the last frequency next takes half of
        its input from the last one. */
    void follow(double frequency);

    /** Samples the tracker plus a modelled band filter of this narrower take to show the
        followed tone. */
    int lag(double narrower);

    /** The frequency last followed, Hz (0 before the first). */
    double frequency() const { return toneFrequency; }
    /** The rate the onset was sized for. */
    double sampleRate() const { return rate; }

private:
    /** What the reading of one start (0 the cosine, 1 the sine) is made of, derived from the
        recorded sums on demand. */
    struct Derived
    {
        std::vector<double> levels;
        std::vector<double> offsetCos; ///< of the tone's offset from the tracked frequency,
        std::vector<double> offsetSin; ///< in radians per sample
        int head = 0;                  ///< samples from the start already derived
        bool tail = false;             ///< the settling span is derived
    };

    void makeInputs(double frequency);
    void derive(std::size_t start, int from, int to);
    int onsetIn(std::size_t start, double pole);

    double rate;
    double toneFrequency = 0.0;
    int levelLength;
    int count;
    int settleCount;
    std::array<double, 10> coefficients;
    Tone::LowPass section1;
    Tone::LowPass section2;

    // Per sample, lane 0 for the cosine start and lane 1 for the sine start.
    std::vector<PairedDouble> inputs;
    std::vector<PairedDouble> lastInputs; ///< the inputs of the frequency followed before
    std::vector<PairedDouble> powerSums;
    std::vector<PairedDouble> turnSumsRe;
    std::vector<PairedDouble> turnSumsIm;
    std::array<Derived, 2> derived;
    std::vector<std::pair<double, int>> knownLags; ///< narrowers asked for since the last follow
};

} // namespace brisoll::vantrel
