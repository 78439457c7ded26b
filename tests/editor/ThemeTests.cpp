/*
 * Draws knobs, buttons, captions, menus and tooltips with Theme and its helpers, mostly into
 * off-screen images whose pixels are then measured, and asks Theme directly for widths, colours,
 * arc origins and tip bounds. Knob pictures come from a fixture that calls the theme's drawing
 * method itself and hands over the enabled amount as a slider property. Two helpers reduce an
 * image to the extent of its ink or to a count of accent pixels, which the tests compare within
 * small tolerances. The origin test opens a whole editor, because it needs the editor's own knobs.
 */
#include "EditorHarness.h"

#include "editor/AnimatedState.h"
#include "editor/EditorColours.h"
#include "editor/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace brisoll::vantrel::testing
{
namespace
{

// Radians clockwise from the top, as JUCE's rotary sliders take them: 1.25 pi is 225 degrees, at
// the lower left, and 2.75 pi is 495 degrees, at the lower right. The sweep is 270 degrees and its
// middle, 2 pi, points straight up; the bipolar checks below depend on that.
constexpr float startAngle = std::numbers::pi_v<float> * 1.25f;
constexpr float endAngle = std::numbers::pi_v<float> * 2.75f;

/** Columns and rows of an image holding any visible pixel. */
juce::Rectangle<int> inkOf(const juce::Image& image)
{
    // The bounds start inside out, so the first visible pixel sets all four. If no pixel passes,
    // right stays at -1 and the result is an empty rectangle.
    int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > 40)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // Both edges are inclusive, hence the + 1: ink in column 5 alone gives left = right = 5 and a
    // width of 1.
    return right < 0 ? juce::Rectangle<int>()
                     : juce::Rectangle<int>(left, top, right - left + 1, bottom - top + 1);
}

/** Pixels close to the accent colour: the value arc and its glow. */
int accentPixels(const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            // High blue alone would let white through; the limit on red rejects it, as white has
            // red 255. The alpha limit drops the faint outer part of a glow.
            if (c.getAlpha() > 100 && c.getBlue() > 200 && c.getRed() < 160)
                ++count;
        }
    return count;
}

// A rotary slider without a text box that is never shown: it only supplies the range, value and
// properties the theme reads while it draws.
class ThemeDrawing : public ::testing::Test
{
protected:
    ThemeDrawing()
    {
        slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        slider.setRotaryParameters(startAngle, endAngle, true);
        slider.setLookAndFeel(&theme);
    }
    // A look-and-feel must not be destroyed while a component still uses it. This body runs before
    // the members go, so the slider has let go of the theme by then.
    ~ThemeDrawing() override { slider.setLookAndFeel(nullptr); }

    // Draws the knob at value into a transparent 160 x 160 image. Set the slider's range first:
    // setValue limits the value to it, and the proportion given to the theme is worked out from
    // it. The enabled amount runs from 0 (disabled) to 1 and is passed as a property, so no
    // animation has to run.
    juce::Image knobAt(double value, double enabled)
    {
        slider.setValue(value, juce::dontSendNotification);
        slider.getProperties().set(ui::uiEnabledAmount(), enabled);
        juce::Image image(juce::Image::ARGB, 160, 160, true);
        juce::Graphics g(image);
        theme.drawRotarySlider(g, 0, 0, 160, 160,
                               static_cast<float>(slider.valueToProportionOfLength(value)),
                               startAngle, endAngle, slider);
        return image;
    }

    Theme theme;
    juce::Slider slider;
};

TEST_F(ThemeDrawing, KnobFadesTrackAndBodyWithTheEnabledAmount)
{
    // Value 0 is the lower end of this range, so no value arc covers the track at the top where
    // the alpha is sampled.
    slider.setRange(0.0, 10.0);
    // 160 px: scale 1.5, dial radius 71 about (80, 80); the track's top is at y 11.3, the body
    // (shadow under it) covers the centre.
    const auto alphaAt = [](const juce::Image& image, int x, int y)
    { return static_cast<int>(image.getPixelAt(x, y).getAlpha()); };

    const auto disabled = knobAt(0.0, 0.0);
    EXPECT_NEAR(alphaAt(disabled, 80, 11), std::round(0.34 * 255), 2) << "track of a disabled knob";
    // One layer over another has alpha top + under x (1 - top). The body is at 0.35 and its shadow
    // at 0.34 x 0.35 = 0.119, so the centre comes to 0.35 + 0.119 x 0.65 = 0.427, or 109 of 255.
    const auto body = 0.35 + 0.34 * 0.35 * (1.0 - 0.35);
    EXPECT_NEAR(alphaAt(disabled, 80, 80), std::round(body * 255), 2)
        << "body at 0.35 over its shadow";

    const auto enabled = knobAt(0.0, 1.0);
    EXPECT_NEAR(alphaAt(enabled, 80, 11), std::round(0.72 * 255), 2);
    EXPECT_EQ(alphaAt(enabled, 80, 80), 255) << "the body of an enabled knob is opaque";
}

