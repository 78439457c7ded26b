#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace brisoll::vantrel
{

/** The spectrum view's 8192-point radix-2 transform, its tables built once. */
class Fft
{
public:
    static constexpr uint32_t size = 8192;
    static constexpr uint32_t bits = 13;

    Fft();

    /** In-place forward transform (negative exponent, no scaling) of size points. */
    void transform(std::complex<double>* data) const;

private:
    std::vector<std::complex<double>> twiddles;
    std::vector<uint32_t> bitReversed;
};

} // namespace brisoll::vantrel
