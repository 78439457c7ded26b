/*
 * Pins down the parameter list that hosts see: order, ids, names, ranges, defaults, units and the
 * text shown or typed for a value. hostList() is a hand-written copy of that list, compared row by
 * row with what a fresh processor registers, so a change to the processor's parameters has to be
 * repeated there on purpose. The remaining tests check the mapping from 0..1 to plain values, the
 * conversion to and from text, and the lookup tables in the parameters namespace.
 */
#include "ProcessorHarness.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace brisoll::vantrel::testing
{
namespace
{

// One row for either kind of parameter. An empty choices list marks a float; otherwise the range,
// default value and unit are not compared. Build rows with floatRow() or choiceRow(), which fill
// the unused half.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
    const char* unit;
    std::vector<const char*> choices;
    int defaultIndex;
};

ExpectedParameter floatRow(const char* id, const char* name, float minimum, float maximum,
                           float defaultValue, const char* unit)
{
    // The values follow the member order of the struct, so reordering its fields breaks this line
    // and the one in choiceRow(). The -1 is a filler that is not read for floats.
    return {id, name, minimum, maximum, defaultValue, unit, {}, -1};
}

ExpectedParameter choiceRow(const char* id, const char* name, std::vector<const char*> choices,
                            int defaultIndex)
{
    return {id, name, 0.0f, 0.0f, 0.0f, "", std::move(choices), defaultIndex};
}

// The host's list, in the order hosts show it and projects store it.
const std::vector<ExpectedParameter>& hostList()
{
    // Ids and names do not always agree: "range" is shown as "Depth", while "depth" is shown as
    // "Depth Scale". Built on the first call and shared afterwards.
    static const std::vector<ExpectedParameter> rows{
        floatRow("threshold", "Threshold", -60, 0, -18, "dB"),
        floatRow("range", "Depth", 0, 48, 6, "dB"),
        floatRow("attack", "Attack", 0.1f, 200, 5, "ms"),
        floatRow("release", "Release", 0.1f, 2000, 80, "ms"),
        floatRow("window_lo", "Window Lo", 20, 20000, 80, "Hz"),
        floatRow("window_hi", "Window Hi", 20, 20000, 8000, "Hz"),
        floatRow("depth", "Depth Scale", 0, 1, 1, ""),
        floatRow("mix", "Mix", 0, 1, 1, ""),
        floatRow("sc_gain", "SC Gain", -12, 12, 0, "dB"),
        floatRow("sc_hpf", "SC High-pass", 20, 2000, 20, "Hz"),
        floatRow("sc_lpf", "SC Low-pass", 500, 20000, 20000, "Hz"),
        floatRow("knee", "Knee", 0, 12, 0, "dB"),
        floatRow("trans_ms", "Transient Hold Time", 1, 50, 10, "ms"),
        floatRow("balance", "Balance L / R", -1, 1, 0, ""),
        floatRow("output", "Gain", -18, 18, 0, "dB"),
        floatRow("detector_release", "Detector Release", 0.5f, 10, 10, "ms"),
        choiceRow("detect", "Detect", {"Mono", "Stereo", "Mid-Side"}, 0),
        choiceRow("mode", "Quality", {"Normal", "HD"}, 0),
        choiceRow("stereo_link", "Stereo Link", {"Off", "On"}, 1),
        choiceRow("sc_listen", "SC Listen", {"Off", "On"}, 0),
        choiceRow("diff", "Diff", {"Off", "On"}, 0),
        choiceRow("lookahead", "Lookahead", {"Off", "2 ms", "5 ms", "10 ms"}, 0),
        choiceRow("trans_hold", "Transient Hold", {"Off", "On"}, 0),
        choiceRow("auto_thresh", "Auto Thresh", {"Off", "On"}, 0),
        choiceRow("curve", "Curve", {"Flat", "Nat", "Steep"}, 0),
        choiceRow("bio", "Bio", {"Off", "On"}, 0),
        choiceRow("route", "Route", {"Both", "Mid", "Side"}, 0),
        choiceRow("bypass", "Bypass", {"Off", "On"}, 0),
        choiceRow("mask", "Mask", {"Off", "On"}, 0),
        choiceRow("margin_on", "Margin", {"Off", "On"}, 0),
        floatRow("margin", "Margin Amount", -12, 24, 6, "dB"),
        floatRow("time_tilt", "Time Tilt", -100, 100, 0, "%"),
        floatRow("auto_offset", "Auto Offset", 0, 24, 6, "dB"),
        floatRow("auto_return", "Auto Return", 0.1f, 10, 2, "s"),
        floatRow("lo_slope", "Lo Slope", 0, 100, 100, "%"),
        floatRow("hi_slope", "Hi Slope", 0, 100, 100, "%"),
        choiceRow("low_lookahead", "Bass Lookahead", {"Off", "On"}, 0),
        choiceRow("key_model", "Key Model", {"Off", "On"}, 1),
        floatRow("stereo_balance", "Balance", -100, 100, 0, "%"),
        choiceRow("stereo_mode", "Processing", {"Stereo", "Mid-Side", "Saved routing"}, 0),
        choiceRow("timing_curve", "Timing Curve",
                  {"Flat", "Natural", "Steep", "Bio", "Saved timing"}, 0),
    };
    return rows;
}

TEST(ParameterTable, HostSeesEveryParameterInOrderWithItsRangeDefaultAndUnit)
{
    ProcessorHarness host;
    const auto& list = host->getParameters();
    const auto& expected = hostList();
    // Fatal on a mismatch, because the loop below reaches into the list with getUnchecked(), which
    // does no bounds check in release builds.
    ASSERT_EQ(list.size(), static_cast<int>(expected.size()));
    ASSERT_EQ(list.size(), parameters::count);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& want = expected[i];
        SCOPED_TRACE(want.id);
        auto* withId =
            dynamic_cast<juce::AudioProcessorParameterWithID*>(list.getUnchecked((int)i));
        ASSERT_NE(withId, nullptr);
        EXPECT_EQ(withId->getParameterID(), want.id);
        EXPECT_EQ(withId->getVersionHint(), parameters::versionHint);
        // 100 is the longest name the caller accepts, well above any name in the table, so nothing
        // is cut off.
        EXPECT_EQ(withId->getName(100), want.name);
        EXPECT_TRUE(withId->isAutomatable());
        EXPECT_FALSE(withId->isMetaParameter());
        EXPECT_EQ(withId->getCategory(), juce::AudioProcessorParameter::genericParameter);

        if (want.choices.empty())
        {
            auto* p = dynamic_cast<juce::AudioParameterFloat*>(withId);
            ASSERT_NE(p, nullptr) << "expected a float parameter";
            EXPECT_FLOAT_EQ(p->range.start, want.minimum);
            EXPECT_FLOAT_EQ(p->range.end, want.maximum);
            // An interval of 0 means values are not snapped to steps, and a skew of 1 keeps the
            // mapping linear.
            EXPECT_EQ(p->range.interval, 0.0f);
            EXPECT_EQ(p->range.skew, 1.0f);
            EXPECT_FALSE(p->range.symmetricSkew);
            // Checks the default twice: as the value a new processor starts with, and as the
            // normalised default a host uses to reset the parameter.
            EXPECT_FLOAT_EQ(p->get(), want.defaultValue);
            EXPECT_FLOAT_EQ(p->convertFrom0to1(withId->getDefaultValue()), want.defaultValue);
            EXPECT_EQ(p->getLabel(), want.unit);
        }
        else
        {
            auto* p = dynamic_cast<juce::AudioParameterChoice*>(withId);
            ASSERT_NE(p, nullptr) << "expected a choice parameter";
            // Fatal, since the loop below indexes both lists with the same counter.
            ASSERT_EQ(p->choices.size(), static_cast<int>(want.choices.size()));
            for (size_t c = 0; c < want.choices.size(); ++c)
                EXPECT_EQ(p->choices[(int)c], want.choices[c]);
            EXPECT_EQ(p->getIndex(), want.defaultIndex);
            EXPECT_EQ(p->getLabel(), "");
        }
    }
}

