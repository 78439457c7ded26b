#pragma once

// The material the benches duck: a kick every half second on the key, a 55 Hz bass on the
// track. Framework-free, so that the processor bench and the engine's section bench share it.

#include <cmath>
#include <numbers>

namespace brisoll::vantrel::bench
{

/** The key's kick at `t` seconds: a falling-pitch body, repeated every half second. */
inline double kickAt(double t)
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    const double beat = std::fmod(t, 0.5);
    return 0.9 * std::exp(-beat / 0.15) *
           std::sin(twoPi * (50.0 + 80.0 * std::exp(-beat / 0.03)) * beat);
}

/** The track's bass at `t` seconds, before its noise. */
inline double bassAt(double t)
{
    return 0.3 * std::sin(2.0 * std::numbers::pi * 55.0 * t);
}

/** The right key channel when the key's channels differ: a softer kick a quarter of a beat
    later. */
inline double laterKickAt(double t)
{
    return 0.7 * kickAt(t + 0.125);
}

} // namespace brisoll::vantrel::bench
