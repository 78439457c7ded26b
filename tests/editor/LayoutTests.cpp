/*
 * Checks the editor's geometry against fixed numbers and, in the last test, that parameters and
 * their controls follow each other. Positions are in design coordinates, a plane of 1120 by 988
 * that the window scales as a whole through a transform, so the same rectangles hold at other
 * window sizes. Controls are looked up by parameter id, which ties the layout to the parameter
 * tables. The fixture opens a new editor for each test, so a test may change a button's text or
 * the window's size without undoing it.
 */
#include "EditorHarness.h"

#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <set>

namespace brisoll::vantrel::testing
{
namespace
{

using Layout = Control::Layout;

// One control's expected place in the unscaled design, along with the layout variant it must use.
// The table below is unpacked by structured bindings, so the order of the fields matters.
struct Placement
{
    const char* id;
    juce::Rectangle<int> bounds;
    Layout layout;
};

class EditorLayout : public ::testing::Test
{
protected:
    // Must be declared before impl: members are initialised in declaration order, and impl is
    // bound to what this harness opens.
    EditorHarness harness;
    VantrelEditor::Impl& impl = harness.open();
};

TEST_F(EditorLayout, EveryControlSitsAtItsDesignRectangle)
{
    // The 32 entries leave out the four header buttons, whose widths depend on their text and are
    // checked in a test of their own. The eight primary knobs touch each other: 28 + 8 * 133 =
    // 1092, the same right edge as the spectrum above them (28 + 1064).
    const Placement table[] = {
        {"output", {792, 8, 144, 64}, Layout::compactKnob},
        {"mix", {944, 8, 144, 64}, Layout::compactKnob},
        {"window_lo", {28, 464, 133, 124}, Layout::primaryKnob},
        {"lo_slope", {161, 464, 133, 124}, Layout::primaryKnob},
        {"window_hi", {294, 464, 133, 124}, Layout::primaryKnob},
        {"hi_slope", {427, 464, 133, 124}, Layout::primaryKnob},
        {"threshold", {560, 464, 133, 124}, Layout::primaryKnob},
        {"range", {693, 464, 133, 124}, Layout::primaryKnob},
        {"attack", {826, 464, 133, 124}, Layout::primaryKnob},
        {"release", {959, 464, 133, 124}, Layout::primaryKnob},
        {"sc_gain", {28, 654, 114, 90}, Layout::knob},
        {"detector_release", {156, 654, 114, 90}, Layout::knob},
        {"sc_hpf", {28, 752, 114, 90}, Layout::knob},
        {"sc_lpf", {156, 752, 114, 90}, Layout::knob},
        {"knee", {302, 654, 114, 90}, Layout::knob},
        {"margin", {430, 654, 114, 90}, Layout::knob},
        {"auto_offset", {302, 752, 114, 90}, Layout::knob},
        {"auto_return", {430, 752, 114, 90}, Layout::knob},
        {"trans_ms", {576, 654, 114, 90}, Layout::knob},
        {"time_tilt", {704, 654, 114, 90}, Layout::knob},
        {"stereo_balance", {850, 654, 114, 90}, Layout::knob},
        {"depth", {978, 654, 114, 90}, Layout::knob},
        {"detect", {28, 854, 242, 30}, Layout::row},
        {"key_model", {28, 892, 242, 30}, Layout::row},
        {"sc_listen", {28, 930, 242, 30}, Layout::row},
        {"margin_on", {302, 854, 242, 30}, Layout::row},
        {"auto_thresh", {302, 892, 242, 30}, Layout::row},
        {"trans_hold", {576, 758, 242, 30}, Layout::row},
        {"lookahead", {576, 796, 242, 30}, Layout::row},
        {"low_lookahead", {576, 834, 242, 30}, Layout::row},
        {"timing_curve", {576, 872, 242, 30}, Layout::row},
        {"stereo_mode", {850, 758, 242, 30}, Layout::row},
    };
    for (const auto& [id, bounds, layout] : table)
    {
        SCOPED_TRACE(id);
        auto& control = impl.control(id);
        EXPECT_EQ(control.getBounds(), bounds);
        EXPECT_EQ(control.getLayout(), layout);
        EXPECT_TRUE(control.isVisible());
    }

    EXPECT_EQ(impl.getSpectrum().getBounds(), juce::Rectangle<int>(28, 92, 1064, 360));
    EXPECT_EQ(impl.getMeter().getBounds(), juce::Rectangle<int>(30, 16, 12, 48));
    EXPECT_EQ(impl.getSavedRoutingNote().getBounds(), juce::Rectangle<int>(850, 798, 242, 38));
    EXPECT_EQ(impl.getBounds(), juce::Rectangle<int>(0, 0, 1120, 988));
}

TEST_F(EditorLayout, ControlsExistForEveryParameterButTheOlderFamilies)
{
    // Built from the four parameter tables, so a parameter added there without a control fails
    // this test, and so does a control whose id is in no table.
    std::set<juce::String> expected;
    for (const auto& d : parameters::continuous)
        expected.insert(d.id);
    for (const auto& d : parameters::stepped())
        expected.insert(d.id);
    for (const auto& d : parameters::newContinuous)
        expected.insert(d.id);
    for (const auto& d : parameters::newStepped())
        expected.insert(d.id);
    // These ids have no control of their own. Erasing an id that is not in the set does nothing,
    // so the list would not notice one that left the tables.
    for (const auto* retired : {"balance", "route", "stereo_link", "curve", "bio"})
        expected.erase(retired);

    std::set<juce::String> shown;
    for (const auto& [id, control] : impl.allControls())
        shown.insert(id);
    EXPECT_EQ(shown, expected);
    // A fixed count as well, because the comparison above would still pass if a parameter and its
    // control disappeared together. It is the 32 placed controls plus bypass, diff, mask and mode.
    EXPECT_EQ(shown.size(), 36u);
    // Looking up a parameter that has no control throws rather than returning a null or empty
    // control.
    EXPECT_THROW(impl.control("balance"), std::out_of_range);
}

TEST_F(EditorLayout, HeaderButtonsAreRightAlignedOnBypass)
{
    // Works from right to left: Bypass ends at a fixed x of 744 and each button ends 10 before the
    // next one starts. The square help button comes last, 34 wide plus the gap of 10, hence mode's
    // x minus 44. Everything is read anew at each call, so the check can be repeated after the
    // text changes.
    const auto check = [this]
    {
        auto width = [this](const char* id)
        { return impl.getTheme().getTextButtonWidthToFitText(*impl.control(id).getButton(), 34); };
        const auto& bypass = impl.control("bypass");
        const auto& diff = impl.control("diff");
        const auto& mask = impl.control("mask");
        const auto& mode = impl.control("mode");
        EXPECT_EQ(bypass.getRight(), 744);
        EXPECT_EQ(bypass.getWidth(), width("bypass"));
        EXPECT_EQ(diff.getWidth(), width("diff"));
        EXPECT_EQ(mask.getWidth(), width("mask"));
        EXPECT_EQ(mode.getWidth(), width("mode"));
        EXPECT_EQ(diff.getRight(), bypass.getX() - 10);
        EXPECT_EQ(mask.getRight(), diff.getX() - 10);
        EXPECT_EQ(mode.getRight(), mask.getX() - 10);
        EXPECT_EQ(impl.getHelpButton().getBounds(),
                  juce::Rectangle<int>(mode.getX() - 44, 23, 34, 34));
        for (const auto* c : {&bypass, &diff, &mask, &mode})
        {
            EXPECT_EQ(c->getY(), 23);
            EXPECT_EQ(c->getHeight(), 34);
            EXPECT_EQ(c->getLayout(), Layout::headerButton);
        }
    };
    check();
    const auto helpBefore = impl.getHelpButton().getX();

    // A wider button pushes everything left of it, never Bypass.
    auto& mask = *impl.control("mask").getButton();
    const auto before = impl.getTheme().getTextButtonWidthToFitText(mask, 34);
    mask.setButtonText("Mask with a much longer name");
    // Laid out by hand, since the size of impl has not changed and no resize would bring it about.
    impl.resized();
    const auto growth = impl.getTheme().getTextButtonWidthToFitText(mask, 34) - before;
    // Guards the checks after it: with little or no growth they would pass even if nothing had
    // moved.
    ASSERT_GT(growth, 50);
    check();
    // Mask keeps its right edge, which hangs on Diff, so its left edge moves by the full growth
    // and takes Mode and the help button along.
    EXPECT_EQ(impl.getHelpButton().getX(), helpBefore - growth);
}

// An empty button of height 34 gives the width without any text, 37. The text of Bypass must then
// add between 31 and 69 pixels, a range rather than a number because glyph widths depend on the
// font.
TEST_F(EditorLayout, ButtonWidthFitsTheInkOfItsText)
{
    juce::TextButton empty;
    EXPECT_EQ(impl.getTheme().getTextButtonWidthToFitText(empty, 34), 37);
    auto& bypass = *impl.control("bypass").getButton();
    const auto width = impl.getTheme().getTextButtonWidthToFitText(bypass, 34);
    EXPECT_GT(width, 37 + 30);
    EXPECT_LT(width, 37 + 70);
}

// The limits keep the design's ratio to the nearest pixel: 900 * 988 / 1120 = 793.9 gives 794, and
// 1560 gives 1376.1, so 1376.
TEST_F(EditorLayout, WindowScalesTheDesignUniformlyWithinItsLimits)
{
    auto& editor = *harness.editor;
    EXPECT_EQ(editor.getWidth(), 1120);
    EXPECT_EQ(editor.getHeight(), 988);
    EXPECT_TRUE(editor.isResizable());
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getMinimumWidth(), 900);
    EXPECT_EQ(constrainer->getMinimumHeight(), 794);
    EXPECT_EQ(constrainer->getMaximumWidth(), 1560);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1376);
    EXPECT_NEAR(constrainer->getFixedAspectRatio(), 1120.0 / 988.0, 1e-12);
    EXPECT_EQ(editor.getTitle(), "Brisoll Vantrel");

