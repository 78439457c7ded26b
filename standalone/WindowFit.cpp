#include "standalone/WindowFit.h"

#include "editor/PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace brisoll::vantrel
{

namespace
{

constexpr double ratio =
    static_cast<double>(VantrelEditor::designWidth) / VantrelEditor::designHeight;

bool withinLimits(WindowFit::Size size)
{
    return size.width >= VantrelEditor::minimumWidth && size.width <= VantrelEditor::maximumWidth &&
           size.height >= VantrelEditor::minimumHeight &&
           size.height <= VantrelEditor::maximumHeight
           // The editor's constrainer rounds one side from the other.
           && std::abs(size.width - size.height * ratio) <= 1.0;
}

} // namespace

WindowFit::WindowFit(juce::Rectangle<int> usableArea, juce::BorderSize<int> windowFurniture)
    : area(usableArea)
    , furniture(windowFurniture)
{
}

float WindowFit::scaleToHoldMinimum() const
{
    const auto width = furniture.getLeftAndRight() + VantrelEditor::minimumWidth;
    const auto height = furniture.getTopAndBottom() + VantrelEditor::minimumHeight;
    const auto exact = std::min({1.0, static_cast<double>(area.getWidth()) / width,
                                 static_cast<double>(area.getHeight()) / height});
    // A little under, so that rounding to whole pixels never puts the window past the edge.
    return static_cast<float>(std::floor(exact * 1000.0) / 1000.0);
}

WindowFit::Size WindowFit::editorSize(std::optional<Size> remembered) const
{
    const auto roomWidth = area.getWidth() - furniture.getLeftAndRight();
    const auto roomHeight = area.getHeight() - furniture.getTopAndBottom();
    if (remembered && withinLimits(*remembered) && remembered->width <= roomWidth &&
        remembered->height <= roomHeight)
        return *remembered;

    auto height = std::min({VantrelEditor::maximumHeight, roomHeight,
                            static_cast<int>(std::floor(roomWidth / ratio))});
    if (remembered)
        height = std::min(height, remembered->height);
    if (height <= VantrelEditor::minimumHeight)
        return {VantrelEditor::minimumWidth, VantrelEditor::minimumHeight};
    return {juce::roundToInt(height * ratio), height};
}

juce::Rectangle<int>
WindowFit::windowBounds(Size editor, std::optional<juce::Point<int>> rememberedTopLeft) const
{
    const juce::Rectangle<int> window(editor.width + furniture.getLeftAndRight(),
                                      editor.height + furniture.getTopAndBottom());
    const auto wanted = rememberedTopLeft ? window.withPosition(*rememberedTopLeft)
                                          : window.withCentre(area.getCentre());
    // The far edge first, then the near one: too large a window keeps its top-left on screen.
    const auto x =
        std::max(area.getX(), std::min(wanted.getX(), area.getRight() - window.getWidth()));
    const auto y =
        std::max(area.getY(), std::min(wanted.getY(), area.getBottom() - window.getHeight()));
    return wanted.withPosition(x, y);
}

} // namespace brisoll::vantrel
