#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brisoll::vantrel
{

/** The editor's look-and-feel. For now the framework's own look, with the button metrics
    the header layout is measured with. */
class Theme : public juce::LookAndFeel_V4
{
public:
    /** Buttons read at height 14. */
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;

    /** The ink width of the text plus room for the indicator (25 left, 12 right). */
    int getTextButtonWidthToFitText(juce::TextButton& button, int buttonHeight) override;
};

} // namespace brisoll::vantrel
