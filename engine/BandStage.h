#pragma once

#include "engine/MainEngine.h"
#include "numeric/PairedDouble.h"

#include <cmath>

namespace brisoll::vantrel::detail
{

/** Runs one analytic sample through a band's four complex stages and returns the magnitude
    of the last stage: the plain form the vectorised detectors and the paired lag simulation
    of preparation are checked against. */
inline double bandMagnitude(const MainEngine::PreciseBand& band, MainEngine::PreciseStages& s,
                            double re, double im) noexcept
{
    const double g = band.gain;
    const double pr = band.poleRe;
    const double pi = band.poleIm;
    for (std::size_t j = 0; j < 4; ++j)
    {
        const double nextRe = pr * s.re[j] - pi * s.im[j] + g * re;
        const double nextIm = pi * s.re[j] + pr * s.im[j] + g * im;
        s.re[j] = nextRe;
        s.im[j] = nextIm;
        re = nextRe;
        im = nextIm;
    }
    return std::sqrt(re * re + im * im);
}

/** `bandMagnitude` for two bands at once, one per lane of a vector pair: the same operations
    in the same order, so each band's result is exactly what the single-band form gives. */
inline void bandMagnitudes(const MainEngine::PreciseBand& first,
                           const MainEngine::PreciseBand& second, MainEngine::PreciseStages& s0,
                           MainEngine::PreciseStages& s1, double re, double im, double& m0,
                           double& m1) noexcept
{
    const PairedDouble g{first.gain, second.gain};
    const PairedDouble pr{first.poleRe, second.poleRe};
    const PairedDouble pi{first.poleIm, second.poleIm};
    PairedDouble inRe = bothLanes(re);
    PairedDouble inIm = bothLanes(im);
    for (std::size_t j = 0; j < 4; ++j)
    {
        const PairedDouble stateRe{s0.re[j], s1.re[j]};
        const PairedDouble stateIm{s0.im[j], s1.im[j]};
        const PairedDouble nextRe = pr * stateRe - pi * stateIm + g * inRe;
        const PairedDouble nextIm = pi * stateRe + pr * stateIm + g * inIm;
        s0.re[j] = nextRe[0];
        s1.re[j] = nextRe[1];
        s0.im[j] = nextIm[0];
        s1.im[j] = nextIm[1];
        inRe = nextRe;
        inIm = nextIm;
    }
    const PairedDouble squared = inRe * inRe + inIm * inIm;
    m0 = std::sqrt(squared[0]);
    m1 = std::sqrt(squared[1]);
}

/** Equivalent rectangular bandwidth of the ear at a frequency, Hz. */
inline double erb(double frequency) noexcept
{
    return 24.7 * (4.37 * frequency / 1000.0 + 1.0);
}

} // namespace brisoll::vantrel::detail
