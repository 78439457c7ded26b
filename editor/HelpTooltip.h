#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brisoll::vantrel
{

/** The editor's tooltip window: shows the controls' help only while help is switched on.
    For now the framework draws the tip itself; the card stays hidden. */
class HelpTooltip : public juce::TooltipWindow
{
public:
    /** The visible face of a tip; for now an empty, hidden component. */
    class Card : public juce::Component
    {
    public:
        Card();

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Card)
    };

    /** A tooltip window inside parent, which also gets the card as a child. */
    explicit HelpTooltip(juce::Component& parent);

    /** Whether tips may show at all; off at start. */
    void setHelpEnabled(bool enabled) { helpEnabled = enabled; }
    bool isHelpEnabled() const { return helpEnabled; }

    /** The card shown for the current tip. */
    Card& getCard() { return card; }

    /** The framework's tip for c while help is on and c is inside the editor, else nothing. */
    juce::String getTipFor(juce::Component& c) override;

    /** Hover time before a tip shows. */
    static constexpr int delayMs = 700;

private:
    bool helpEnabled = false;
    Card card;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HelpTooltip)
};

} // namespace brisoll::vantrel
