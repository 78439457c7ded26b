#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace brisoll::vantrel
{

/** Where the Standalone window goes on a screen's usable area: the editor at the largest size
    of its fixed ratio that the area holds within the editor's limits (or at a remembered size
    that still fits), and the window around it wholly inside the area. */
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
        editor (frame, title bar, notification bar), both in the same pixels. */
    WindowFit(juce::Rectangle<int> area, juce::BorderSize<int> furniture);

    /** The factor by which everything must be drawn smaller for the window to hold the editor
        at its minimum size inside the area; 1 when it already does. */
    float scaleToHoldMinimum() const;

    /** The editor's size: `remembered` where it is of the editor's ratio and limits and fits;
        otherwise the largest that fits and is no taller than `remembered`; never below the
        editor's minimum. */
    Size editorSize(std::optional<Size> remembered) const;

    /** The window around an editor of `editor`'s size: at `rememberedTopLeft` moved as little as
        needed to lie wholly inside the area, or centred in it. A window larger than the area
        keeps to the area's top-left corner, where its title bar and the editor's header are. */
    juce::Rectangle<int> windowBounds(Size editor,
                                      std::optional<juce::Point<int>> rememberedTopLeft) const;

private:
    juce::Rectangle<int> area;
    juce::BorderSize<int> furniture;
};

} // namespace brisoll::vantrel
