/*
 * Converts between ID=VALUE text, parameter values in plain units and the processor's normalised
 * values. parseAssignment checks the text against the parameter and returns a plain value, or
 * throws a ToolError that tells the user what was expected. applyAssignment later normalises that
 * value and sets it, so parsing alone changes no parameter. plainValues goes the other way and
 * reads the current settings into an object.
 */
#include "tools/ParameterAssignments.h"

#include "tools/ToolError.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brisoll::vantrel::tools
{

namespace
{

bool parseNumber(const juce::String& text, double& result)
{
    // The whole text must be one finite number: "12 dB", "inf" and "nan" fail. result may be
    // overwritten even then, so callers must go by the return value.
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    // Points into trimmed, which therefore has to stay alive until end has been checked.
    const auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    result = std::strtod(start, &end);
    return end != start && *end == '\0' && std::isfinite(result);
}

juce::String withoutSpaces(const juce::String& text)
{
    return text.removeCharacters(" \t");
}

/** A bound as `vantrel params` prints it, read back: a value typed from that listing is
    compared with what the user saw, not with the float the range holds (0.1 as a float is a
    little above 0.1). */
double printedBound(float bound)
{
    double value = static_cast<double>(bound);
    parseNumber(boundText(bound), value);
    return value;
}

} // namespace

juce::String boundText(float bound)
{
    // Used for the range message and, through printedBound, for the range check, so both follow
    // the same printed form.
    return juce::String(bound);
}

ParameterAssignment parseAssignment(juce::AudioProcessorValueTreeState& state,
                                    const juce::String& text, const juce::String& flag)
{
    // Rejects a missing '=' and an empty id alike. Only the first '=' splits, so later ones belong
    // to the value.
    const auto equals = text.indexOfChar('=');
    if (equals <= 0)
        throw ToolError(flag + " expects ID=VALUE, got \"" + text + "\"");

    const auto id = text.substring(0, equals).trim();
    const auto valueText = text.substring(equals + 1).trim();
    auto* parameter = state.getParameter(id);
    if (parameter == nullptr)
        throw ToolError("unknown parameter id \"" + id + "\" (see: vantrel params)");

    // Names are tried before indices, so a choice with a numeric name wins: among "1", "2" and
    // "4", the text "2" gives index 1, not 2.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
    {
        for (int i = 0; i < choice->choices.size(); ++i)
            if (choice->choices[i].equalsIgnoreCase(valueText))
                return {id, static_cast<float>(i)};
        // "10ms" for "10 ms": shell quoting is easy to forget.
        for (int i = 0; i < choice->choices.size(); ++i)
            if (withoutSpaces(choice->choices[i]).equalsIgnoreCase(withoutSpaces(valueText)))
                return {id, static_cast<float>(i)};

        // An index must be whole and in range: with three choices "2" and "2.0" pass, while "1.5"
        // and "3" don't.
        double index = 0.0;
        if (parseNumber(valueText, index) && index == std::floor(index) && index >= 0.0 &&
            index < choice->choices.size())
            return {id, static_cast<float>(index)};

        throw ToolError("\"" + valueText + "\" is not a choice of " + id + " (" +
                        choice->choices.joinIntoString(", ") + ", or 0-" +
                        juce::String(choice->choices.size() - 1) + ")");
    }

    const auto range = parameter->getNormalisableRange();
    double value = 0.0;
    if (!parseNumber(valueText, value))
        throw ToolError("\"" + valueText + "\" is not a number for " + id);
    // The limits are widened to take in both the stored and the printed bound. A start of 0.1f is
    // slightly above 0.1, so a typed 0.1 would otherwise be refused.
    const auto lowest = std::min(static_cast<double>(range.start), printedBound(range.start));
    const auto highest = std::max(static_cast<double>(range.end), printedBound(range.end));
    if (value < lowest || value > highest)
        throw ToolError(id + " = " + valueText + " is outside its range " + boundText(range.start) +
                        " to " + boundText(range.end));
    // A value accepted through the widened limits may lie just outside the real range, so it is
    // clamped back.
    return {id, std::clamp(static_cast<float>(value), range.start, range.end)};
}

void applyAssignment(juce::AudioProcessorValueTreeState& state,
                     const ParameterAssignment& assignment)
{
    // The id must exist in this state, as parseAssignment ensures for the state it was given; the
    // assertion only checks this in debug builds.
    auto* parameter = state.getParameter(assignment.id);
    jassert(parameter != nullptr);
    // The setter expects a value from 0 to 1, while the assignment holds plain units, or the index
    // for a choice.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(assignment.plainValue));
}

juce::var plainValues(juce::AudioProcessor& processor)
{
    // Reference counted: the var returned at the end takes hold of it, so it isn't deleted here.
    auto* values = new juce::DynamicObject();
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
        {
            const auto plain = ranged->convertFrom0to1(ranged->getValue());
            // A choice is stored as its integer index; rounding removes any small error from
            // converting out of the normalised value.
            if (dynamic_cast<juce::AudioParameterChoice*>(ranged) != nullptr)
                values->setProperty(ranged->getParameterID(), juce::roundToInt(plain));
            else
                values->setProperty(ranged->getParameterID(), static_cast<double>(plain));
        }
    return juce::var(values);
}

} // namespace brisoll::vantrel::tools
