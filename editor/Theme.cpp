#include "editor/Theme.h"

#include <cmath>

namespace brisoll::vantrel
{

juce::Font Theme::getTextButtonFont(juce::TextButton&, int)
{
    return juce::Font(14.0f);
}

int Theme::getTextButtonWidthToFitText(juce::TextButton& button, int buttonHeight)
{
    const auto text = button.getButtonText();
    auto inkWidth = 0.0f;
    if (text.isNotEmpty())
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(getTextButtonFont(button, buttonHeight), text, 0.0f, 0.0f);
        inkWidth = glyphs.getBoundingBox(0, -1, false).getWidth();
    }
    return static_cast<int>(std::ceil(inkWidth + 37.0f));
}

} // namespace brisoll::vantrel
