#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace brisoll::vantrel
{

/** The work area the window manager publishes for the current desktop: the screens less their
    panels and docks, in the root window's pixels. Nothing where no window manager publishes one
    or there is no X server, and nothing on other systems, whose displays the framework reads
    less their bars. The framework takes a screen's whole area as usable on Linux. */
std::optional<juce::Rectangle<int>> desktopWorkArea();

} // namespace brisoll::vantrel
