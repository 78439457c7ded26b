/*
 * Turns a knob's value into display text and typed text back into a value, using flags fixed once
 * from the parameter's descriptor. Typed text is trimmed, stripped of side name or unit, checked
 * against a pattern and only then converted, so malformed input gives no value instead of a
 * partial number. Mix is stored as a fraction but shown and typed as a percentage, so the two
 * directions scale by 100 in opposite ways.
 */
#include "processor/ValueText.h"

#include <charconv>
#include <cmath>
#include <regex>
#include <string>

namespace brisoll::vantrel
{

namespace
{

const std::regex& syntax()
{
    // Accepts "5.", ".5" and "-1e3". Words such as "inf" and "nan", which from_chars would read,
    // fail here.
    static const std::regex pattern{
        R"(^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$)", std::regex::ECMAScript};
    return pattern;
}

const std::regex& sideSyntax()
{
    // No minus sign or exponent: the side name in front already decides the sign.
    static const std::regex pattern{R"(^[+]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)$)",
                                    std::regex::ECMAScript};
    return pattern;
}

/** The number of a text that already matched one of the patterns; nothing when it is not
    a finite double. */
std::optional<double> numberOf(const juce::String& text)
{
    // from_chars takes no leading '+', though both patterns allow one.
    auto digits = text.toStdString();
    if (!digits.empty() && digits.front() == '+')
        digits.erase(0, 1);
    double value = 0.0;
    const auto* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (error != std::errc{} || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool matches(const juce::String& text, const std::regex& pattern)
{
    return std::regex_match(text.toStdString(), pattern);
}

} // namespace

// The flags read id and unit, so those two must stay declared before them: members initialise in
// declaration order.
ValueText::ValueText(const parameters::Continuous& descriptor)
    : id(descriptor.id)
    , unit(descriptor.unit)
    , minimum(static_cast<double>(descriptor.minimum))
    , maximum(static_cast<double>(descriptor.maximum))
    , percent(id == "mix")
    , balance(id == "stereo_balance")
    , filter(id == "sc_hpf" || id == "sc_lpf")
    , highPass(id == "sc_hpf")
    , offValue(id == "sc_hpf" ? minimum : maximum)
    , twoDecimals(unit == "ms")
{
    // Mix shows its fraction as a percentage, so a typed "%" has to be understood as well.
    if (percent && unit.isEmpty())
        unit = "%";
}

juce::String ValueText::suffix() const
{
    if (filter || balance)
        return {};
    if (percent)
        return " %";
    return unit.isEmpty() ? juce::String() : " " + unit;
}

juce::String ValueText::toText(double value, int balanceMode) const
{
    // The high-pass is off at its lowest setting, the low-pass at its highest.
    if (filter && ((highPass && value <= offValue) || (!highPass && value >= offValue)))
        return "Off";

    auto t = percent ? value * 100.0 : value;
    juce::String number;
    if (twoDecimals)
    {
        // Values that would round to zero lose their sign, so -0.004 doesn't show as "-0.0".
        if (std::abs(t) < 0.005)
            t = 0.0;
        // One trailing zero goes: 1.50 shows as "1.5", 2.00 as "2.0".
        number = juce::String(t, 2);
        if (number.endsWithChar('0'))
            number = number.dropLastCharacters(1);
    }
    else
    {
        if (std::abs(t) < 0.05)
            t = 0.0;
        number = juce::String(t, 1);
    }

    if (balance)
    {
        if (balanceMode == 2)
            return "Saved";
        if (std::abs(t) < 0.05)
            return "0.0%";
        const auto* side =
            t < 0.0 ? (balanceMode == 1 ? "Mid " : "L ") : (balanceMode == 1 ? "Side " : "R ");
        return side + juce::String(std::abs(t), 1) + "%";
    }
    if (filter)
        return number + " Hz";
    return number;
}

std::optional<double> ValueText::fromText(const juce::String& text, int balanceMode,
                                          int stereoMode) const
{
    auto s = text.trim();

    if (balance)
    {
        // L/R and Mid/Side entries count only while that same mode is in force.
        if (balanceMode == 2 || balanceMode != stereoMode)
            return std::nullopt;
        const auto u = s.toUpperCase().replace(",", ".");
        const juce::String left = balanceMode == 1 ? "MID" : "L";
        const juce::String right = balanceMode == 1 ? "SIDE" : "R";
        const auto isLeft = u.startsWith(left);
        if (isLeft || u.startsWith(right))
        {
            // "L 30%" gives -30 and, in mode 1, "Side 12,5" gives 12.5.
            auto rest = u.substring((isLeft ? left : right).length()).trim();
            if (rest.endsWithChar('%'))
                rest = rest.dropLastCharacters(1).trim();
            rest = rest.replace(",", ".");
            if (!matches(rest, sideSyntax()))
                return std::nullopt;
            const auto n = numberOf(rest);
            if (!n || *n > 100.0)
                return std::nullopt;
            return isLeft ? -*n : *n;
        }
    }

    if (unit.isNotEmpty() && s.endsWithIgnoreCase(unit))
        s = s.dropLastCharacters(unit.length()).trimEnd();

    if (filter && s.equalsIgnoreCase("Off"))
        return offValue;

    s = s.replace(",", ".");
    if (!matches(s, syntax()))
        return std::nullopt;
    auto n = numberOf(s);
    if (!n)
        return std::nullopt;
    // A typed "35 %" becomes 0.35.
    if (percent)
        *n /= 100.0;
    // Only Balance is range-checked here; other numbers are returned even outside minimum and
    // maximum.
    if (balance && (*n < minimum || *n > maximum))
        return std::nullopt;
    return n;
}

} // namespace brisoll::vantrel
