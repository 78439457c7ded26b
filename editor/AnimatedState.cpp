/*
 * Turns abrupt enabled and toggle changes into short eased fades that drawing code can read back.
 * Listener callbacks hand a new target to retarget, which starts the timer. Each tick works out
 * both amounts from the clock, writes them as component properties, repaints, and stops the timer
 * once neither fade is running. The free functions read those properties and fall back to the
 * plain state when none is set. Both fades share the one timer, and reset skips past any fade.
 */
#include "editor/AnimatedState.h"

#include "editor/MillisecondClock.h"

#include <cmath>

namespace brisoll::vantrel::ui
{

namespace
{

float clampAmount(double value)
{
    if (!(value > 0.0)) // also catches not-a-number
        return 0.0f;
    return value >= 1.0 ? 1.0f : static_cast<float>(value);
}

bool isNumeric(const juce::var& v)
{
    return v.isDouble() || v.isInt() || v.isInt64() || v.isBool();
}

// Flat at both ends, so a fade starts and stops gently: p = 0.25 gives 0.0625 * 2.5 = 0.156, p =
// 0.5 gives 0.5. Expects p already limited to 0..1.
double smoothStep(double p)
{
    return p * p * (3.0 - 2.0 * p);
}

} // namespace

const juce::Identifier& uiEnabledAmount()
{
    static const juce::Identifier id{"uiEnabledAmount"};
    return id;
}

const juce::Identifier& uiToggleAmount()
{
    static const juce::Identifier id{"uiToggleAmount"};
    return id;
}

float enabledAmount(const juce::Component& c)
{
    // The walk starts at c itself, so children follow a faded parent without a property of their
    // own. A non-numeric value ends the search and c's own state is used.
    for (const auto* on = &c; on != nullptr; on = on->getParentComponent())
    {
        const auto& properties = on->getProperties();
        if (properties.contains(uiEnabledAmount()))
        {
            const auto& value = properties[uiEnabledAmount()];
            if (!isNumeric(value))
                return c.isEnabled() ? 1.0f : 0.0f;
            return clampAmount(static_cast<double>(value));
        }
    }
    return c.isEnabled() ? 1.0f : 0.0f;
}

float toggleAmount(const juce::Button& b)
{
    const auto& properties = b.getProperties();
    if (properties.contains(uiToggleAmount()))
    {
        const auto& value = properties[uiToggleAmount()];
        if (isNumeric(value))
            return clampAmount(static_cast<double>(value));
    }
    return b.getToggleState() ? 1.0f : 0.0f;
}

float AnimatedState::Fade::valueAt(double now) const
{
    if (from == to || !(duration > 0.0))
        return to;
    if (!std::isfinite(now) || !(now > start))
        return from;
    const auto p = juce::jlimit(0.0, 1.0, (now - start) / duration);
    return clampAmount(static_cast<double>(from) + static_cast<double>(to - from) * smoothStep(p));
}

bool AnimatedState::Fade::runningAt(double now) const
{
    return from != to && std::isfinite(now) && duration > 0.0 && now < start + duration;
}

void AnimatedState::Fade::jumpTo(float value)
{
    shown = from = to = value;
    start = 0.0;
    duration = 0.0;
}

AnimatedState::AnimatedState(juce::Component& watched, juce::Button* watchedButton)
    : component(watched)
    , button(watchedButton)
{
    component.addComponentListener(this);
    if (button != nullptr)
        button->addListener(this);
    reset();
}

AnimatedState::~AnimatedState()
{
    // The component and button are held without ownership and must still exist here, as both are
    // called to drop the listeners.
    stopTimer();
    if (button != nullptr)
        button->removeListener(this);
    component.removeComponentListener(this);
}

void AnimatedState::reset()
{
    enabledFade.jumpTo(component.isEnabled() ? 1.0f : 0.0f);
    component.getProperties().set(uiEnabledAmount(), static_cast<double>(enabledFade.shown));
    if (button != nullptr)
    {
        toggleFade.jumpTo(button->getToggleState() ? 1.0f : 0.0f);
        button->getProperties().set(uiToggleAmount(), static_cast<double>(toggleFade.shown));
    }
    stopTimer();
    component.repaint();
    if (button != nullptr)
        button->repaint();
}

// The new fade begins at the value reached so far, so a reversal in mid-fade does not jump. It
// still takes the full duration, however short the remaining way.
void AnimatedState::retarget(Fade& fade, float target, double duration)
{
    // Hover and press also arrive through buttonStateChanged; without this test each would restart
    // a running fade.
    if (target == fade.to)
        return;
    const auto now = nowMs();
    const auto value = fade.valueAt(std::isfinite(now) ? now : 0.0);
    fade.shown = fade.from = value;
    fade.to = target;
    fade.start = now;
    fade.duration = duration;
    startTimer(frameMs);
}

void AnimatedState::tick()
{
    const auto now = nowMs();
    enabledFade.shown = enabledFade.valueAt(now);
    component.getProperties().set(uiEnabledAmount(), static_cast<double>(enabledFade.shown));
    component.repaint();

    // Checked after publishing, so the tick that ends a fade writes its end value before the timer
    // stops.
    auto running = enabledFade.runningAt(now);
    if (button != nullptr)
    {
        toggleFade.shown = toggleFade.valueAt(now);
        button->getProperties().set(uiToggleAmount(), static_cast<double>(toggleFade.shown));
        button->repaint();
        running = running || toggleFade.runningAt(now);
    }
    if (!running)
        stopTimer();
}

void AnimatedState::timerCallback()
{
    tick();
}

void AnimatedState::componentEnablementChanged(juce::Component&)
{
    retarget(enabledFade, component.isEnabled() ? 1.0f : 0.0f, enabledFadeMs);
}

void AnimatedState::buttonClicked(juce::Button* clicked)
{
    if (clicked == button)
        retarget(toggleFade, button->getToggleState() ? 1.0f : 0.0f, toggleFadeMs);
}

void AnimatedState::buttonStateChanged(juce::Button* changed)
{
    buttonClicked(changed);
}

} // namespace brisoll::vantrel::ui
