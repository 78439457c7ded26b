/*
 * Drives the editor's knobs as a user would, with typed text, drags, modifier clicks and double
 * clicks, and checks the knob's value, the text in its box and the parameter the host sees. Events
 * are passed straight to the slider's mouse methods, so nothing here waits for a message loop. The
 * ValueEntry fixture opens a new editor for each test; TempoDrag builds on it with a host tempo
 * the test controls and a listener that counts gestures. A simulated drag needs its press first
 * and its release last, because the slider keeps state between them.
 */
#include "EditorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace brisoll::vantrel::testing
{
namespace
{

/** Counts the parameter gestures a control sends to the host. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Only gestures matter here. Begins and ends are counted apart, so a gesture left open shows
    // as begun 1, ended 0 and is not hidden by a balance.
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override { (starting ? begun : ended) += 1; }
    int begun = 0;
    int ended = 0;
};

class ValueEntry : public ::testing::Test
{
protected:
    // Only for ids whose control has a slider: the pointer is dereferenced unchecked.
    EntrySlider& slider(const juce::String& id) { return *harness.control(id).getSlider(); }
    juce::String shown(const juce::String& id)
    {
        auto& s = slider(id);
        return s.getTextFromValue(s.getValue());
    }

    EditorHarness harness;
    // Initialising this member opens the editor, so it must be declared after harness. The
    // reference is dead once a test resets harness.editor.
    VantrelEditor::Impl& impl = harness.open();
};

TEST_F(ValueEntry, TypedTextSetsTheValueOrLeavesIt)
{
    // Rows give the text typed in a given stereo mode, the value expected and the text shown
    // afterwards. Times are limited to the range (-5 gives 0.1), while text that is no number, or
    // overflows like 1e999, leaves the default. Balance refuses numbers beyond 100 instead of
    // limiting them. Its side words depend on the mode: L and R in mode 0, Mid and Side in mode 1,
    // with L and Mid negative. In mode 2 typing changes nothing and the box reads Saved.
    const struct
    {
        const char* id;
        int stereoMode;
        const char* typed;
        double value;
        const char* text;
    } cases[] = {
        {"attack", 0, "1,5", 1.5, "1.5 ms"},
        {"attack", 0, "2e1", 20.0, "20.0 ms"},
        {"attack", 0, "abc", 5.0, "5.0 ms"},
        {"attack", 0, "-5", 0.1, "0.1 ms"},
        {"attack", 0, "  12.34 MS ", 12.34, "12.34 ms"},
        {"attack", 0, "1e999", 5.0, "5.0 ms"},
        {"release", 0, "5.0 ms", 5.0, "5.0 ms"},
        {"release", 0, "99999", 2000.0, "2000.0 ms"},
        {"sc_hpf", 0, "off", 20.0, "Off"},
        {"sc_hpf", 0, "100 Hz", 100.0, "100.0 Hz"},
        {"sc_lpf", 0, "OFF", 20000.0, "Off"},
        {"sc_lpf", 0, "1000", 1000.0, "1000.0 Hz"},
        {"mix", 0, "50", 0.5, "50.0 %"},
        {"mix", 0, "50%", 0.5, "50.0 %"},
        {"mix", 0, "25.0 %", 0.25, "25.0 %"},
        {"threshold", 0, "-12,5 dB", -12.5, "-12.5 dB"},
        {"threshold", 0, "+", -18.0, "-18.0 dB"},
        {"stereo_balance", 0, "L 50%", -50.0, "L 50.0%"},
        {"stereo_balance", 0, "r25", 25.0, "R 25.0%"},
        {"stereo_balance", 0, "Mid 50", 0.0, "0.0%"},
        {"stereo_balance", 0, "150", 0.0, "0.0%"},
        {"stereo_balance", 0, "L 150", 0.0, "0.0%"},
        {"stereo_balance", 0, "L -5", 0.0, "0.0%"},
        {"stereo_balance", 0, "-20", -20.0, "L 20.0%"},
        {"stereo_balance", 1, "mid 20", -20.0, "Mid 20.0%"},
        {"stereo_balance", 1, "Side 12,5 %", 12.5, "Side 12.5%"},
        {"stereo_balance", 1, "L 50%", 0.0, "0.0%"},
        {"stereo_balance", 2, "20", 0.0, "Saved"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " <- \"" + c.typed + "\"");
        // The mode comes before the typing, because it decides which words the balance knob
        // accepts and shows.
        harness.set("stereo_mode", static_cast<float>(c.stereoMode));
        auto& s = slider(c.id);
        // Back to the default before typing, so that a refused entry can be told from an accepted
        // one and no row depends on the one before.
        s.setValue(static_cast<double>(harness.parameter(c.id).convertFrom0to1(
                       harness.parameter(c.id).getDefaultValue())),
                   juce::sendNotificationSync);
        typeInto(s, c.typed);
        EXPECT_NEAR(s.getValue(), c.value, 1e-4);
        // A wider tolerance than for the knob: the parameter holds a float.
        EXPECT_NEAR(harness.plain(c.id), c.value, 1e-3) << "the parameter follows the knob";
        EXPECT_EQ(valueBox(s)->getText(), c.text);
    }
}

// Compares two ways of making text, the parameter's for the host and the knob's for its value box,
// across the range and in all three stereo modes. They must match exactly, or automation lanes and
// the editor would disagree.
TEST_F(ValueEntry, HostsShowEveryKnobsValueAsTheKnobDoes)
{
    int knobs = 0;
    // Pointers into the parameter tables, so both tables can be walked in one loop without copying
    // their rows.
    std::vector<const parameters::Continuous*> rows;
    for (const auto& row : parameters::continuous)
        rows.push_back(&row);
    for (const auto& row : parameters::newContinuous)
        rows.push_back(&row);
    for (const int processing : {0, 1, 2})
    {
        harness.set("stereo_mode", static_cast<float>(processing));
        for (const auto* row : rows)
        {
            EntrySlider* knob = nullptr;
            // A parameter may have no control in the editor, which control() reports by throwing,
            // or a control that is no slider, which gives null. Both are skipped.
            try
            {
                knob = harness.control(row->id).getSlider();
            }
            catch (const std::out_of_range&)
            {
            }
            if (knob == nullptr)
                continue;
            ++knobs;
            // The host moves the parameter; the knob's value box shows what it draws.
            auto& parameter = harness.parameter(row->id);
            // Normalised positions: both ends, where special texts such as Off appear, one close
            // to the lower end, and two in between.
            for (const float at : {0.0f, 0.013f, 0.5f, 0.9f, 1.0f})
            {
                parameter.setValueNotifyingHost(at);
                // The parameter's value is read back instead of using at, since the parameter may
                // have rounded what it was sent.
                EXPECT_EQ(valueBox(*knob)->getText(), parameter.getText(parameter.getValue(), 0))
                    << row->id << " at " << at << ", Processing " << processing;
            }
        }
    }
    // Guards against a loop that skipped everything. A knob counts once per mode, so more than 60
    // means more than 20 knobs.
    EXPECT_GT(knobs, 60);
}

TEST_F(ValueEntry, ValueTextRoundsAndNeverShowsNegativeZero)
{
    // Times show up to two decimals but at least one: 12.346 becomes 12.35 and 5 becomes 5.0.
    // Decibels show one, so -0.04 rounds to zero and must lose its sign, while -0.06 becomes -0.1.
    // Mix is stored as a fraction: 0.0004 is 0.04 %, shown as 0.0 %. Off appears at the very end
    // of a filter's range only; 20.5 and 19999 are still frequencies.
    const struct
    {
        const char* id;
        double value;
        const char* text;
    } cases[] = {
        {"attack", 5.0, "5.0 ms"},         {"attack", 12.346, "12.35 ms"},
        {"attack", 0.1, "0.1 ms"},         {"threshold", -0.001, "0.0 dB"},
        {"threshold", -0.04, "0.0 dB"},    {"threshold", -0.06, "-0.1 dB"},
        {"sc_gain", -0.0049, "0.0 dB"},    {"time_tilt", -0.01, "0.0 %"},
        {"stereo_balance", -0.01, "0.0%"}, {"output", 18.0, "18.0 dB"},
        {"auto_return", 2.0, "2.0 s"},     {"depth", 1.0, "1.0"},
        {"mix", 0.0004, "0.0 %"},          {"window_lo", 80.0, "80.0 Hz"},
        {"sc_hpf", 20.0, "Off"},           {"sc_hpf", 20.5, "20.5 Hz"},
        {"sc_lpf", 19999.0, "19999.0 Hz"}, {"trans_ms", 10.0, "10.0 ms"},
    };
    for (const auto& [id, value, text] : cases)
    {
        SCOPED_TRACE(id);
        // Asks for the text directly, without moving the knob, so no range or rounding of the
        // slider comes in between.
        EXPECT_EQ(slider(id).getTextFromValue(value), text);
    }
}

TEST_F(ValueEntry, TimesAndFrequenciesTurnLogarithmically)
{
    auto& attack = slider("attack");
    // Halfway along a logarithmic range is the geometric mean of its ends: the square root of 0.1
    // x 200, about 4.47 ms. The float 0.1 differs from the double by more than a strict comparison
    // should have to absorb.
    EXPECT_NEAR(attack.proportionOfLengthToValue(0.5), std::sqrt(static_cast<double>(0.1f) * 200.0),
                1e-6)
        << "the range starts at the float 0.1 of the parameter";
    EXPECT_NEAR(attack.valueToProportionOfLength(0.1), 0.0, 1e-12);
    EXPECT_NEAR(attack.valueToProportionOfLength(200.0), 1.0, 1e-12);
    auto& windowLo = slider("window_lo");
    // Equal travel multiplies by equal factors: from 20 Hz a third of the way gives 200 and two
    // thirds 2000, ten times per third.
    EXPECT_NEAR(windowLo.proportionOfLengthToValue(1.0 / 3.0), 200.0, 1e-6);
    EXPECT_NEAR(windowLo.proportionOfLengthToValue(2.0 / 3.0), 2000.0, 1e-6);
    // Linear parameters keep linear travel.
    EXPECT_NEAR(slider("threshold").proportionOfLengthToValue(0.5), -30.0, 1e-9);
    // Three quarters of the way from -100 to 100 is 50.
    EXPECT_NEAR(slider("stereo_balance").proportionOfLengthToValue(0.75), 50.0, 1e-9);
}

TEST_F(ValueEntry, DraggingCovers220PixelsAndShiftFineTunes)
{
    auto& attack = slider("attack");
    const juce::Point<float> at{60.0f, 100.0f};
    const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    // Starts at the bottom of the range, so the position after the drag is the distance covered:
    // 110 of 220 px is 0.5. Up is negative y and raises the value.
    attack.setValue(0.1, juce::sendNotificationSync);
    attack.mouseDown(mouseEvent(attack, at, at, left));
    attack.mouseDrag(mouseEvent(attack, at.translated(0.0f, -110.0f), at, left));
    attack.mouseUp(mouseEvent(attack, at.translated(0.0f, -110.0f), at, left));
    EXPECT_NEAR(attack.valueToProportionOfLength(attack.getValue()), 0.5, 1e-3)
        << "half the travel is the geometric middle, " << attack.getValue() << " ms";

    const auto shift = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier |
                                          juce::ModifierKeys::shiftModifier);
    // The knob still stands where the first drag left it, so the fine drag is measured as a
    // difference from there.
    const auto before = attack.valueToProportionOfLength(attack.getValue());
    attack.mouseDown(mouseEvent(attack, at, at, shift));
    attack.mouseDrag(mouseEvent(attack, at.translated(0.0f, -11.0f), at, shift));
    attack.mouseUp(mouseEvent(attack, at.translated(0.0f, -11.0f), at, shift));
    const auto moved = attack.valueToProportionOfLength(attack.getValue()) - before;
    EXPECT_GT(moved, 0.0);
    // A plain 11 px drag covers 11 / 220 = 0.05 of the travel; with Shift less than 0.025 is
    // allowed, but not nothing.
    EXPECT_LT(moved, 0.05 / 2.0) << "a fine drag moves less than half of a plain 11 px drag";
}

TEST_F(ValueEntry, CommandClickOpensTheEditorWithoutMovingTheKnob)
{
    auto& attack = slider("attack");
    attack.setValue(50.0, juce::sendNotificationSync);
    const juce::Point<float> at{60.0f, 40.0f};
    const auto command = juce::ModifierKeys(juce::ModifierKeys::commandModifier |
                                            juce::ModifierKeys::leftButtonModifier);
    attack.mouseDown(mouseEvent(attack, at, at, command));
    // True from the press that opened the value editor until the button is released. While it
    // holds, the slider has to ignore drags.
    EXPECT_TRUE(attack.isTypedEntry());
    EXPECT_NE(valueBox(attack)->getCurrentTextEditor(), nullptr) << "the value editor is open";
    // 60 px would be more than a quarter of the travel, so a drag that got through would show
    // clearly in the value.
    attack.mouseDrag(mouseEvent(attack, at.translated(0.0f, -60.0f), at, command));
    attack.mouseUp(mouseEvent(attack, at.translated(0.0f, -60.0f), at, command));
    EXPECT_FALSE(attack.isTypedEntry());
    EXPECT_DOUBLE_EQ(attack.getValue(), 50.0);
    EXPECT_NE(valueBox(attack)->getCurrentTextEditor(), nullptr) << "the editor stays open";
}

TEST_F(ValueEntry, TheTypedValueOpensWhereTheValueWas)
{
    // The text's own pixels, so that the check is of what the user sees and not of a setting.
    const auto inkCentre = [](juce::Component& c)
    {
        // The snapshot includes child components, so with the editor open it pictures the text
        // being typed and not the label's own.
        const auto image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
        double sumX = 0.0, sumY = 0.0, weight = 0.0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                // Text is near white; the box, its outline and the selection are dark or cyan.
                const auto pixel = image.getPixelAt(x, y);
                // A pixel weighs what its red exceeds 150: near-white at 250 weighs 100, while
                // anything at 150 or less counts for nothing. Blended glyph edges therefore count
                // in part, which places the centre more finely than whole pixels.
                const auto w = pixel.getAlpha() < 128 ? 0 : std::max(0, pixel.getRed() - 150);
                sumX += w * (x + 0.5);
                sumY += w * (y + 0.5);
                weight += w;
            }
        // Without any text the weight is zero and the division is avoided; -1 is no possible
        // centre, so the caller can test for it.
        return weight > 0.0 ? juce::Point<double>(sumX / weight, sumY / weight)
                            : juce::Point<double>(-1.0, -1.0);
    };

    // One knob of each size: the value boxes differ in width, height and font.
    for (const auto* id : {"attack", "knee", "output"})
    {
        SCOPED_TRACE(id);
        auto* box = valueBox(slider(id));
        ASSERT_NE(box, nullptr);
        const auto shownAt = inkCentre(*box);
        ASSERT_GE(shownAt.x, 0.0) << "the value is drawn";
        box->showEditor();
        ASSERT_NE(box->getCurrentTextEditor(), nullptr);
        const auto typedAt = inkCentre(*box);
        EXPECT_NEAR(typedAt.x, shownAt.x, 1.5) << "box " << box->getWidth() << " wide";
        EXPECT_NEAR(typedAt.y, shownAt.y, 1.5) << "box " << box->getHeight() << " high";
        // Closes the editor and discards its text, so the knob's value stays as it was.
        box->hideEditor(true);
    }
}

TEST_F(ValueEntry, DoubleClickReturnsToTheDefault)
{
    auto& attack = slider("attack");
    attack.setValue(50.0, juce::sendNotificationSync);
    const juce::Point<float> at{60.0f, 40.0f};
    const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    // Calls the slider's handler directly with a click count of 2.
    attack.mouseDoubleClick(mouseEvent(attack, at, at, left, 2));
    EXPECT_DOUBLE_EQ(attack.getValue(), 5.0);
    EXPECT_NEAR(harness.plain("attack"), 5.0f, 1e-5f);

    // A disabled knob keeps its value.
    harness.set("mask", 1.0f);
    // Setting the value from code still works on a disabled knob; only the user's double click has
    // to be ignored.
    attack.setValue(50.0, juce::sendNotificationSync);
    attack.mouseDoubleClick(mouseEvent(attack, at, at, left, 2));
    EXPECT_DOUBLE_EQ(attack.getValue(), 50.0);
}

// Adds what an Alt-drag on the attack knob needs: a tempo, a gesture counter on its parameter, and
// a press, drags and a release that share one starting point.
class TempoDrag : public ValueEntry
{
protected:
    void SetUp() override
    {
        // Reads bpm at the time of the call, so a test can change the tempo after the set-up. This
        // replaces the source the editor had given the attack knob.
        slider("attack").hostTempo = [this] { return bpm; };
        harness.parameter("attack").addListener(&gestures);
    }
    // The counter is destroyed before the harness in the base class, so it has to leave the
    // parameter first. The parameter belongs to the processor, and this works even after a test
    // has closed the editor.
    void TearDown() override { harness.parameter("attack").removeListener(&gestures); }

    void press(juce::Point<float> at)
    {
        slider("attack").mouseDown(mouseEvent(slider("attack"), at, at, alt));
    }
    // dy is the distance from the press point, not from the last drag; negative is up, towards
    // longer notes.
    void dragTo(float dy)
    {
        slider("attack").mouseDrag(
            mouseEvent(slider("attack"), start.translated(0.0f, dy), start, alt));
    }
    void release(float dy)
    {
        slider("attack").mouseUp(
            mouseEvent(slider("attack"), start.translated(0.0f, dy), start, alt));
    }

    double bpm = 120.0;
    GestureCounter gestures;
    const juce::Point<float> start{60.0f, 40.0f};
    const juce::ModifierKeys alt{juce::ModifierKeys::altModifier |
                                 juce::ModifierKeys::leftButtonModifier};
};

TEST_F(TempoDrag, StepsThroughNoteLengthsEveryEightPixels)
{
    auto& label = harness.control("attack").getLabel();
    press(start);
    ASSERT_TRUE(slider("attack").isTempoDragging());
    // At 120 BPM a whole note lasts 2000 ms. The 18 lengths run from 1/512 (3.90625 ms) to 1/16D
    // (187.5 ms), the longest within attack's 200 ms; the next, 1/8, would be 250.
    ASSERT_EQ(slider("attack").currentDivisions().size(), 18u);
    EXPECT_EQ(label.getText(), "ATTACK");

    dragTo(-2.0f);
    EXPECT_DOUBLE_EQ(slider("attack").getValue(), 5.0) << "inside the dead zone";
    EXPECT_EQ(gestures.begun, 0);

    // 5 ms is nearest 1/256T (5.208 ms); two steps up is 1/256 (7.8125 ms).
    dragTo(-16.0f);
    // Sorted by duration the steps are 1/256T, 1/512D (5.859 ms), 1/256, so 16 px at 8 px a step
    // lands on the third.
    EXPECT_NEAR(slider("attack").getValue(), 7.8125, 1e-5);
    EXPECT_EQ(label.getText(), juce::String::fromUTF8("ATTACK \xc2\xb7 1/256"));
    // Past the dead zone but short of a full step: the knob snaps to the starting length itself.
    // Coming back from 16 px, it also shows that steps count from the press point.
    dragTo(-3.0f);
    EXPECT_NEAR(slider("attack").getValue(), 240000.0 / 120.0 / 256.0 * 2.0 / 3.0, 1e-5);
    EXPECT_EQ(label.getText(), juce::String::fromUTF8("ATTACK \xc2\xb7 1/256T"));
    dragTo(-1000.0f);
    EXPECT_NEAR(slider("attack").getValue(), 187.5, 1e-5) << "clamped to the longest, 1/16D";
    dragTo(1000.0f);
    EXPECT_NEAR(slider("attack").getValue(), 3.90625, 1e-5) << "clamped to the shortest, 1/512";
    // The whole drag is one gesture for the host, begun by the first move beyond the dead zone and
    // ended only by the release.
    EXPECT_EQ(gestures.begun, 1);
    EXPECT_EQ(gestures.ended, 0);

    release(1000.0f);
    EXPECT_FALSE(slider("attack").isTempoDragging());
    EXPECT_EQ(gestures.ended, 1);
    EXPECT_EQ(label.getText(), "ATTACK");
    EXPECT_NEAR(harness.plain("attack"), 3.90625f, 1e-5f) << "milliseconds are saved";
}

TEST_F(TempoDrag, ClosingTheEditorMidDragEndsTheGesture)
{
    press(start);
    // Far enough to leave the dead zone and so begin the gesture.
    dragTo(-20.0f);
    ASSERT_EQ(gestures.begun, 1);
    // Destroys the slider with the button still down, so no release will ever reach it. The
    // processor and the counter live on and see the end of the gesture.
    harness.editor.reset();
    EXPECT_EQ(gestures.ended, 1) << "the host must not be left in a touch gesture";
}

TEST_F(TempoDrag, AnAltClickWithoutMovementChangesNothing)
{
    press(start);
    // One pixel is inside the dead zone, so the host hears of no gesture.
    release(1.0f);
    EXPECT_DOUBLE_EQ(slider("attack").getValue(), 5.0);
    EXPECT_EQ(gestures.begun, 0);
    EXPECT_EQ(gestures.ended, 0);
}

TEST_F(TempoDrag, WithoutATempoTheLabelAsksForOne)
{
    auto& label = harness.control("attack").getLabel();
    // Zero, negative, not a number and infinite all count as no tempo; dividing by any of them
    // would give no usable note length.
    for (const auto missing : {0.0, -10.0, std::nan(""), HUGE_VAL})
    {
        bpm = missing;
        press(start);
        EXPECT_EQ(label.getText(), juce::String::fromUTF8("ATTACK \xc2\xb7 BPM?"));
        // Well past the dead zone, yet without a tempo there are no lengths to step through, so
        // value and gestures stay untouched.
        dragTo(-40.0f);
        EXPECT_DOUBLE_EQ(slider("attack").getValue(), 5.0);
        release(-40.0f);
        EXPECT_EQ(label.getText(), "ATTACK");
    }
    EXPECT_EQ(gestures.begun, 0);
}

TEST_F(TempoDrag, TheProcessorSuppliesTheTempoOfAttackAndReleaseOnly)
{
    // This local hides the fixture's release(), and the fixture's helpers act on attack anyway, so
    // the mouse events below are built by hand.
    auto& release = slider("release");
    ASSERT_TRUE(static_cast<bool>(release.hostTempo));
    EXPECT_EQ(release.hostTempo(), 0.0) << "no host has played yet";
    EXPECT_FALSE(static_cast<bool>(slider("trans_ms").hostTempo));

    // Without a tempo source Alt-click is the framework's reset to the default.
    auto& hold = slider("trans_ms");
    harness.set("trans_hold", 1.0f);
    // Moved away from its default of 10 first, so that the reset is visible.
    hold.setValue(30.0, juce::sendNotificationSync);
    hold.mouseDown(mouseEvent(hold, start, start, alt));
    hold.mouseUp(mouseEvent(hold, start, start, alt));
    EXPECT_DOUBLE_EQ(hold.getValue(), 10.0);
}

// The words a balance entry accepts depend on the stereo mode, so text typed for left and right
// must not be applied once the mode reads Mid and Side.
TEST_F(ValueEntry, ABalanceModeChangeEndsATypedEntry)
{
    auto& balance = slider("stereo_balance");
    const juce::Point<float> start{50.0f, 30.0f};
    const auto command = juce::ModifierKeys(juce::ModifierKeys::commandModifier |
                                            juce::ModifierKeys::leftButtonModifier);
    // The button is never released here: it is the mode change alone that must close the editor
    // and clear the typed-entry state.
    balance.mouseDown(mouseEvent(balance, start, start, command));
    ASSERT_NE(valueBox(balance)->getCurrentTextEditor(), nullptr);
    valueBox(balance)->getCurrentTextEditor()->setText("R 40", false);
    harness.set("stereo_mode", 1.0f);
    EXPECT_EQ(valueBox(balance)->getCurrentTextEditor(), nullptr);
    EXPECT_FALSE(balance.isTypedEntry());
    EXPECT_DOUBLE_EQ(balance.getValue(), 0.0) << "the typed text was discarded";
}

// Checks the parts a tooltip is joined from by their beginning, middle and end, so the help text
// in between can be reworded without touching this test.
TEST_F(ValueEntry, TooltipsCombineHelpAndHints)
{
    const auto tip = [this](const char* id) { return slider(id).getTooltip(); };
    EXPECT_TRUE(tip("attack").startsWith("Attack: how fast a band's cut grows"));
    EXPECT_TRUE(tip("attack").contains(" Hold Shift while dragging for fine adjustment."));
    // The limit quoted in the hint follows the knob's own range, 200 ms for attack and 2000 for
    // release.
    EXPECT_TRUE(tip("attack").contains("(T: triplet, D: dotted), up to 200 ms."));
    EXPECT_TRUE(tip("release").contains("up to 2000 ms."));
    EXPECT_TRUE(tip("sc_hpf").endsWith(" Type Off or 20 Hz to disable this filter."));
    EXPECT_TRUE(tip("sc_lpf").endsWith(" Type Off or 20000 Hz to disable this filter."));
    // The tempo hint belongs only to knobs that can be dragged through note lengths.
    EXPECT_FALSE(tip("knee").contains("Alt-drag"));
    EXPECT_EQ(harness.control("attack").getLabel().getTooltip(), tip("attack"));

    auto& quality = *harness.control("mode").getButton();
    EXPECT_TRUE(quality.getTooltip().startsWith("HD: off is Normal, on is HD. Quality:"));
    EXPECT_EQ(quality.getButtonText(), "HD");
    // The title is the name assistive technology gets, so it says more than the short caption.
    EXPECT_EQ(quality.getTitle(), "HD quality");
    EXPECT_EQ(harness.control("detect").getLabel().getText(), "SC Detect");
    EXPECT_TRUE(harness.control("detect").getChoiceBox()->getTooltip().startsWith("SC Detect:"));
}

} // namespace
} // namespace brisoll::vantrel::testing
