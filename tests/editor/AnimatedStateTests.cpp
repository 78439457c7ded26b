/*
 * Checks how the enabled and toggle amounts glide between 0 and 1 when a component is enabled,
 * disabled or toggled. A clock stepped by hand and direct calls of tick() stand in for the running
 * timer, so each sample falls at an exact time. One fixture watches bare components, a plain test
 * feeds odd property values to the functions that read the amounts, and a last fixture repeats the
 * fades in a whole editor. Where a fade is timed, the clock is set before the change, because the
 * fade counts from that moment.
 */
#include "EditorHarness.h"

#include "editor/AnimatedState.h"

#include <gtest/gtest.h>

namespace brisoll::vantrel::testing
{
namespace
{

double smoothStep(double p)
{
    return p * p * (3.0 - 2.0 * p);
}

/** A control-like parent with a toggle button inside, watched by one state. */
class Fades : public ::testing::Test
{
protected:
    Fades()
    {
        parent.addAndMakeVisible(child);
        parent.addAndMakeVisible(button);
        button.setClickingTogglesState(true);
        state = std::make_unique<ui::AnimatedState>(parent, &button);
    }

    float enabled() { return ui::enabledAmount(parent); }
    float toggled() { return ui::toggleAmount(button); }
    // Moves the clock first and then ticks, since the tick reads the new time. No message loop has
    // to run.
    void at(double ms)
    {
        clock.now = ms;
        state->tick();
    }

