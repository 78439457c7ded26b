#pragma once

#include <juce_graphics/juce_graphics.h>

namespace brisoll::vantrel
{

/** A path through the points (ascending x) that never overshoots: monotone cubic Hermite
    segments with Fritsch-Carlson tangents, so a curve between two rising points keeps rising. */
juce::Path smoothPath(const juce::Point<float>* points, int count);

} // namespace brisoll::vantrel
