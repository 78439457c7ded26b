/*
 * Copies the stored pixels into a JUCE image, with full opacity added, and encodes it as a PNG
 * file.
 */
#include "ScreenPicture.h"

#include <juce_graphics/juce_graphics.h>

namespace brisoll::vantrel::testing
{

bool ScreenPicture::writePng(const std::string& path) const
{
    juce::Image image(juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(x, y, juce::Colour(0xff000000u | at(x, y)));
    juce::File file(path);
    // FileOutputStream appends to an existing file, so an older picture must go first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

} // namespace brisoll::vantrel::testing
