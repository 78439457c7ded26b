/*
 * Checks which controls of an open editor are available, and what the routing and timing controls
 * show, as parameters change. Parameters are set the way host automation sets them, and the tests
 * then read the controls. Setting them before open() tests the state an editor starts in, and
 * setting them afterwards tests how it follows. The last test needs no editor and checks the
 * choice of the timing entry directly.
 */
#include "EditorHarness.h"

#include <gtest/gtest.h>

#include <set>

namespace brisoll::vantrel::testing
{
namespace
{

// The complete set that Mask makes unavailable. It includes switches such as margin_on as well as
// the values that depend on them.
const std::set<juce::String> maskDisables{
    "margin_on",   "margin",     "time_tilt",     "auto_thresh", "auto_offset",
    "auto_return", "threshold",  "low_lookahead", "attack",      "release",
    "knee",        "trans_hold", "trans_ms",      "timing_curve"};

class Availability : public ::testing::Test
{
protected:
    // Collects all the disabled controls, so comparing the result with an expected set also fails
    // on a control that is disabled unexpectedly.
    std::set<juce::String> disabledControls()
    {
        std::set<juce::String> result;
        for (const auto& [id, control] : harness.content().allControls())
            if (!control->isEnabled())
                result.insert(id);
        return result;
    }

    EditorHarness harness;
};

TEST_F(Availability, MaskDisablesItsControlsAndRestoresOnlyThoseWhoseSwitchesAreOn)
{
    harness.open();
    // Switches off: their dependants are unavailable even without Mask.
    EXPECT_EQ(disabledControls(),
              (std::set<juce::String>{"margin", "auto_offset", "auto_return", "trans_ms"}));

    harness.set("mask", 1.0f);
    EXPECT_EQ(disabledControls(), maskDisables);

    // These two switches are themselves disabled under Mask, but automation can still move them.
    // Once Mask is off, margin and trans_ms are therefore available, while auto_offset and
    // auto_return still wait for auto_thresh.
    harness.set("margin_on", 1.0f);
    harness.set("trans_hold", 1.0f);
    EXPECT_EQ(disabledControls(), maskDisables) << "Mask overrides the switches";

    harness.set("mask", 0.0f);
    EXPECT_EQ(disabledControls(), (std::set<juce::String>{"auto_offset", "auto_return"}));
}

TEST_F(Availability, AutoThreshTakesOverThreshold)
{
    harness.open();
    harness.set("auto_thresh", 1.0f);
    // Auto threshold frees its offset and return in the same step as it takes threshold away. The
    // other two names are there because their own switches are off.
    EXPECT_EQ(disabledControls(), (std::set<juce::String>{"threshold", "margin", "trans_ms"}));
    harness.set("auto_thresh", 0.0f);
    EXPECT_TRUE(harness.control("threshold").isEnabled());
}

TEST_F(Availability, AnEditorOpenedInMaskStartsWithItsControlsDisabled)
{
    harness.set("mask", 1.0f);
    harness.open();
    EXPECT_EQ(disabledControls(), maskDisables);
}

TEST_F(Availability, SavedRoutingDisablesBalanceAndShowsTheNote)
{
    harness.set("stereo_balance", 20.0f);
    auto& impl = harness.open();
    auto& balance = harness.control("stereo_balance");
    auto& slider = *balance.getSlider();
    auto& note = impl.getSavedRoutingNote();
    EXPECT_FALSE(note.isVisible());
    EXPECT_EQ(slider.getTextFromValue(slider.getValue()), "R 20.0%");

    // The balance parameter stays at 20 throughout. Only the mode changes, and with it the text
    // for the same value: "R 20.0%", then "Saved", then "Side 20.0%".
    harness.set("stereo_mode", 2.0f);
    EXPECT_FALSE(balance.isEnabled());
    EXPECT_TRUE(note.isVisible());
    EXPECT_EQ(note.getText(), "Saved routing preserved.\nChoose a mode to use Balance.");
    EXPECT_EQ(balance.getBalanceMode(), 2);
    EXPECT_EQ(static_cast<int>(slider.getProperties()["balanceMode"]), 2);
    EXPECT_EQ(slider.getTextFromValue(slider.getValue()), "Saved");

    harness.set("stereo_mode", 1.0f);
    EXPECT_TRUE(balance.isEnabled());
    EXPECT_FALSE(note.isVisible());
    EXPECT_EQ(static_cast<int>(slider.getProperties()["balanceMode"]), 1);
    EXPECT_EQ(slider.getTextFromValue(slider.getValue()), "Side 20.0%");
    EXPECT_EQ(balance.getLabel().getText(), "Balance");
}

TEST_F(Availability, SavedRoutingCannotBeChosenFromTheBox)
{
    harness.open();
    auto& box = *harness.control("stereo_mode").getChoiceBox();
    ASSERT_EQ(box.getNumItems(), 3);
    EXPECT_EQ(box.getItemText(2), "Saved routing");
    // Items are enabled by id, which counts from 1 here, while getItemText takes an index from 0.
    // Id 3 is thus the entry at index 2.
    EXPECT_FALSE(box.isItemEnabled(3));
    EXPECT_TRUE(box.isItemEnabled(1));
    EXPECT_TRUE(box.isItemEnabled(2));
}

TEST_F(Availability, SavedTimingShowsTheEntryOfTheOlderCurveAndBio)
{
    // The value 4 has no item among the four (indices 0 to 3), so the box takes its entry from
    // curve and bio instead: curve 2 reads "Steep", and bio overrides the curve.
    harness.set("timing_curve", 4.0f);
    harness.set("curve", 2.0f);
    harness.open();
    auto& box = *harness.control("timing_curve").getChoiceBox();
    ASSERT_EQ(box.getNumItems(), 4) << "Saved timing is never an item";
    EXPECT_EQ(box.getText(), "Steep");

    harness.set("bio", 1.0f);
    EXPECT_EQ(box.getText(), "Bio");
    harness.set("bio", 0.0f);
    harness.set("curve", 1.0f);
    EXPECT_EQ(box.getText(), "Natural");
    EXPECT_EQ(harness.plain("timing_curve"), 4.0f) << "showing an entry must not choose it";

    harness.set("timing_curve", 1.0f);
    EXPECT_EQ(box.getText(), "Natural");
    // The older curve is still 1, which would read "Natural". "Flat" shows that a choice of its
    // own makes the older pair irrelevant.
    harness.set("timing_curve", 0.0f);
    EXPECT_EQ(box.getText(), "Flat");
}

TEST_F(Availability, ChoosingATimingCurveSetsTheParameterInOneGesture)
{
    // Starts on the saved value, so that picking the item at index 3 is a real change of the
    // parameter.
    harness.set("timing_curve", 4.0f);
    harness.open();

    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override {}
        void parameterGestureChanged(int, bool starting) override
        {
            (starting ? begun : ended) += 1;
        }
        int begun = 0;
        int ended = 0;
    } gestures;
    auto& parameter = harness.parameter("timing_curve");
    parameter.addListener(&gestures);

