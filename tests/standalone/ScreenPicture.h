#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brisoll::vantrel::testing
{

/** A picture of the screen as 0xRRGGBB pixels, row by row, and where it is written as PNG. */
struct ScreenPicture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const
    {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }

    /** Writes the picture as a PNG file; false when it cannot. */
    bool writePng(const std::string& path) const;
};

} // namespace brisoll::vantrel::testing
