/*
 * Doubles upward from the 1/512 note, tests the triplet, plain and dotted form of each step
 * against the range, then sorts what passed, because a dotted note is longer than the next step's
 * triplet.
 */
#include "editor/TempoDivision.h"

#include <algorithm>
#include <cmath>

namespace brisoll::vantrel
{

namespace
{

juce::String wholeNumber(double n)
{
    if (n < 9.0e15)
        return juce::String(static_cast<juce::int64>(n));
    return juce::String(n, 0);
}

} // namespace

std::vector<TempoDivision> tempoDivisions(double bpm, double maxMs)
{
    std::vector<TempoDivision> result;
    if (!(bpm > 0.0) || !std::isfinite(bpm) || !std::isfinite(maxMs))
        return result;

    // A whole note is four beats, 240000 / bpm ms. At 120 bpm that is 2000 ms, so d starts at
    // 3.90625 ms.
    auto d = 240000.0 / bpm / 512.0;
    const auto lo = std::max(d, 0.1);
    const auto hi = std::min(maxMs, 2000.0);
    if (lo > hi || hi < d * 2.0 / 3.0)
        return result;

    const auto addIfInside = [&](double ms, const juce::String& name)
    {
        if (ms >= lo && ms <= hi)
            result.push_back({ms, name});
    };

    // The numerator only grows past 1 beyond whole notes; a double keeps absurd tempos
    // (many doublings) free of integer overflow.
    double numerator = 1.0;
    int denominator = 512;
    while (true)
    {
        const auto name = wholeNumber(numerator) + "/" + juce::String(denominator);
        addIfInside(d * 2.0 / 3.0, name + "T");
        addIfInside(d, name);
        addIfInside(d * 1.5, name + "D");
        if (denominator < 2)
            numerator *= 2.0;
        else
            denominator /= 2;
        d *= 2.0;
        // The triplet is the shortest of the next three lengths, so once it exceeds hi nothing
        // later can fit.
        if (!std::isfinite(d) || hi < d * 2.0 / 3.0)
            break;
    }

    std::stable_sort(result.begin(), result.end(),
                     [](const TempoDivision& a, const TempoDivision& b) { return a.ms < b.ms; });
    return result;
}

} // namespace brisoll::vantrel
