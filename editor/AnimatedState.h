#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brisoll::vantrel::ui
{

/** Property of a component holding its animated enabled amount (double, 0 disabled .. 1). */
const juce::Identifier& uiEnabledAmount();

/** Property of a button holding its animated toggle amount (double, 0 off .. 1 on). */
const juce::Identifier& uiToggleAmount();

/** The enabled amount to draw c with: the nearest "uiEnabledAmount" on c or its parents,
    else its plain enabled state. */
float enabledAmount(const juce::Component& c);

/** The toggle amount to draw b with: its own "uiToggleAmount", else its toggle state. */
float toggleAmount(const juce::Button& b);

/** Glides one control's enabled amount (200 ms) and its button's toggle amount (150 ms)
    between 0 and 1 and publishes them as component properties for the look-and-feel. */
class AnimatedState : private juce::Timer,
                      private juce::ComponentListener,
                      private juce::Button::Listener
{
public:
    /** Watches component and, when given, button (which may be the component itself). */
    explicit AnimatedState(juce::Component& component, juce::Button* button = nullptr);
    ~AnimatedState() override;

    /** Jumps both amounts to the present states without a fade. */
    void reset();

    /** Publishes the amounts for the present time; the timer calls this every 16 ms. */
    void tick();

    /** True while a fade is running. */
    bool isAnimating() const { return isTimerRunning(); }

    /** Fade lengths and the frame interval while fading, in milliseconds. */
    static constexpr double enabledFadeMs = 200.0;
    static constexpr double toggleFadeMs = 150.0;
    static constexpr int frameMs = 16;

private:
    /** One animated amount. */
    struct Fade
    {
        float shown = 1.0f;
        float from = 1.0f;
        float to = 1.0f;
        double start = 0.0;
        double duration = 0.0;

        float valueAt(double now) const;
        bool runningAt(double now) const;
        void jumpTo(float value);
    };

    void retarget(Fade& fade, float target, double duration);

    void timerCallback() override;
    void componentEnablementChanged(juce::Component& changed) override;
    void buttonClicked(juce::Button* clicked) override;
    void buttonStateChanged(juce::Button* changed) override;

    juce::Component& component;
    juce::Button* button;
    Fade enabledFade;
    Fade toggleFade;

    JUCE_DECLARE_NON_COPYABLE(AnimatedState)
};

} // namespace brisoll::vantrel::ui
