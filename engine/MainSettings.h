#pragma once

#include <cstdint>

namespace brisoll::vantrel
{

/** Everything the processor tells the spectral engine, in the engine's units (ms, Hz, dB). */
struct MainSettings
{
    double threshold = -18.0;
    double range = 6.0;
    double attack = 5.0;
    double release = 80.0;
    double windowLo = 80.0;
    double windowHi = 8000.0;
    double depthScale = 1.0;
    double knee = 0.0;
    double detectorRelease = 10.0;
    double holdTime = 0.0;
    double balance = 0.0;
    double loSlope = 1.0;
    double hiSlope = 1.0;
    std::int32_t curve = 0;
    bool bio = false;
    bool autoThresh = false;
    bool stereoLink = true;
    std::int32_t detect = 0;
    std::int32_t route = 0;
    std::int32_t stereoMode = 0;
    double stereoBalance = 0.0;
    bool marginOn = false;
    double marginAmount = 6.0;
    double timeTilt = 0.0;
    double autoOffset = 6.0;
    double autoReturn = 2000.0;
    bool lowLookahead = false;
    std::int32_t lookaheadLength = 0;
    bool mask = false;
    bool keyModel = false;

    /** Exact field-by-field equality: no tolerance, NaN never equal, -0 equal to +0. */
    bool operator==(const MainSettings& other) const = default;

    /** This record with the stereo-mode and Mask overrides applied, as the engine stores it. */
    MainSettings normalised() const;
    /** This record with every non-finite field taken from `fallback`. */
    MainSettings finiteOver(const MainSettings& fallback) const;
};

} // namespace brisoll::vantrel
