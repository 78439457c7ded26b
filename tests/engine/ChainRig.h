#pragma once

#include "engine/BellChain.h"

#include <vector>

namespace brisoll::vantrel::chaintest
{

/** A bell chain designed as the engine designs it, with helpers to order it and to measure
    its response by running signals through it. */
struct ChainRig
{
    ChainRig(double rate, bool hd);

    /** Orders the same cuts on both lanes for `chunks` chunks, running silence through. */
    void settle(const std::vector<double>& cuts, int chunks);

    /** Runs `input` through lane `lane` (silence through the other), ordering `cuts` on both
        lanes every 64 samples; returns the lane's output. */
    std::vector<double> run(const std::vector<double>& input, const std::vector<double>& cuts,
                            std::size_t lane = 0);

    /** Response in dB at every band centre of a copy of the chain, from its impulse response
        while it keeps receiving `cuts`. The chain itself is left as it was. */
    std::vector<double> responseAtCentres(const std::vector<double>& cuts,
                                          std::size_t lane = 0) const;

    /** Response in dB at every band centre of a lane's bells as they stand once their ramps
        have ended: the transfer function of each bell's filter from its target coefficients,
        exact up to rounding and independent of the chain's own model of its bells. */
    std::vector<double> steadyResponseAtCentres(std::size_t lane = 0) const;

    std::vector<double> zeroCuts() const { return std::vector<double>(plan.size(), 0.0); }

    double rate;
    std::vector<double> plan;
    BellChain chain;
};

/** Response in dB at each of `frequencies` of a chain lane's bells as they stand once their
    ramps have ended, from each bell's target coefficients (see `steadyResponseAtCentres`). */
std::vector<double> steadyResponseAt(const BellChain& chain, std::size_t lane,
                                     const std::vector<double>& frequencies, double rate);

/** Cuts smoothed across bands with the kernel 1, 4, 6, 4, 1, as the gain computer smooths them
    (at the edges only the taps that fall on bands, divided by their weights' sum). */
std::vector<double> smoothedAcrossBands(const std::vector<double>& cuts);

/** Level in dB of `frequency` in `signal[from...]`, by correlation with a sine and a cosine. */
double levelDb(const std::vector<double>& signal, std::size_t from, double frequency, double rate);

} // namespace brisoll::vantrel::chaintest
