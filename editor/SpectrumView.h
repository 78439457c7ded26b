#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brisoll::vantrel
{

class VantrelProcessor;

/** The spectrum display in the middle of the editor. For now an empty plot that shows
    the waiting text. */
class SpectrumView : public juce::Component
{
public:
    explicit SpectrumView(VantrelProcessor& processor);

    void paint(juce::Graphics& g) override;

private:
    [[maybe_unused]] VantrelProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SpectrumView)
};

} // namespace brisoll::vantrel
