/*
 * Derives adjusted copies of a settings record and leaves the original untouched: one method
 * applies the overrides that stereo mode and mask impose, the other swaps NaN and infinite values
 * for those of a second record.
 */
#include "engine/MainSettings.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace brisoll::vantrel
{

MainSettings MainSettings::normalised() const
{
    MainSettings s = *this;
    if (s.stereoMode != 0)
    {
        s.stereoLink = true;
        s.route = 0;
        // A balance towards R or Side relieves lane 0, hence the sign.
        s.balance = -std::clamp(s.stereoBalance, -1.0, 1.0);
    }
    if (s.mask)
    {
        s.autoThresh = false;
        s.marginOn = false;
        s.lowLookahead = false;
        s.holdTime = 0.0;
    }
    return s;
}

MainSettings MainSettings::finiteOver(const MainSettings& fallback) const
{
    // Must list each double member: one left out would keep its NaN or infinity.
    static constexpr std::array<double MainSettings::*, 18> fields{
        &MainSettings::threshold,  &MainSettings::range,         &MainSettings::attack,
        &MainSettings::release,    &MainSettings::windowLo,      &MainSettings::windowHi,
        &MainSettings::depthScale, &MainSettings::knee,          &MainSettings::detectorRelease,
        &MainSettings::holdTime,   &MainSettings::balance,       &MainSettings::loSlope,
        &MainSettings::hiSlope,    &MainSettings::stereoBalance, &MainSettings::marginAmount,
        &MainSettings::timeTilt,   &MainSettings::autoOffset,    &MainSettings::autoReturn};
    MainSettings s = *this;
    for (const auto field : fields)
        if (!std::isfinite(s.*field))
            s.*field = fallback.*field;
    return s;
}

} // namespace brisoll::vantrel
