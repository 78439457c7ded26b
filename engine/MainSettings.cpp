#include "engine/MainSettings.h"

#include <algorithm>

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

} // namespace brisoll::vantrel