    ManualClock clock;
    juce::Component parent;
    juce::Component child;
    juce::TextButton button;
    // Declared last so that it is destroyed first, while the clock and the components it was given
    // still exist.
    std::unique_ptr<ui::AnimatedState> state;
};

TEST_F(Fades, EnablementGlidesOver200MillisecondsWithASmoothStep)
{
    EXPECT_FLOAT_EQ(enabled(), 1.0f);
    EXPECT_FALSE(state->isAnimating());

    clock.now = 1000.0;
    parent.setEnabled(false);
    EXPECT_TRUE(state->isAnimating());
    // At 50 ms the fade is a quarter through and the amount is 1 - 0.15625 = 0.84375. The sample
    // at 199 ms shows that the fade does not end early.
    for (const auto t : {0.0, 25.0, 50.0, 100.0, 150.0, 199.0})
    {
        at(1000.0 + t);
        EXPECT_NEAR(enabled(), 1.0 - smoothStep(t / 200.0), 1e-6) << t;
        EXPECT_FLOAT_EQ(ui::enabledAmount(child), enabled()) << "children inherit the amount";
        EXPECT_TRUE(state->isAnimating());
    }
    at(1200.0);
    EXPECT_FLOAT_EQ(enabled(), 0.0f);
    EXPECT_FALSE(state->isAnimating()) << "the timer runs only while a fade runs";
}

TEST_F(Fades, ToggleGlidesOver150Milliseconds)
{
    clock.now = 500.0;
    button.setToggleState(true, juce::sendNotificationSync);
    at(575.0);
    EXPECT_NEAR(toggled(), 0.5, 1e-6);
    at(650.0);
    EXPECT_FLOAT_EQ(toggled(), 1.0f);
    EXPECT_FALSE(state->isAnimating());
    EXPECT_FLOAT_EQ(enabled(), 1.0f) << "the other amount stays put";
}

TEST_F(Fades, AReversalGlidesBackFromTheValueReached)
{
    clock.now = 1000.0;
    parent.setEnabled(false);
    at(1100.0);
    ASSERT_NEAR(enabled(), 0.5, 1e-6);

    // The clock still reads 1100, so the way back starts at 0.5 and gets a full 200 ms of its own.
    // Half-way, at 1200, it has covered half of the remaining 0.5 and reads 0.75.
    parent.setEnabled(true);
    at(1100.0);
    EXPECT_NEAR(enabled(), 0.5, 1e-6) << "no jump at the reversal";
    at(1200.0);
    EXPECT_NEAR(enabled(), 0.5 + 0.5 * smoothStep(0.5), 1e-6);
    at(1300.0);
    EXPECT_FLOAT_EQ(enabled(), 1.0f);

    // Clicking a toggle twice quickly reverses the same way.
    clock.now = 2000.0;
    button.setToggleState(true, juce::sendNotificationSync);
    at(2075.0);
    button.setToggleState(false, juce::sendNotificationSync);
    // The fade back began at 2075 from 0.5, so after 75 of its 150 ms the amount is 0.25.
    at(2150.0);
    EXPECT_NEAR(toggled(), 0.5 - 0.5 * smoothStep(0.5), 1e-6);
}

TEST_F(Fades, ResetJumpsWithoutAFade)
{
    clock.now = 1000.0;
    parent.setEnabled(false);
    button.setToggleState(true, juce::sendNotificationSync);
    state->reset();
    EXPECT_FALSE(state->isAnimating());
    EXPECT_FLOAT_EQ(enabled(), 0.0f);
    EXPECT_FLOAT_EQ(toggled(), 1.0f);
}

TEST(AnimatedAmounts, ReadThePlainStateWithoutAUsableProperty)
{
    juce::Component outer;
    juce::Component inner;
    outer.addAndMakeVisible(inner);
    juce::TextButton button;
    EXPECT_FLOAT_EQ(ui::enabledAmount(inner), 1.0f);
    outer.setEnabled(false);
    EXPECT_FLOAT_EQ(ui::enabledAmount(inner), 0.0f);
    EXPECT_FLOAT_EQ(ui::toggleAmount(button), 0.0f);
    button.setToggleState(true, juce::dontSendNotification);
    EXPECT_FLOAT_EQ(ui::toggleAmount(button), 1.0f);

    // Numbers are limited to 0..1 and NaN counts as 0. A string or an empty value falls back to
    // the plain state, which by now is disabled for the components and on for the button.
    const struct
    {
        juce::var value;
        float amount;
    } cases[] = {{0.25, 0.25f}, {7.0, 1.0f},    {-3.0, 0.0f},       {std::nan(""), 0.0f},
                 {1, 1.0f},     {"half", 0.0f}, {juce::var(), 0.0f}};
    for (const auto& [value, amount] : cases)
    {
        SCOPED_TRACE(value.toString());
        // Set on the outer component but read through the inner one, so the lookup has to climb to
        // the parent.
        outer.getProperties().set(ui::uiEnabledAmount(), value);
        EXPECT_FLOAT_EQ(ui::enabledAmount(inner), amount);
        button.getProperties().set(ui::uiToggleAmount(), value);
        EXPECT_FLOAT_EQ(ui::toggleAmount(button),
                        value.isString() || value.isVoid() ? 1.0f : amount)
            << "a value that is no number reads the toggle state";
    }
}

class EditorFades : public ::testing::Test
{
protected:
    // Declared before the harness, so the editor is opened and destroyed while this clock is
    // installed.
    ManualClock clock;
    EditorHarness harness;
};

TEST_F(EditorFades, NothingAnimatesWhenTheEditorOpens)
{
    harness.set("mask", 1.0f);
    harness.set("bypass", 1.0f);
    auto& impl = harness.open();
    for (const auto& [id, control] : impl.allControls())
    {
        SCOPED_TRACE(id);
        EXPECT_FALSE(control->getAnimatedState().isAnimating());
        EXPECT_FLOAT_EQ(ui::enabledAmount(*control), control->isEnabled() ? 1.0f : 0.0f);
    }
    EXPECT_FLOAT_EQ(ui::enabledAmount(harness.control("attack")), 0.0f);
    EXPECT_FLOAT_EQ(ui::toggleAmount(*harness.control("bypass").getButton()), 1.0f);
    EXPECT_FLOAT_EQ(ui::toggleAmount(impl.getHelpButton()), 0.0f);
}

TEST_F(EditorFades, MaskDimsItsControlsAndGlidesBackWhenTurnedOffHalfWay)
{
    harness.open();
    auto& attack = harness.control("attack");
    auto& knob = *attack.getSlider();
    auto& mask = harness.control("mask");

    clock.now = 5000.0;
    harness.set("mask", 1.0f);
    clock.now = 5100.0;
    // Each control has its own state, so each one is ticked by itself. At 100 ms the knob is
    // half-way through its 200 ms, while the switch is two thirds through its 150 ms, at about
    // 0.741.
    attack.getAnimatedState().tick();
    mask.getAnimatedState().tick();
    EXPECT_NEAR(ui::enabledAmount(knob), 0.5, 1e-6) << "the knob inside reads its control's fade";
    EXPECT_NEAR(ui::toggleAmount(*mask.getButton()), smoothStep(100.0 / 150.0), 1e-6)
        << "the switch lights over 150 ms";
    EXPECT_FALSE(harness.control("range").getAnimatedState().isAnimating());

    harness.set("mask", 0.0f);
    clock.now = 5200.0;
    attack.getAnimatedState().tick();
    EXPECT_NEAR(ui::enabledAmount(knob), 0.75, 1e-6);
    clock.now = 5300.0;
    attack.getAnimatedState().tick();
    EXPECT_FLOAT_EQ(ui::enabledAmount(knob), 1.0f);
    EXPECT_FALSE(attack.getAnimatedState().isAnimating());
}

} // namespace
} // namespace brisoll::vantrel::testing
