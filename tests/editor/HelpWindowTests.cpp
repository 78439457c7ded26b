// Runs in a real window on a display (under xvfb-run in ctest): the framework's tooltip
// window decides by itself, from the pointer, when a tip shows.

#include "EditorHarness.h"
#include "XErrorTolerance.h"
#include "tests/common/MessagePump.h"

#include "editor/EditorColours.h"

#include <gtest/gtest.h>

namespace brisoll::vantrel::testing
{
namespace
{

class HelpWindow : public ::testing::Test
{
protected:
    HelpWindow()
    {
        tolerateXErrors();
        harness.editor->addToDesktop(0);
        harness.editor->setTopLeftPosition(0, 0);
        harness.editor->setVisible(true);
        pumpFor(200.0);
        harness.editor->toFront(true);
        pumpFor(200.0);
    }

    void hover(const char* id)
    {
        auto& knob = *harness.control(id).getSlider();
        juce::Desktop::setMousePosition(knob.getScreenBounds().getCentre());
    }

    EditorHarness harness;
    HelpTooltip& tooltip = harness.open().getTooltip();
    HelpTooltip::Card& card = tooltip.getCard();
};

TEST_F(HelpWindow, TipsAppearOnlyWithHelpOnAndFadeBetweenKnobs)
{
    if (harness.editor->getPeer() == nullptr)
        GTEST_SKIP() << "no display";

    hover("attack");
    pumpFor(1000.0);
    EXPECT_FALSE(tooltip.isVisible()) << "help is off";
    EXPECT_FALSE(card.isVisible());

    harness.content().getHelpButton().setToggleState(true, juce::sendNotificationSync);
    hover("threshold");
    pumpFor(100.0);
    hover("attack");
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto settled = [this]
    { return card.isVisible() && card.getAlpha() == 1.0f && !card.isFading(); };
    pumpUntil(
        3000.0, [this] { return tooltip.isVisible(); }, [] {});
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - started, 650.0) << "not before the delay";
    ASSERT_TRUE(pumpUntil(2000.0, settled, [] {}));
    ASSERT_TRUE(tooltip.isVisible()) << "the tip shows after the hover delay";
    ASSERT_TRUE(card.isVisible());
    EXPECT_EQ(card.getAlpha(), 1.0f);
    EXPECT_FALSE(card.isFading());
    EXPECT_EQ(card.getBounds(), tooltip.getBounds());

    // Moving to another knob: the picture changes only once the old one has faded out.
    // The loop samples the card when it gets to: under load the last look before the swap can
    // come well before the fade's end, so the swap is judged by the time the rest of the fade
    // needed, against the time between that look and the first look at the new picture.
    const auto first = card.getImage().getPixelData();
    float alphaBeforeSwap = -1.0f;
    double fadeLeftMs = 0.0;
    double swapSeenAfterMs = 0.0;
    float lowest = 1.0f;
    float previous = card.getAlpha();
    double previousAt = juce::Time::getMillisecondCounterHiRes();
    hover("release");
    // A generous limit: a sanitizer build on a loaded machine runs the timers late; the wait
    // ends as soon as the new picture has settled.
    pumpUntil(
        10000.0, [&] { return alphaBeforeSwap >= 0.0f && settled(); },
        [&]
        {
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (alphaBeforeSwap < 0.0f && card.getImage().getPixelData() != first)
            {
                alphaBeforeSwap = previous;
                fadeLeftMs = static_cast<double>(previous) * HelpTooltip::Card::fadeMs;
                swapSeenAfterMs = now - previousAt;
            }
            previous = card.getAlpha();
            previousAt = now;
            lowest = std::min(lowest, previous);
        });
    ASSERT_GE(alphaBeforeSwap, 0.0f) << "the card shows the new tip";
    EXPECT_LE(fadeLeftMs, swapSeenAfterMs + 2.0 * HelpTooltip::Card::frameMs)
        << "the old picture faded out first (opacity " << alphaBeforeSwap << " at the last look)";
    EXPECT_EQ(lowest, 0.0f);
    EXPECT_EQ(card.getAlpha(), 1.0f);

    // Resting on the same knob keeps the card up without a new fade.
    bool faded = false;
    pumpFor(500.0, [&] { faded = faded || card.isFading() || card.getAlpha() < 1.0f; });
    EXPECT_FALSE(faded);

    harness.content().getHelpButton().setToggleState(false, juce::sendNotificationSync);
    pumpFor(400.0);
    EXPECT_FALSE(tooltip.isVisible());
    EXPECT_FALSE(card.isVisible()) << "faded out and hidden";
}

} // namespace
} // namespace brisoll::vantrel::testing
