#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brisoll::vantrel
{

/** The editor's tooltip window: shows the controls' help only while help is switched on.
    The window itself stays fully transparent; its picture is shown by the card, which fades
    between tips. */
class HelpTooltip : public juce::TooltipWindow, private juce::AsyncUpdater
{
public:
    /** The visible face of a tip: a snapshot of the tooltip window that fades in and out
        over 200 ms, swapping in a new snapshot only once the old one has faded out. */
    class Card : public juce::Component, private juce::Timer
    {
    public:
        Card();

        /** Starts a fade from the opacity reached now towards target (0..1). */
        void aim(float target);

        /** Follows the running fade; the timer calls this every 16 ms while one runs. */
        void tick();

        void paint(juce::Graphics& g) override;

        /** The snapshot shown, and whether another one waits for the fade-out to end. */
        const juce::Image& getImage() const { return image; }
        bool hasPendingImage() const { return pendingImage.isValid(); }
        /** The opacity the running or last fade aims at. */
        float fadeTarget() const { return to; }
        /** True while a fade runs. */
        bool isFading() const { return isTimerRunning(); }

        static constexpr double fadeMs = 200.0;
        static constexpr int frameMs = 16;

    private:
        friend class HelpTooltip;

        void timerCallback() override { tick(); }
        float opacityAt(double now) const;
        void setOpacity(float opacity);
        /** Shows the pending snapshot at once, transparent, and fades it in. */
        void swapInPending();
        void dropPending();

        juce::Image image;
        juce::Image pendingImage;
        juce::Rectangle<int> pendingBounds;
        float from = 0.0f;
        float to = 0.0f;
        double start = 0.0;
        double duration = 0.0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Card)
    };

    /** A transparent tooltip window inside parent, which also gets the card as a child. */
    explicit HelpTooltip(juce::Component& parent);
    ~HelpTooltip() override;

    /** Whether tips may show at all; off at start. */
    void setHelpEnabled(bool enabled) { helpEnabled = enabled; }
    bool isHelpEnabled() const { return helpEnabled; }

    /** The card shown for the current tip. */
    Card& getCard() { return card; }

    /** The framework's tip for c while help is on and c is inside the editor, else nothing. */
    juce::String getTipFor(juce::Component& c) override;

    /** Photographs the visible window and hands the picture to the card: the same picture at
        the same place only keeps the card up, another one replaces it after a fade-out. */
    void refreshCard();

    /** Runs a requested card refresh now instead of on the message loop. */
    void refreshIfPending() { handleUpdateNowIfNeeded(); }

    /** Hover time before a tip shows. */
    static constexpr int delayMs = 700;

private:
    void visibilityChanged() override;
    void resized() override;
    void moved() override;
    void handleAsyncUpdate() override { refreshCard(); }

    bool helpEnabled = false;
    juce::String currentTip;
    Card card;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HelpTooltip)
};

} // namespace brisoll::vantrel
