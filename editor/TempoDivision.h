#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace brisoll::vantrel
{

/** A note length at a given tempo, offered by the Alt-drag of Attack and Release. */
struct TempoDivision
{
    /** Length in milliseconds. */
    double ms;
    /** Such as "1/16", "1/8T" (triplet) or "1/4D" (dotted). */
    juce::String name;
};

/** Every plain, triplet and dotted note length from 1/512 up that fits within
    max(d, 0.1) .. min(maxMs, 2000) ms at bpm, ascending by length; empty without a usable tempo. */
std::vector<TempoDivision> tempoDivisions(double bpm, double maxMs);

} // namespace brisoll::vantrel