TEST_F(ThemeDrawing, KnobAtItsOriginDrawsNoValueArc)
{
    slider.setRange(0.0, 10.0);
    EXPECT_EQ(accentPixels(knobAt(0.0, 1.0)), 0);
    // 0.05 of 10 is 0.5 % of the travel, an arc of only 1.35 degrees, and it must still be
    // visible.
    EXPECT_GT(accentPixels(knobAt(0.05, 1.0)), 0) << "a small value shows its arc";

    // With this range zero is half of the travel, so the arc starts at the top centre instead of
    // the lower left.
    slider.setRange(-100.0, 100.0);
    EXPECT_EQ(accentPixels(knobAt(0.0, 1.0)), 0) << "a bipolar knob at zero";
    const auto right = knobAt(20.0, 1.0);
    EXPECT_GT(accentPixels(right), 0);
    // +20 % fills from the top centre to the right only.
    EXPECT_EQ(accentPixels(right.getClippedImage({0, 0, 76, 160})), 0);
}

TEST(ThemeOrigins, BipolarKnobsFillFromZeroAndTheUpperEdgesFromTheRight)
{
    // The origin is asked of the knobs the editor built, so this covers their ranges and set-up
    // together with the theme's calculation.
    EditorHarness harness;
    harness.open();
    const auto span = endAngle - startAngle;
    // Expected origins as angles. A centred zero lies at 225 + 135 = 360 degrees, the top. For
    // margin zero lies 12/36 along the travel, at 225 + 90 = 315 degrees. The two upper-edge knobs
    // start from the right end, so their arc shows what is cut off above.
    const struct
    {
        const char* id;
        float origin;
    } table[] = {
        {"threshold", startAngle},
        {"attack", startAngle},
        {"window_lo", startAngle},
        {"window_hi", endAngle},
        {"sc_lpf", endAngle},
        {"stereo_balance", startAngle + 0.5f * span},
        {"time_tilt", startAngle + 0.5f * span},
        {"output", startAngle + 0.5f * span},
        {"margin", startAngle + span * 12.0f / 36.0f},
    };
    for (const auto& row : table)
        EXPECT_NEAR(
            Theme::valueArcOrigin(*harness.control(row.id).getSlider(), startAngle, endAngle),
            row.origin, 1.0e-4)
            << row.id;
}

// Measures the caption's ink by drawing it with the same 14 px font, and expects the button's
// width to be that ink plus 37 px. The advance of a text includes the side bearings of its glyphs
// and would give a different width.
TEST(ThemeButtons, WidthIsTheTextInkPlusTheIndicatorRoom)
{
    Theme theme;
    for (const auto* text : {"Bypass", "Diff", "Mask", "HD", "A much longer caption"})
    {
        juce::TextButton button(text);
        const auto width = theme.getTextButtonWidthToFitText(button, 34);

        // Wide enough for the longest caption from x 20 on; ink cut off at the image's edge would
        // be measured too short.
        juce::Image image(juce::Image::ARGB, 400, 40, true);
        {
            juce::Graphics g(image);
            g.setColour(juce::Colours::white);
            g.setFont(juce::Font(14.0f));
            g.drawSingleLineText(text, 20, 26);
        }
        const auto ink = inkOf(image);
        // Two pixels of tolerance, since inkOf counts whole columns and skips faint edge pixels.
        EXPECT_NEAR(width - 37, ink.getWidth(), 2) << text << ": the ink, not the advance, counts";
    }
    juce::TextButton empty;
    // No caption means no ink: exactly the fixed 37 px remain.
    EXPECT_EQ(theme.getTextButtonWidthToFitText(empty, 34), 37);
}

