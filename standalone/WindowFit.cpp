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
constexpr WindowFit::Size minimum{VantrelEditor::minimumWidth, VantrelEditor::minimumHeight};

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
    : furniture(windowFurniture)
    , area(usableArea)
{
    const auto width = furniture.getLeftAndRight() + minimum.width;
    const auto height = furniture.getTopAndBottom() + minimum.height;
    if (width <= area.getWidth() && height <= area.getHeight())
        return;
    // The screen's pixels are whole, and the window's place and size are each rounded to them
    // on their own: drawn smaller, the area is taken a pixel in on every side, so that no
    // rounding puts the window past the screen's edge.
    const auto exact = std::min(static_cast<double>(area.getWidth()) / (width + 2),
                                static_cast<double>(area.getHeight()) / (height + 2));
    drawnScale = static_cast<float>(std::floor(exact * 1000.0) / 1000.0);
    const auto drawn = usableArea.toDouble() / drawnScale;
    area = juce::Rectangle<int>::leftTopRightBottom(static_cast<int>(std::ceil(drawn.getX())),
                                                    static_cast<int>(std::ceil(drawn.getY())),
                                                    static_cast<int>(std::floor(drawn.getRight())),
                                                    static_cast<int>(std::floor(drawn.getBottom())))
               .reduced(1);
}

WindowFit::Size WindowFit::editorSize(std::optional<Size> remembered) const
{
    if (drawnScale < 1.0f)
        return minimum;
    const auto roomWidth = area.getWidth() - furniture.getLeftAndRight();
    const auto roomHeight = area.getHeight() - furniture.getTopAndBottom();
    if (remembered && withinLimits(*remembered) && remembered->width <= roomWidth &&
        remembered->height <= roomHeight)
        return *remembered;

    // A remembered size too large for the area gives way to the largest that fits; one outside
    // the editor's limits is not the editor's.
    const auto height = std::min({VantrelEditor::maximumHeight, roomHeight,
                                  static_cast<int>(std::floor(roomWidth / ratio))});
    if (height <= minimum.height)
        return minimum;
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
