/*
 * Builds a geometric ladder of band centres around 440 Hz, both modes spanning about 16.35 to
 * 19912 Hz.
 */
#include "engine/BandPlan.h"

#include <cmath>

namespace brisoll::vantrel
{

std::vector<double> bandPlan(double rate, bool hd)
{
    const int perOctave = hd ? 36 : 12;
    const int first = hd ? -171 : -57; // C0
    const int last = hd ? 198 : 66;
    std::vector<double> plan;
    plan.reserve(static_cast<std::size_t>(last - first + 1));
    for (int n = first; n <= last; ++n)
    {
        const double frequency = 440.0 * std::pow(2.0, static_cast<double>(n) / perOctave);
        // The first band is exempt, so the plan is never empty; at 44100 the limit of 19845 drops
        // only the last band.
        if (n != first && frequency >= 0.45 * rate)
            break;
        plan.push_back(frequency);
    }
    return plan;
}

} // namespace brisoll::vantrel