TEST(ThemeText, InkSitsAtTheLeftEdgeAndCentredOrIsSqueezedToFit)
{
    // Must outlive the drawing below, so it is declared before the loop and kept for the whole
    // test.
    const BuiltInTypeface typeface; // as in the editor, whatever fonts the system has
    // "Stereo" has a capital and no descender, "gyp" has descenders and no capital: centring by
    // font metrics would place their ink at different heights, while both must be centred on y 25.
    // The last caption is too wide for its 80 px and must end by x 110.
    const struct
    {
        const char* text;
        juce::Rectangle<float> area;
    } table[] = {
        {"Stereo", {30.0f, 10.0f, 200.0f, 30.0f}},
        {"gyp", {30.0f, 10.0f, 200.0f, 30.0f}},
        {"A caption much wider than its box", {30.0f, 10.0f, 80.0f, 30.0f}},
    };
    for (const auto& row : table)
    {
        juce::Image image(juce::Image::ARGB, 300, 60, true);
        {
            juce::Graphics g(image);
            drawOpticallyCentredText(g, row.text, juce::Font(14.0f), juce::Colours::white,
                                     row.area);
        }
        const auto ink = inkOf(image).toFloat();
        EXPECT_NEAR(ink.getX(), row.area.getX(), 1.5) << row.text;
        EXPECT_NEAR(ink.getCentreY(), row.area.getCentreY(), 1.5) << row.text;
        EXPECT_LE(ink.getRight(), row.area.getRight() + 1.5f) << row.text;
    }

    juce::Image untouched(juce::Image::ARGB, 20, 20, true);
    juce::Graphics g(untouched);
    // The area has height but no width, so squeezing the text to fit would leave nothing to draw.
    drawOpticallyCentredText(g, "x", juce::Font(14.0f), juce::Colours::white,
                             {0.0f, 0.0f, 0.0f, 20.0f});
    EXPECT_TRUE(inkOf(untouched).isEmpty()) << "an area without width draws nothing";
}

TEST(ThemeColours, ScaledAlphaRoundsAndLimits)
{
    const auto half = juce::Colour(0x80FFFFFFu);
    EXPECT_EQ(Theme::scaledAlpha(editorColours::border, 0.0f).getAlpha(), 0);
    EXPECT_EQ(Theme::scaledAlpha(editorColours::border, 1.0f).getAlpha(), 255);
    // 0x80 is 128, and half of it is 64. A factor of 3 would give 384, which has to stop at 255
    // instead of wrapping round.
    EXPECT_EQ(Theme::scaledAlpha(half, 0.5f).getAlpha(), 64);
    EXPECT_EQ(Theme::scaledAlpha(half, 3.0f).getAlpha(), 255);
    // Scaling may touch the alpha only; the mask compares red, green and blue.
    EXPECT_EQ(Theme::scaledAlpha(editorColours::accent, 0.4f).getARGB() & 0xFFFFFFu,
              editorColours::accent.getARGB() & 0xFFFFFFu);

    Theme theme;
    EXPECT_EQ(theme.findColour(juce::Slider::trackColourId), juce::Colour(0x4C64D8FFu));
    // Alpha 0xFE is just short of opaque. JUCE makes a menu window opaque when this colour is
    // fully opaque, so 0xFF here would cost the see-through corners on displays that support them.
    EXPECT_EQ(theme.findColour(juce::PopupMenu::backgroundColourId), juce::Colour(0xFE14272Bu));
    EXPECT_EQ(theme.findColour(juce::TextEditor::highlightColourId), juce::Colour(0x5964D8FFu));
}

TEST(ThemeTooltip, StaysInsideTheWindowAndAwayFromThePointer)
{
    Theme theme;
    const juce::Rectangle<int> window(0, 0, 1120, 988);
    const auto tip = juce::String("Attack: how fast a band's cut grows when the key comes in.");
    const auto layout = Theme::tooltipLayout(tip, 380.0f);
    // Rounded up to whole pixels, as the expected bounds below are built from these sizes.
    const auto tw = static_cast<int>(std::ceil(layout.getWidth()));
    const auto th = static_cast<int>(std::ceil(layout.getHeight()));

    const auto nearTopLeft = theme.getTooltipBounds(tip, {5, 5}, window);
    // The tip sits 20 px right of the pointer and 16 px below it, with 12 px of padding on either
    // side of the text: 5 + 20 = 25, 5 + 16 = 21, and 24 added to both sizes.
    EXPECT_EQ(nearTopLeft, juce::Rectangle<int>(25, 21, tw + 24, th + 24));

    const auto nearBottomRight = theme.getTooltipBounds(tip, {1110, 980}, window);
    EXPECT_LT(nearBottomRight.getRight(), 1110) << "left of the pointer";
    EXPECT_LT(nearBottomRight.getBottom(), 980) << "above the pointer";
    // With no room right or below, the tip flips to the other side and ends 12 px before the
    // pointer: 12 of gap and 24 of padding make the 36.
    EXPECT_EQ(nearBottomRight.getPosition(), juce::Point<int>(1110 - tw - 36, 980 - th - 36));

    const auto atTheEdge = theme.getTooltipBounds(tip, {1119, 500}, {0, 0, 1120, 988});
    EXPECT_LE(atTheEdge.getRight(), 1112);
    // Text may be up to 380 px wide, so the tip up to 404: in a window of 500 with the pointer at
    // 400 it may fit on neither side. Then the 8 px margin to the window's edges decides.
    const auto farRight = theme.getTooltipBounds(tip, {400, 500}, {0, 0, 500, 988});
    EXPECT_LE(farRight.getRight(), 492);
    EXPECT_GE(farRight.getX(), 8);

    const auto tiny = theme.getTooltipBounds(tip, {10, 10}, {0, 0, 30, 30});
    // When the margins cannot all be kept, the left and top ones win, so the beginning of the text
    // stays visible.
    EXPECT_EQ(tiny.getPosition(), juce::Point<int>(8, 8))
        << "a window too small still gets a corner";
}

