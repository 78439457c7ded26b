#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace brisoll::vantrel
{

/** The band lags and key model narrowers that depend on the rate alone, per quality (0 Normal,
    1 HD), one entry per band of that quality's plan. */
struct RateLags
{
    std::array<std::vector<int>, 2> preciseLags;
    std::array<std::vector<int>, 2> keyLags;
    std::array<std::vector<double>, 2> narrowers;
};

/** Simulates every band's detector and key tracker at a rate, on the calling thread. Takes a
    while (a tenth of a second at 48 kHz, half a second at 192 kHz on one core): the common
    rates come from `builtRateLags` instead. */
RateLags computeRateLags(double rate);

/** One rate's `RateLags` as computed when the library was built. */
struct BuiltRateLags
{
    double rate;
    std::array<std::span<const int>, 2> preciseLags;
    std::array<std::span<const int>, 2> keyLags;
    std::array<std::span<const double>, 2> narrowers;
};

/** The common rates' lags, computed by the build with the same object code as
    `computeRateLags` (a generated source). */
std::span<const BuiltRateLags> builtRateLags();

/** How many bands of a plan lie below 600 Hz, where the key model works. */
std::size_t keyModelBandsOf(const std::vector<double>& plan);

/** The rates `builtRateLags` covers, which the build tabulates. */
inline constexpr std::array<double, 6> commonRates{44100.0, 48000.0,  88200.0,
                                                   96000.0, 176400.0, 192000.0};

} // namespace brisoll::vantrel
