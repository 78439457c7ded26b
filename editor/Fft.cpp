/*
 * Computes the forward transform in place: the constructor fills the tables, and transform() only
 * reads them while reordering the points and merging ever larger blocks.
 */
#include "editor/Fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace brisoll::vantrel
{

Fft::Fft()
    : twiddles(size / 2)
    , bitReversed(size)
{
    for (uint32_t k = 0; k < size / 2; ++k)
        twiddles[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / size);
    for (uint32_t i = 0; i < size; ++i)
    {
        uint32_t reversed = 0;
        // Bit b moves to bit 12 - b, so index 1 maps to 4096.
        for (uint32_t b = 0; b < bits; ++b)
            reversed |= ((i >> b) & 1u) << (bits - 1 - b);
        bitReversed[i] = reversed;
    }
}

void Fft::transform(std::complex<double>* data) const
{
    for (uint32_t i = 0; i < size; ++i)
        if (i < bitReversed[i])
            std::swap(data[i], data[bitReversed[i]]);

    for (uint32_t block = 2; block <= size; block *= 2)
    {
        const auto half = block / 2;
        // Block 2 uses only twiddle 0; block 8192 has stride 1 and uses all 4096.
        const auto stride = size / block;
        for (uint32_t start = 0; start < size; start += block)
            for (uint32_t j = 0; j < half; ++j)
            {
                const auto t = twiddles[j * stride] * data[start + j + half];
                data[start + j + half] = data[start + j] - t;
                data[start + j] = data[start + j] + t;
            }
    }
}

} // namespace brisoll::vantrel