TEST(ParameterTable, FloatRangesAreLinear)
{
    ProcessorHarness host;
    auto& windowLo = host.parameter("window_lo");
    // Halfway from 20 to 20000 is 20 + 0.5 * 19980 = 10010; a skewed frequency scale would give
    // something else.
    EXPECT_FLOAT_EQ(windowLo.convertFrom0to1(0.5f), 10010.0f);
    EXPECT_FLOAT_EQ(host.parameter("release").convertFrom0to1(0.25f), 0.1f + 0.25f * 1999.9f);
}

TEST(ParameterTable, HostsShowAndTypeValuesAsTheEditorDoes)
{
    struct Shown
    {
        const char* id;
        // Index of the "stereo_mode" choice, set before the text is asked for. It decides the
        // wording for "stereo_balance": L and R at 0, Mid at 1, and just "Saved" at 2.
        int processing;
        float value;
        const char* text;
    };
    // Covers the special cases of the display: 12.346 is rounded to two decimals while 5 keeps
    // one, the filters read "Off" at the open end of their range (20 Hz for the high-pass, 20000
    // Hz for the low-pass), a mix of 0.5 becomes a percentage, and -0.01 loses its minus sign once
    // rounded to zero.
    const Shown shown[] = {
        {"threshold", 0, -18.0f, "-18.0 dB"},
        {"attack", 0, 5.0f, "5.0 ms"},
        {"attack", 0, 12.346f, "12.35 ms"},
        {"release", 0, 2000.0f, "2000.0 ms"},
        {"sc_hpf", 0, 20.0f, "Off"},
        {"sc_hpf", 0, 300.0f, "300.0 Hz"},
        {"sc_lpf", 0, 20000.0f, "Off"},
        {"mix", 0, 0.5f, "50.0 %"},
        {"depth", 0, 1.0f, "1.0"},
        {"auto_return", 0, 2.0f, "2.0 s"},
        {"time_tilt", 0, -0.01f, "0.0 %"},
        {"stereo_balance", 0, -20.0f, "L 20.0%"},
        {"stereo_balance", 0, 35.0f, "R 35.0%"},
        {"stereo_balance", 1, -20.0f, "Mid 20.0%"},
        {"stereo_balance", 2, -20.0f, "Saved"},
    };
    for (const auto& c : shown)
    {
        SCOPED_TRACE(juce::String(c.id) + " " + juce::String(c.value));
        ProcessorHarness host;
        host.set("stereo_mode", static_cast<float>(c.processing));
        auto& parameter = host.parameter(c.id);
        // A maximum length of 0 asks for the whole text.
        EXPECT_EQ(parameter.getText(parameter.convertTo0to1(c.value), 0), c.text);
        // A host's automation lane truncates to the room it has.
        EXPECT_EQ(parameter.getText(parameter.convertTo0to1(c.value), 3),
                  juce::String(c.text).substring(0, 3));
    }

    // The reverse direction: text in, plain value out. A decimal comma, either letter case of
    // "off" and a missing unit are all accepted, but "L 20" is no value in Mid-Side mode, where
    // the sides are called Mid and Side.
    struct Typed
    {
        const char* id;
        int processing;
        const char* text;
        float value;
    };
    // What a host's text field hands over; a text that is no value leaves the parameter alone.
    const Typed typed[] = {
        {"threshold", 0, "-24", -24.0f},
        {"threshold", 0, "-12,5 dB", -12.5f},
        {"attack", 0, "1.5 ms", 1.5f},
        {"sc_hpf", 0, "off", 20.0f},
        {"sc_hpf", 0, "300 Hz", 300.0f},
        {"sc_lpf", 0, "OFF", 20000.0f},
        {"mix", 0, "50 %", 0.5f},
        {"stereo_balance", 0, "L 20%", -20.0f},
        {"stereo_balance", 1, "Side 12.5", 12.5f},
        {"stereo_balance", 1, "L 20", 7.0f},
        {"release", 0, "soon", 7.0f},
    };
    for (const auto& c : typed)
    {
        SCOPED_TRACE(juce::String(c.id) + " <- " + c.text);
        ProcessorHarness host;
        host.set("stereo_mode", static_cast<float>(c.processing));
        auto& parameter = host.parameter(c.id);
        // Gives the rejected texts a value to fall back on. 7 lies inside the range of both
        // parameters that expect it back, "stereo_balance" and "release", and differs from their
        // defaults of 0 and 80.
        host.set(c.id, 7.0f);
        // The tolerance is needed because the value passes through the normalised 0..1 range as a
        // float.
        EXPECT_NEAR(parameter.convertFrom0to1(parameter.getValueForText(c.text)), c.value, 1e-3f);
    }

    // Every value a host shows reads back as itself, to the precision shown.
    ProcessorHarness host;
    for (auto* p : host->getParameters())
        if (dynamic_cast<juce::AudioParameterFloat*>(p) != nullptr)
            for (const float at : {0.0f, 0.3f, 0.77f, 1.0f})
            {
                // Compares text with text, not value with value, as rounding loses digits: 12.346
                // shows as "12.35 ms", which reads back as 12.35 and must show the same again.
                const auto text = p->getText(at, 0);
                EXPECT_EQ(p->getText(p->getValueForText(text), 0), text)
                    << p->getName(64) << " " << text;
            }
}

