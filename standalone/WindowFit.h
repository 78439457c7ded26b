#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace brisoll::vantrel
{

/** Where the Standalone window goes on a screen's usable area: the editor at the largest size
    of its fixed ratio that the area holds within the editor's limits (or at a remembered size
    that still fits), and the window around it wholly inside the area. An area too small for the
    editor's minimum has the application drawn smaller, the editor at its minimum. */
class WindowFit
{
public:
    /** An editor's width and height in pixels. */
    struct Size
    {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };

    /** `area` is the screen's usable area and `furniture` what the window adds around the
        editor (frame, title bar, notification bar), both in pixels of the application drawn at
        its own size. */
    WindowFit(juce::Rectangle<int> area, juce::BorderSize<int> furniture);

    /** The factor by which the application is to be drawn smaller for the window to hold the
        editor at its minimum inside the area; 1 when it already does. */
    float scale() const { return drawnScale; }

    /** The editor's size: `remembered` where it is of the editor's ratio and limits and fits;
        otherwise the largest that fits, never below the editor's minimum. */
    Size editorSize(std::optional<Size> remembered) const;

    /** The window around an editor of `editor`'s size, in pixels of the application drawn at
        `scale()`: at `rememberedTopLeft` moved as little as needed to lie wholly inside the
        area, or centred in it. A window larger than the area keeps to the area's top-left
        corner, where its title bar and the editor's header are. */
    juce::Rectangle<int> windowBounds(Size editor,
                                      std::optional<juce::Point<int>> rememberedTopLeft) const;

private:
    juce::BorderSize<int> furniture;
    float drawnScale = 1.0f;
    juce::Rectangle<int> area;
};

} // namespace brisoll::vantrel
