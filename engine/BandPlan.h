#pragma once

#include <vector>

namespace brisoll::vantrel
{

/** Centre frequencies, ascending, of the engine's bands at a sample rate: 12 per octave from
    C0 (Normal) or 36 per octave (HD), up to just below 0.45 times the rate. */
std::vector<double> bandPlan(double rate, bool hd);

} // namespace brisoll::vantrel
