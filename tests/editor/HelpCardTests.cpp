/*
 * Checks the card that draws the help tips: its text colours, its fades, the change from one tip
 * to another, and hiding. Tips are pushed into the tooltip window directly, without a mouse, and
 * the window passes them on to the card. The card then advances only as the manual clock and its
 * tick() are stepped together, which makes the opacity at a given time predictable.
 */
#include "EditorHarness.h"

#include "editor/EditorColours.h"

#include <gtest/gtest.h>

namespace brisoll::vantrel::testing
{
namespace
{

/** Pixels of a snapshot close to a colour. */
int pixelsNear(const juce::Image& image, juce::Colour colour, juce::Rectangle<int> area)
{
    // A pixel counts when each channel is less than 24 away from the colour, so a red of 200
    // accepts 177 to 223. This leaves room for the blended edges of the letters.
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            if (std::abs(c.getRed() - colour.getRed()) < 24 &&
                std::abs(c.getGreen() - colour.getGreen()) < 24 &&
                std::abs(c.getBlue() - colour.getBlue()) < 24)
                ++count;
        }
    return count;
}

/** The editor with help on and tips shown as the tooltip window would show them on hover. */
class HelpCard : public ::testing::Test
{
protected:
    HelpCard() { impl.getHelpButton().setToggleState(true, juce::sendNotificationSync); }

    juce::String tipOf(const char* id) { return harness.control(id).getSlider()->getTooltip(); }

    // Showing a tip leaves the card's update pending. It is carried out here at once, so no
    // message loop is needed.
    void show(const char* id, juce::Point<int> at)
    {
        tooltip.displayTip(at, tipOf(id));
        tooltip.refreshIfPending();
    }

    /** Lets time pass in frames of the card's timer. */
    void advance(double ms)
    {
        // Steps of 16 ms with a shorter last one keep the total exact: 100 ms becomes six full
        // frames and one of 4 ms.
        for (double t = 0.0; t < ms; t += 16.0)
        {
            clock.now += std::min(16.0, ms - t);
            card.tick();
        }
    }

    ManualClock clock;
    EditorHarness harness;
    // Opened while the members are initialised, after the clock and the harness. The tooltip and
    // card below are taken from it, so the order of these members matters.
    VantrelEditor::Impl& impl = harness.open();
    HelpTooltip& tooltip = impl.getTooltip();
    HelpTooltip::Card& card = tooltip.getCard();
};

TEST_F(HelpCard, ShowsTheTipWithItsNameBoldInTheAccent)
{
    EXPECT_FALSE(card.isVisible()) << "hidden until the first tip";
    show("attack", {300, 300});
    EXPECT_EQ(tooltip.getAlpha(), 0.0f) << "the window itself is never seen";
    ASSERT_TRUE(card.isVisible());
    EXPECT_EQ(card.getBounds(), tooltip.getBounds());
    EXPECT_EQ(card.getAlpha(), 0.0f);
    EXPECT_EQ(card.fadeTarget(), 1.0f);

    advance(100.0);
    EXPECT_NEAR(card.getAlpha(), 0.5f, 0.01f) << "half-way on the smooth step";
    advance(120.0);
    EXPECT_EQ(card.getAlpha(), 1.0f);
    EXPECT_FALSE(card.isFading()) << "the timer stops with the fade";

    // "Attack:" leads the first line in the accent; the rest of the text is in the text colour.
    const auto& image = card.getImage();
    ASSERT_TRUE(image.isValid());
    // The box covers only the tip's name. Accent pixels there and none in the text colour, with
    // the reverse further down, show where the colour changes.
    const juce::Rectangle<int> firstWord(12, 12, 46, 18);
    EXPECT_GT(pixelsNear(image, editorColours::accent, firstWord), 20);
    EXPECT_EQ(pixelsNear(image, editorColours::text, firstWord), 0);
    EXPECT_GT(pixelsNear(image, editorColours::text, {12, 40, image.getWidth() - 24, 40}), 50);
    EXPECT_EQ(pixelsNear(image, editorColours::accent, {12, 40, image.getWidth() - 24, 40}), 0);
    EXPECT_TRUE(tipOf("attack").startsWith("Attack:"));
    EXPECT_TRUE(tipOf("attack").contains("Alt-drag"));
}

TEST_F(HelpCard, AnotherTipFadesOutBeforeTheNewOneFadesIn)
{
    show("attack", {300, 300});
    advance(220.0);
    // Copies of an image share their pixel data, so comparing the pointers tells whether the card
    // still holds the same picture. This copy also keeps the old data alive, so a new picture
    // cannot get the same address.
    const auto first = card.getImage();

    show("release", {500, 300});
    EXPECT_TRUE(card.hasPendingImage());
    EXPECT_EQ(card.fadeTarget(), 0.0f);
    advance(100.0);
    EXPECT_NEAR(card.getAlpha(), 0.5f, 0.01f);
    EXPECT_EQ(card.getImage().getPixelData(), first.getPixelData()) << "the old tip is still faded";

    // This brings the time to 210 ms, just past the end of the fade out. The new picture is in
    // place, but its own fade has barely begun, hence an opacity below 0.1.
    advance(110.0);
    EXPECT_FALSE(card.hasPendingImage());
    EXPECT_NE(card.getImage().getPixelData(), first.getPixelData()) << "swapped once faded out";
    EXPECT_EQ(card.getBounds(), tooltip.getBounds());
    EXPECT_LT(card.getAlpha(), 0.1f);
    EXPECT_EQ(card.fadeTarget(), 1.0f);
    advance(220.0);
    EXPECT_EQ(card.getAlpha(), 1.0f);
}

TEST_F(HelpCard, AnUnchangedTipDoesNotRestartTheFade)
{
    show("attack", {300, 300});
    advance(220.0);
    const auto image = card.getImage();

    tooltip.refreshCard();
    EXPECT_FALSE(card.isFading());
    EXPECT_EQ(card.getAlpha(), 1.0f);
    EXPECT_EQ(card.getImage().getPixelData(), image.getPixelData());

    // Back to the first knob while the card fades out towards another tip: it fades up again
    // from where it was, with the picture it already has.
    show("release", {500, 300});
    // A quarter of the way out, the opacity is about 1 - 0.156 = 0.844, which is where the way
    // back has to start.
    advance(50.0);
    const auto reached = card.getAlpha();
    show("attack", {300, 300});
    EXPECT_FALSE(card.hasPendingImage());
    EXPECT_EQ(card.fadeTarget(), 1.0f);
    EXPECT_EQ(card.getImage().getPixelData(), image.getPixelData());
    advance(16.0);
    // The smooth step starts flat, so the first frame may add too little to show. The check
    // therefore asks only that the opacity does not drop.
    EXPECT_GE(card.getAlpha(), reached);
}

TEST_F(HelpCard, HidingTheTipFadesTheCardOutAndHidesIt)
{
    show("attack", {300, 300});
    advance(220.0);
    // The tooltip window goes at once, but the card is a component of its own and stays visible
    // until its fade has ended.
    impl.getHelpButton().setToggleState(false, juce::sendNotificationSync);
    EXPECT_FALSE(tooltip.isVisible()) << "turning help off hides the tip at once";
    EXPECT_EQ(card.fadeTarget(), 0.0f);
    advance(220.0);
    EXPECT_FALSE(card.isVisible());
    EXPECT_FALSE(card.isFading());
}

} // namespace
} // namespace brisoll::vantrel::testing