    auto& box = *harness.control("timing_curve").getChoiceBox();
    box.setSelectedItemIndex(3, juce::sendNotificationSync);
    EXPECT_EQ(harness.plain("timing_curve"), 3.0f);
    EXPECT_EQ(gestures.begun, 1);
    EXPECT_EQ(gestures.ended, 1);
    // The listener is a local object and the processor outlives it, so it has to be removed before
    // the test returns.
    parameter.removeListener(&gestures);
}

TEST(TimingEntry, FollowsTheNewChoiceOrTheOlderPair)
{
    // Any choice but 4 stands for itself, limited to 0..3: 9 gives 3 and -1 gives 0. With 4, a bio
    // of 1 gives entry 3, while 0.4 counts as off. Otherwise the curve decides, limited to 2, so 7
    // gives 2.
    const struct
    {
        float timingCurve;
        float curve;
        float bio;
        int entry;
    } cases[] = {
        {0.0f, 2.0f, 1.0f, 0}, {3.0f, 0.0f, 0.0f, 3}, {4.0f, 2.0f, 0.0f, 2},
        {4.0f, 2.0f, 1.0f, 3}, {4.0f, 0.0f, 0.0f, 0}, {4.0f, 7.0f, 0.0f, 2},
        {4.0f, 1.0f, 0.4f, 1}, {9.0f, 0.0f, 0.0f, 3}, {-1.0f, 0.0f, 0.0f, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Control::shownTimingEntry(c.timingCurve, c.curve, c.bio), c.entry)
            << c.timingCurve << " " << c.curve << " " << c.bio;
}

} // namespace
} // namespace brisoll::vantrel::testing
