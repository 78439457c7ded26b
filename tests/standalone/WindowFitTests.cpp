/*
 * Checks the placing arithmetic of WindowFit with plain numbers, so no display is needed. A
 * WindowFit is built from a screen area and the furniture; it yields an editor size, and from that
 * size the bounds of the whole window. One test compares these with a table of expected results,
 * the other covers areas too small for the smallest editor, where the bounds must be multiplied by
 * the scale to get screen pixels.
 */
#include "standalone/WindowFit.h"

#include <gtest/gtest.h>

#include <optional>

// Where the Standalone window goes, for screens and remembered settings that no test display
// has: large and portrait screens, panels, a second screen's coordinates.

namespace brisoll::vantrel::testing
{
namespace
{

// What the framework's window adds around the editor: frame, title bar and the bar that says
// the input is muted.
const juce::BorderSize<int> furniture(26 + 30 + 4, 4, 4, 4);

struct Placing
{
    const char* name;
    juce::Rectangle<int> area;
    // Empty when nothing is remembered; the largest editor that fits is then expected.
    std::optional<WindowFit::Size> rememberedSize;
    // Empty when nothing is remembered; the window is then expected in the middle of the area.
    std::optional<juce::Point<int>> rememberedTopLeft;
    WindowFit::Size editor;
    // Furniture included, so 8 wider and 64 higher than the editor, in the coordinates of the
    // area.
    juce::Rectangle<int> window;
};

TEST(WindowFit, PlacesTheLargestEditorThatFitsOrTheRememberedOne)
{
    const juce::Rectangle<int> fullHd(0, 0, 1920, 1080);
    const juce::Rectangle<int> panels(0, 40, 1920, 1010);
    // Full HD leaves 1080 - 64 = 1016 for the editor's height, which gives a width of 1152 at its
    // ratio; the window is 1160 wide and starts at (1920 - 1160) / 2 = 380. Past the bottom right,
    // a window of 1008 x 946 is pushed back to 1920 - 1008 = 912 and 1080 - 946 = 134.
    const Placing cases[] = {
        {"full HD: as tall as the screen, centred",
         fullHd,
         {},
         {},
         {1152, 1016},
         {380, 0, 1160, 1080}},
        {"large screen: the editor's maximum",
         {0, 0, 2560, 1440},
         {},
         {},
         {1560, 1376},
         {496, 0, 1568, 1440}},
        {"portrait: as wide as the screen",
         {0, 0, 1000, 1400},
         {},
         {},
         {992, 875},
         {0, 231, 1000, 939}},
        {"panels: between them", panels, {}, {}, {1072, 946}, {420, 40, 1080, 1010}},
        {"a second screen, right of the first",
         {1920, 0, 1920, 1080},
         {},
         {},
         {1152, 1016},
         {2300, 0, 1160, 1080}},
        {"remembered size and place kept",
         fullHd,
         {{1000, 882}},
         {{100, 50}},
         {1000, 882},
         {100, 50, 1008, 946}},
        {"remembered size too large",
         fullHd,
         {{1560, 1376}},
         {{100, 0}},
         {1152, 1016},
         {100, 0, 1160, 1080}},
        {"remembered size not the editor's ratio",
         fullHd,
         {{1200, 300}},
         {},
         {1152, 1016},
         {380, 0, 1160, 1080}},
        {"remembered size below the minimum",
         fullHd,
         {{600, 529}},
         {},
         {1152, 1016},
         {380, 0, 1160, 1080}},
        {"remembered place past the bottom right",
         fullHd,
         {{1000, 882}},
         {{5000, 4000}},
         {1000, 882},
         {912, 134, 1008, 946}},
        {"remembered place past the top left, under a panel",
         panels,
         {{1000, 882}},
         {{-300, 10}},
         {1000, 882},
         {0, 40, 1008, 946}},
    };
    for (const auto& placing : cases)
    {
        SCOPED_TRACE(placing.name);
        const WindowFit fit(placing.area, furniture);
        const auto editor = fit.editorSize(placing.rememberedSize);
        EXPECT_EQ(editor.width, placing.editor.width);
        EXPECT_EQ(editor.height, placing.editor.height);
        EXPECT_EQ(fit.windowBounds(editor, placing.rememberedTopLeft), placing.window);
    }
}

TEST(WindowFit, DrawsSmallerOnlyWhereTheEditorsMinimumDoesNotFit)
{
    // Laptop screens, one with a panel, a portrait one; windows left anywhere on them.
    const juce::Rectangle<int> areas[] = {
        {0, 0, 1366, 768}, {0, 27, 1366, 741}, {0, 0, 800, 1200}, {1920, 0, 1024, 600}};
    // No place, and one far beyond either corner, so that centring and both directions of pushing
    // back are covered.
    const std::optional<juce::Point<int>> leftAt[] = {std::nullopt, juce::Point<int>(-5000, -5000),
                                                      juce::Point<int>(5000, 5000)};
    for (const auto& area : areas)
    {
        SCOPED_TRACE(area.toString());
        const WindowFit fit(area, furniture);
        const auto scale = fit.scale();
        ASSERT_LT(scale, 1.0f);
        // Even a remembered maximum must come out as the minimum here, since the scale does the
        // rest of the shrinking.
        const auto editor = fit.editorSize(WindowFit::Size{1560, 1376});
        EXPECT_EQ(editor, (WindowFit::Size{900, 794}));
        for (const auto& topLeft : leftAt)
        {
            // On the screen as its pixels are rounded, and filling one side within a few.
            const auto window = fit.windowBounds(editor, topLeft);
            // The bounds are in unscaled units: on 1366 x 768 the scale is about 768 / 858 =
            // 0.895.
            const auto x = juce::roundToInt(window.getX() * scale);
            const auto y = juce::roundToInt(window.getY() * scale);
            const juce::Rectangle<int> shown(x, y, juce::roundToInt(window.getWidth() * scale),
                                             juce::roundToInt(window.getHeight() * scale));
            EXPECT_TRUE(area.contains(shown)) << shown.toString();
            EXPECT_TRUE(shown.getWidth() > area.getWidth() - 4 ||
                        shown.getHeight() > area.getHeight() - 4)
                << shown.toString();
        }
    }
    EXPECT_EQ(WindowFit({0, 0, 1920, 1080}, furniture).scale(), 1.0f);
    // The exact limit: 900 + 8 by 794 + 64 still fits unscaled.
    EXPECT_EQ(WindowFit({0, 0, 908, 858}, furniture).scale(), 1.0f);
}

} // namespace
} // namespace brisoll::vantrel::testing
