/*
 * Holds the tables of host parameters, turns them into JUCE parameters and finds their rows again
 * by id. layout() walks the tables group by group, and the order of those walks is the order hosts
 * see. Float parameters get text conversions that consult the Processing choice through a shared
 * slot; the slot is filled when that choice is built, after the floats, so it is read at call time
 * and not when the conversions are made.
 */
#include "processor/Parameters.h"

#include "processor/ValueText.h"

#include <memory>

namespace brisoll::vantrel::parameters
{

// Within one value of the last field, row order is host order; rows marked true move behind the
// first choices. An id here must also stand in `ids`, whose 41 entries are the 22 + 1 + 16 + 2
// rows of the four tables.
const std::array<Continuous, 22> continuous{{
    {"threshold", "Threshold", -60.0f, 0.0f, -18.0f, "dB", false},
    {"range", "Depth", 0.0f, 48.0f, 6.0f, "dB", false},
    {"attack", "Attack", 0.1f, 200.0f, 5.0f, "ms", false},
    {"release", "Release", 0.1f, 2000.0f, 80.0f, "ms", false},
    {"window_lo", "Window Lo", 20.0f, 20000.0f, 80.0f, "Hz", false},
    {"window_hi", "Window Hi", 20.0f, 20000.0f, 8000.0f, "Hz", false},
    {"depth", "Depth Scale", 0.0f, 1.0f, 1.0f, "", false},
    {"mix", "Mix", 0.0f, 1.0f, 1.0f, "", false},
    {"sc_gain", "SC Gain", -12.0f, 12.0f, 0.0f, "dB", false},
    {"sc_hpf", "SC High-pass", 20.0f, 2000.0f, 20.0f, "Hz", false},
    {"sc_lpf", "SC Low-pass", 500.0f, 20000.0f, 20000.0f, "Hz", false},
    {"knee", "Knee", 0.0f, 12.0f, 0.0f, "dB", false},
    {"trans_ms", "Transient Hold Time", 1.0f, 50.0f, 10.0f, "ms", false},
    {"balance", "Balance L / R", -1.0f, 1.0f, 0.0f, "", false},
    {"output", "Gain", -18.0f, 18.0f, 0.0f, "dB", false},
    {"detector_release", "Detector Release", 0.5f, 10.0f, 10.0f, "ms", false},
    {"margin", "Margin Amount", -12.0f, 24.0f, 6.0f, "dB", true},
    {"time_tilt", "Time Tilt", -100.0f, 100.0f, 0.0f, "%", true},
    {"auto_offset", "Auto Offset", 0.0f, 24.0f, 6.0f, "dB", true},
    {"auto_return", "Auto Return", 0.1f, 10.0f, 2.0f, "s", true},
    {"lo_slope", "Lo Slope", 0.0f, 100.0f, 100.0f, "%", true},
    {"hi_slope", "Hi Slope", 0.0f, 100.0f, 100.0f, "%", true},
}};

// Rows here keep the last field false: layout() walks this table for false alone, so a row marked
// true would not be registered.
const std::array<Continuous, 1> newContinuous{{
    {"stereo_balance", "Balance", -100.0f, 100.0f, 0.0f, "%", false},
}};

// The position of a choice is its value, so inserting or reordering texts changes what an index
// means. Lookahead's four entries match `lookaheadMs` in the processor by position: index 3 is "10
// ms" here and 10.0 there.
const std::array<Stepped, 16>& stepped()
{
    // Function-local statics are initialised once, thread-safely, on first use.
    static const std::array<Stepped, 16> table{{
        {"detect", "Detect", {"Mono", "Stereo", "Mid-Side"}, 0, false},
        {"mode", "Quality", {"Normal", "HD"}, 0, false},
        {"stereo_link", "Stereo Link", {"Off", "On"}, 1, false},
        {"sc_listen", "SC Listen", {"Off", "On"}, 0, false},
        {"diff", "Diff", {"Off", "On"}, 0, false},
        {"lookahead", "Lookahead", {"Off", "2 ms", "5 ms", "10 ms"}, 0, false},
        {"trans_hold", "Transient Hold", {"Off", "On"}, 0, false},
        {"auto_thresh", "Auto Thresh", {"Off", "On"}, 0, false},
        {"curve", "Curve", {"Flat", "Nat", "Steep"}, 0, false},
        {"bio", "Bio", {"Off", "On"}, 0, false},
        {"route", "Route", {"Both", "Mid", "Side"}, 0, false},
        {"bypass", "Bypass", {"Off", "On"}, 0, false},
        {"mask", "Mask", {"Off", "On"}, 0, false},
        {"margin_on", "Margin", {"Off", "On"}, 0, false},
        {"low_lookahead", "Bass Lookahead", {"Off", "On"}, 0, true},
        {"key_model", "Key Model", {"Off", "On"}, 1, true},
    }};
    return table;
}

// As with the later floats, layout() takes just the rows marked false. The first three texts of
// "stereo_mode" are indices 0 to 2, the range balanceModeOf() clamps to.
const std::array<Stepped, 2>& newStepped()
{
    static const std::array<Stepped, 2> table{{
        {"stereo_mode", "Processing", {"Stereo", "Mid-Side", "Saved routing"}, 0, false},
        {"timing_curve",
         "Timing Curve",
         {"Flat", "Natural", "Steep", "Bio", "Saved timing"},
         0,
         false},
    }};
    return table;
}

namespace
{

/** The Processing choice that the Balance value's sides follow (L/R, Mid/Side, Saved routing);
    set once that parameter exists. */
using ProcessingLink = std::shared_ptr<const juce::AudioParameterChoice*>;

// Reads the slot afresh at each call, so text follows the current Processing choice. While the
// slot is still empty the answer is 0, the Stereo case.
int balanceModeOf(const ProcessingLink& processing)
{
    const auto* choice = *processing;
    return choice != nullptr ? juce::jlimit(0, 2, choice->getIndex()) : 0;
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter(const Continuous& c,
                                                          const ProcessingLink& processing)
{
    // Hosts show and read values as the editor does, from the same rules.
    const auto text = std::make_shared<const ValueText>(c);
    // The conversions must exist before the parameter they belong to, as its constructor takes
    // them. They share this empty slot, which is filled once the parameter is built; it holds a
    // plain pointer and owns nothing.
    const auto self = std::make_shared<const juce::AudioParameterFloat*>(nullptr);
    const auto fallback = c.defaultValue;
    auto attributes =
        juce::AudioParameterFloatAttributes()
            .withLabel(c.unit)
            .withStringFromValueFunction(
                [text, processing](float value, int maximumLength)
                {
                    // The unit is joined on before the text is cut, so a short limit drops the end
                    // of the unit first. A limit of 0 or less means no cut.
                    const auto shown =
                        text->toText(static_cast<double>(value), balanceModeOf(processing)) +
                        text->suffix();
                    return maximumLength > 0 ? shown.substring(0, maximumLength) : shown;
                })
            .withValueFromStringFunction(
                [text, processing, self, fallback](const juce::String& typed)
                {
                    const auto mode = balanceModeOf(processing);
                    if (const auto value = text->fromText(typed, mode, mode))
                        return static_cast<float>(*value);
                    // Not a value: the parameter stays as it is.
                    return *self != nullptr ? (*self)->get() : fallback;
                });
    // The range has no skew and no step, so the host's 0 to 1 maps linearly: Attack at 0.5 is 0.1
    // + 0.5 * 199.9 = 100.05 ms. Changing a minimum or maximum shifts what a recorded normalised
    // value means.
    auto parameter = std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{c.id, versionHint}, c.name,
        juce::NormalisableRange<float>(c.minimum, c.maximum), c.defaultValue, attributes);
    *self = parameter.get();
    return parameter;
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter(const Stepped& s,
                                                          const ProcessingLink& processing)
{
    auto parameter = std::make_unique<juce::AudioParameterChoice>(
        juce::ParameterID{s.id, versionHint}, s.name, s.choices, s.defaultIndex);
    // Fills the slot that the float conversions already share. The layout takes over the
    // unique_ptr later, but the object stays at the same address, so the plain pointer remains
    // right.
    if (juce::String(s.id) == "stereo_mode")
        *processing = parameter.get();
    return parameter;
}

// Adds the rows whose flag equals `appended`, in table order. One call with false and one with
// true therefore cover a table exactly once.
template <typename Table>
void addAll(juce::AudioProcessorValueTreeState::ParameterLayout& layout, const Table& table,
            bool appended, const ProcessingLink& processing)
{
    for (const auto& row : table)
        if (row.appended == appended)
            layout.add(makeParameter(row, processing));
}

} // namespace

// Host positions follow from these six calls: 16 floats at 0 to 15, 14 choices at 16 to 29, 6
// appended floats at 30 to 35, 2 appended choices at 36 and 37, then 38 to 40 for the later ones.
// Hosts that address parameters by position rely on this, so new parameters belong at the end.
juce::AudioProcessorValueTreeState::ParameterLayout layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;
    const auto processing = std::make_shared<const juce::AudioParameterChoice*>(nullptr);
    addAll(result, continuous, false, processing);
    addAll(result, stepped(), false, processing);
    addAll(result, continuous, true, processing);
    addAll(result, stepped(), true, processing);
    addAll(result, newContinuous, false, processing);
    addAll(result, newStepped(), false, processing);
    return result;
}

namespace
{

// Returns a pointer into the table itself, so the table must outlive the result; the tables passed
// here have static storage. The return type follows the row type, which lets one search serve both
// kinds.
template <typename Table>
auto findIn(const Table& table, const juce::String& id) -> decltype(&table[0])
{
    for (const auto& row : table)
        if (id == row.id)
            return &row;
    return nullptr;
}

} // namespace

// An id of a choice parameter gives nullptr here, as just the two float tables are searched.
const Continuous* findContinuous(const juce::String& id)
{
    if (const auto* row = findIn(continuous, id))
        return row;
    return findIn(newContinuous, id);
}

const Stepped* findStepped(const juce::String& id)
{
    if (const auto* row = findIn(stepped(), id))
        return row;
    return findIn(newStepped(), id);
}

} // namespace brisoll::vantrel::parameters
