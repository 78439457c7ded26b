#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brisoll::vantrel
{

/**
 * One pure function's last argument and result for each band. Most bands hold their cut from
 * chunk to chunk, so their argument comes back bit for bit and the libm call behind it can be
 * skipped: the result is the one the call gave for those bits.
 */
class BandMemo
{
public:
    /** Sizes for `bands` bands, each as if `function` had last seen `argument`; allocates. */
    template <typename Function>
    void assign(std::size_t bands, double argument, const Function& function)
    {
        arguments.assign(bands, argument);
        results.assign(bands, function(argument));
    }

    /** function(x) for band k, from the last call where x has the same bits. */
    template <typename Function>
    double operator()(std::size_t k, double x, const Function& function) noexcept
    {
        if (std::bit_cast<std::uint64_t>(x) != std::bit_cast<std::uint64_t>(arguments[k]))
        {
            arguments[k] = x;
            results[k] = function(x);
        }
        return results[k];
    }

private:
    std::vector<double> arguments;
    std::vector<double> results;
};

} // namespace brisoll::vantrel
