#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brisoll::vantrel
{

class VantrelProcessor;

/** The stereo output peak meter in the header. For now its two empty bar tracks. */
class OutputMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit OutputMeter(VantrelProcessor& processor);

    void paint(juce::Graphics& g) override;

private:
    [[maybe_unused]] VantrelProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OutputMeter)
};

} // namespace brisoll::vantrel
