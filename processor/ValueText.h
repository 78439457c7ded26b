#pragma once

#include "processor/Parameters.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace brisoll::vantrel
{

/** How one knob shows its value as text and reads typed values back. */
struct ValueText
{
    /** The rules for the parameter of this descriptor. */
    explicit ValueText(const parameters::Continuous& descriptor);

    /** The value box text, without the slider's suffix. balanceMode: 0 L/R, 1 Mid/Side,
        2 Saved routing (only read for "stereo_balance"). */
    juce::String toText(double value, int balanceMode) const;

    /** The value a typed text asks for, or nothing when the text is not accepted.
        stereoMode is the Processing choice in force, which a Balance entry must match. */
    std::optional<double> fromText(const juce::String& text, int balanceMode, int stereoMode) const;

    /** The suffix the slider appends to toText(). */
    juce::String suffix() const;

    juce::String id;
    juce::String unit;
    double minimum;
    double maximum;
    bool percent;
    bool balance;
    bool filter;
    bool highPass;
    /** The filter's setting that switches it off. */
    double offValue;
    bool twoDecimals;
};

} // namespace brisoll::vantrel