    // The scale is the smaller of the two ratios, so that rounding never pushes the design over an
    // edge. At 1560 by 1376 the width gives 1.39286 and the height 1.39271; only the second is
    // within the tolerance of 1.3927.
    const struct
    {
        int width;
        int height;
        float scale;
    } sizes[] = {{900, 794, 0.8036f}, {1560, 1376, 1.3927f}, {1120, 988, 1.0f}};
    for (const auto& [width, height, scale] : sizes)
    {
        SCOPED_TRACE(width);
        editor.setSize(width, height);
        const auto transform = impl.getTransform();
        EXPECT_NEAR(transform.mat00, scale, 1e-4f);
        EXPECT_NEAR(transform.mat11, scale, 1e-4f);
        EXPECT_FLOAT_EQ(transform.mat01, 0.0f);
        EXPECT_FLOAT_EQ(transform.mat10, 0.0f);
        // Resizing the window changes the transform alone; the design keeps its own size, so
        // nothing inside it is laid out differently.
        EXPECT_EQ(impl.getBounds(), juce::Rectangle<int>(0, 0, 1120, 988));
        // The whole design fits inside the window: nothing is clipped.
        const auto shown = impl.getBoundsInParent();
        EXPECT_TRUE(editor.getLocalBounds().contains(shown)) << shown.toString();
    }
}

} // namespace
} // namespace brisoll::vantrel::testing

namespace brisoll::vantrel::testing
{
namespace
{

// Uses synchronous notifications when it acts on a control, so the parameter can be read on the
// next line without running the message loop.
TEST(EditorParts, FollowTheirParametersBothWays)
{
    EditorHarness harness;
    harness.open();
    auto& keyModel = *harness.control("key_model").getButton();
    EXPECT_TRUE(keyModel.getToggleState()) << "Key Model is on in a new instance";
    EXPECT_FLOAT_EQ(ui::toggleAmount(keyModel), 1.0f);

    harness.set("bypass", 1.0f);
    EXPECT_TRUE(harness.control("bypass").getButton()->getToggleState());
    harness.control("diff").getButton()->setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(harness.plain("diff"), 1.0f);

    harness.set("lookahead", 2.0f);
    EXPECT_EQ(harness.control("lookahead").getChoiceBox()->getText(), "5 ms");
    // Item ids start at 1 while the parameter's choices start at 0, so id 3 is value 2.
    harness.control("detect").getChoiceBox()->setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(harness.plain("detect"), 2.0f);

    harness.set("release", 250.0f);
    EXPECT_NEAR(harness.control("release").getSlider()->getValue(), 250.0, 1e-4);
}

} // namespace
} // namespace brisoll::vantrel::testing