TEST(ThemeTooltip, WordsUpToTheFirstColonAreBoldInTheAccent)
{
    // The second colon checks that only the first one ends the bold part.
    const auto layout = Theme::tooltipLayout("Attack: how fast: a cut grows.", 380.0f);
    ASSERT_GE(layout.getNumLines(), 1);
    const auto& line = layout.getLine(0);
    ASSERT_GE(line.runs.size(), 2);
    const auto* first = line.runs[0];
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->stringRange.getStart(), 0);
    // The end of a range is exclusive: characters 0 to 6 are the six letters and the colon.
    EXPECT_EQ(first->stringRange.getEnd(), 7) << "\"Attack:\"";
    EXPECT_TRUE(first->font.isBold());
    EXPECT_EQ(first->colour, editorColours::accent);
    for (int r = 1; r < line.runs.size(); ++r)
    {
        EXPECT_FALSE(line.runs[r]->font.isBold());
        EXPECT_EQ(line.runs[r]->colour, editorColours::text);
    }

    const auto plain = Theme::tooltipLayout("No colon here", 380.0f);
    ASSERT_GE(plain.getNumLines(), 1);
    EXPECT_FALSE(plain.getLine(0).runs[0]->font.isBold());
}

TEST(ThemeMenus, InactiveItemsAreDimmedAndNeverHighlighted)
{
    Theme theme;
    // Draws one item with the highlight asked for in both states, so that a missing highlight is
    // the theme's decision and not the caller's.
    const auto render = [&theme](bool active)
    {
        juce::PopupMenu::Item item("Saved routing");
        item.setEnabled(active);
        juce::Image image(juce::Image::ARGB, 200, 30, true);
        juce::Graphics g(image);
        theme.drawPopupMenuItemWithOptions(g, {0, 0, 200, 30}, true, item,
                                           juce::PopupMenu::Options());
        return image;
    };
    // The highest alpha in the text's columns. Glyph edges are blended and vary, but the core of a
    // stroke reaches the text's full alpha. The highlight does not disturb this, at about 31 of
    // 255.
    const auto strongestText = [](const juce::Image& image)
    {
        int alpha = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 32; x < 184; ++x)
                alpha = std::max(alpha, static_cast<int>(image.getPixelAt(x, y).getAlpha()));
        return alpha;
    };

    const auto active = render(true);
    // x 10 lies left of the columns searched for text, so this pixel shows the highlight alone.
    EXPECT_NEAR(active.getPixelAt(10, 15).getAlpha(), 0x1F, 1) << "highlight behind an active item";
    EXPECT_GT(strongestText(active), 240);

    const auto inactive = render(false);
    EXPECT_EQ(inactive.getPixelAt(10, 15).getAlpha(), 0) << "no highlight";
    EXPECT_NEAR(strongestText(inactive), 0.4 * 255, 6) << "text at 0.4 of its alpha";
}

TEST(ThemeMenus, AnOpaqueMenuWindowShowsTheBackgroundOutsideItsRoundedCorners)
{
    // Without a compositor the framework makes menu windows opaque and paints them white before
    // the look-and-feel draws; whatever the rounded shape leaves is what the user sees.
    if (juce::Desktop::canUseSemiTransparentWindows())
        GTEST_SKIP() << "menu windows are see-through here";
    Theme theme;
    constexpr int w = 180, h = 96;
    // An RGB image has no alpha: its pixels read back as opaque and compare directly with the
    // opaque theme colours. The white fill plays the part of the framework's own painting.
    juce::Image image(juce::Image::RGB, w, h, false);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        theme.drawPopupMenuBackgroundWithOptions(g, w, h, juce::PopupMenu::Options());
    }
    const auto background = editorColours::background.getARGB();
    // The points one pixel in from two corners also lie outside the rounded shape, so a fill of
    // just the outermost pixels would not pass.
    for (const auto& corner :
         {juce::Point<int>(0, 0), juce::Point<int>(w - 1, 0), juce::Point<int>(0, h - 1),
          juce::Point<int>(w - 1, h - 1), juce::Point<int>(1, 1), juce::Point<int>(w - 2, h - 2)})
        EXPECT_EQ(image.getPixelAt(corner.x, corner.y).getARGB(), background) << corner.toString();
    EXPECT_EQ(image.getPixelAt(w / 2, h / 2).getARGB(), editorColours::surface.getARGB())
        << "the menu itself";
    EXPECT_EQ(image.getPixelAt(w / 2, 0).getARGB(), editorColours::border.getARGB())
        << "its outline";
}

} // namespace
} // namespace brisoll::vantrel::testing