TEST(ParameterTable, DescriptorsAreFoundById)
{
    // Compares addresses, so the lookup has to return the table's own entry and not a copy. An id
    // that is not in the searched table gives nullptr, as "detect" does among the continuous ones.
    EXPECT_EQ(parameters::findContinuous("stereo_balance"), &parameters::newContinuous[0]);
    EXPECT_EQ(parameters::findStepped("timing_curve"), &parameters::newStepped()[1]);
    EXPECT_EQ(parameters::findContinuous("detect"), nullptr);
    EXPECT_EQ(parameters::findStepped("nonexistent"), nullptr);
}

// Compares the compile-time id table with the registered parameters. Order is not checked here,
// apart from the last entry.
TEST(ParameterTable, PositionTableHoldsEveryHostParameterOnce)
{
    ProcessorHarness host;
    std::vector<juce::String> registered;
    for (auto* p : host->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            registered.push_back(ranged->getParameterID());
    // A parameter that is not a RangedAudioParameter is left out of the list above and shows up
    // here as a size mismatch.
    ASSERT_EQ(registered.size(), parameters::ids.size());
    for (std::size_t i = 0; i < parameters::ids.size(); ++i)
    {
        // Built from pointer and length, so the table entry need not end in a null character.
        const juce::String id(parameters::ids[i].data(), parameters::ids[i].size());
        EXPECT_EQ(std::count(registered.begin(), registered.end(), id), 1) << id;
    }
    // Evaluated by the compiler: "timing_curve" has to be the last id, as it is in hostList(), and
    // appending another one stops the build until this line is updated.
    static_assert(parameters::Index("timing_curve").get() == parameters::ids.size() - 1);
}

} // namespace
} // namespace brisoll::vantrel::testing
