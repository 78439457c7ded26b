#pragma once

#include "keymodel/SeveralTonesScratch.h"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace brisoll::vantrel
{

/** Finds the simultaneous tones of a channel below 600 Hz in a short window of its decimated
    analytic signal (a tracked 12-dimensional signal subspace read by least-squares ESPRIT,
    amplitudes by a least-squares fit), predicts from them what each low band of the engine
    would read, and says how far that prediction can be trusted. Owned by a KeyModel, which
    pushes its tone tracker's analytic samples and calls endOfChunk once per chunk. Nothing
    allocates after prepare. */
class SeveralTones
{
public:
    /** Largest number of tones, and the dimension of the tracked subspace. */
    static constexpr std::size_t maxTones = 12;

    /** Decimation for a rate: the power of two that brings it nearest 2756.25 Hz (1 to 64). */
    static int stepFor(double sampleRate);
    /** Chunks between analyses for a rate (about 5.8 ms, at least 1). */
    static int hopFor(double sampleRate);

    /** Sizes all storage for a rate, the bands below 600 Hz (their modelled narrowers), the
        engine's alignment and quality, then resets. Not real-time safe. */
    void prepare(double sampleRate, const std::vector<double>& bandFrequencies,
                 std::size_t lowBands, const std::vector<double>& narrowers, int alignment,
                 bool hd);
    /** Makes the analysis use `shared` as its working storage (its prepare sizes it for this
        analysis too), with the other analyses that use it; none of them may run while another
        does. Without it, prepare makes storage of its own. */
    void shareScratch(std::shared_ptr<SeveralTonesScratch> shared) { scratch = std::move(shared); }
    /** Clears the window, the tracked subspace, the outputs and their delay line. */
    void reset();
    /** True once prepare has run. */
    bool prepared() const { return !history.empty(); }
    /** Takes one decimated analytic sample into the window. */
    void push(std::complex<double> sample);
    /** What one analysis found. */
    struct Outputs
    {
        std::vector<double> bandPowers; ///< one per band below 600 Hz
        double crossFit = 0.0; ///< how well the outer two thirds predict the middle one, 0 … 1
        double fullFit = 0.0;  ///< how much of the whole window the tones explain, 0 … 1
        std::size_t toneCount = 0;
        std::array<double, maxTones> toneFrequencies{}; ///< radians per input sample
    };

    /** Once per chunk, with the owner's sample count after the chunk: analyses when due and
        moves the delay line on. The analysis tracks its subspace at once; the tones, fits and
        band powers it leads to wait until someone reads them. */
    void endOfChunk(std::int64_t now);
    /** One analysis of the current window; a failure leaves zero powers and zero trust. */
    void find();

    /** The analysis delayed to line up with the engine's readings, finished on first read. */
    const Outputs& delayed();
    /** The last analysis, finished on first read. */
    const Outputs& latest();

    // Settings fixed by prepare.
    int step = 1;
    int hop = 1;
    std::int64_t windowLength = 0; ///< l, in decimated samples
    std::int64_t half = 0;         ///< m = l / 2
    std::int64_t order = 0;        ///< p = m + 1, the length of a delay vector
    std::int64_t holdOutStart = 0;
    std::int64_t holdOutLength = 0;
    std::int64_t bands = 0;
    std::int64_t outputDelay = 0; ///< chunks the outputs wait
    /** Sizes between which a root is kept as a tone. Normal's short window lets coloured
        noise pass for damped tones unless they stay near the unit circle; HD's window is long
        enough not to, and its wider bounds keep a moving line trusted. */
    double rootFloor = 0.8;
    double rootCeiling = 1.2;

private:
    using Complex = std::complex<double>;

    /** An analysis whose subspace is tracked: what its tones, fits and band powers are
        worked out from, and those once they are. */
    struct Pending
    {
        std::vector<Complex> samples;  ///< the window, oldest first
        std::vector<Complex> subspace; ///< p × 12, the tracked basis at the analysis
        std::size_t count = 0;         ///< leading columns of subspace that hold tones
        double energy = 0.0;           ///< Σ|x|² over the window
        bool finished = true;
        Outputs outputs;
    };

    /** The outputs of analysis `slot` (none for a negative one), finishing it first. */
    const Outputs& outputsOf(int slot);
    /** Steps from the tracked subspace to the band powers. */
    void finish(Pending& analysis);
    /** in (p × 12) into the planes splitRe and splitIm. */
    void split(const std::vector<Complex>& in);
    /** out (p × 12) = covariance · in (p × 12). */
    void covarianceTimes(const std::vector<Complex>& in, std::vector<Complex>& out);

    std::vector<double> bandPoles;
    std::vector<double> bandCos;
    std::vector<double> bandSin;

    std::vector<Complex> window; ///< 2·l, each sample at i and i + l
    std::int64_t written = 0;
    std::vector<Complex> basis; ///< p × 12, the tracked subspace
    std::int64_t lastChunk = -1;

    /** Analyses the delay line may still read, each used again only once no entry of the
        line names it. */
    std::vector<Pending> analyses;
    Outputs none;             ///< what a failed analysis, or none yet, gives
    int current = -1;         ///< the analysis of the last find, −1 when it failed
    std::vector<int> history; ///< the delay line: the analysis each chunk had
    std::size_t historyWrite = 0;
    std::size_t historyRead = 0;

    /** Working storage, shared with the analyses `shareScratch` names. */
    std::shared_ptr<SeveralTonesScratch> scratch;
    /** Scratch of this analysis alone: it becomes the basis (the two are swapped). */
    std::vector<Complex> product; ///< p × 12
};

} // namespace brisoll::vantrel
