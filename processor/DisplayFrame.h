#pragma once

#include <array>
#include <cstdint>

namespace brisoll::vantrel
{

/** 256 samples of track and key with the engine's band gains, published for the spectrum view. */
struct DisplayFrame
{
    static constexpr int samplesPerFrame = 256;
    static constexpr int maxBands = 1025;

    std::array<float, samplesPerFrame> trackLeft{};
    std::array<float, samplesPerFrame> trackRight{};
    /** The key as the detectors get it: after the sidechain filters and SC Gain. */
    std::array<float, samplesPerFrame> keyLeft{};
    std::array<float, samplesPerFrame> keyRight{};
    std::array<float, maxBands> bandFrequencies{};
    /** Linear gain of each band, 1 = untouched. */
    std::array<float, maxBands> bandGains{};
    double sampleRate = 44100.0;
    int32_t generation = 0;
    /** Completed frames; wraps. A gap tells the view that frames were dropped. */
    int32_t sequence = 0;
    /** Valid band entries; 0 while bypassed. */
    int32_t bandCount = 0;
    bool hasSidechain = false;
    bool maskMode = false;
};

} // namespace brisoll::vantrel
