/*
 * Asks the X server, over a connection opened for each call, for two root window properties and
 * cuts the current desktop's rectangle out of them. A property that can't be read arrives as an
 * empty list, so only lengths need checking. The connection closes on every return.
 */
#include "standalone/DesktopWorkArea.h"

#if JUCE_LINUX

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace brisoll::vantrel
{

namespace
{

/** The 32-bit items of a property of the root window (Xlib hands them over as longs). */
std::vector<long> rootCardinals(Display* display, const char* name)
{
    // With True the atom is only looked up, never made: None means no client has named such a
    // property.
    const auto atom = XInternAtom(display, name, True);
    if (atom == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const auto status =
        XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1024, False, XA_CARDINAL,
                           &type, &format, &count, &remaining, &data);
    // Owned before the checks, so that a reply of the wrong type is freed too.
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    if (status != Success || type != XA_CARDINAL || format != 32 || data == nullptr)
        return {};
    const auto* items = reinterpret_cast<const long*>(data);
    return {items, items + count};
}

} // namespace

std::optional<juce::Rectangle<int>> desktopWorkArea()
{
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (display == nullptr)
        return {};
    const auto areas = rootCardinals(display.get(), "_NET_WORKAREA");
    const auto desktop = rootCardinals(display.get(), "_NET_CURRENT_DESKTOP");
    // Four numbers per desktop, x, y, width and height: desktop 2 starts at item 8 and needs 12
    // items, else the first desktop's serve.
    auto first = desktop.empty() ? 0 : static_cast<size_t>(desktop.front()) * 4;
    if (first + 4 > areas.size())
        first = 0;
    if (areas.size() < 4)
        return {};
    const juce::Rectangle<int> area(
        static_cast<int>(areas[first]), static_cast<int>(areas[first + 1]),
        static_cast<int>(areas[first + 2]), static_cast<int>(areas[first + 3]));
    if (area.isEmpty())
        return {};
    return area;
}

} // namespace brisoll::vantrel

#else

namespace brisoll::vantrel
{

// Elsewhere the framework's displays already leave out the system's bars and docks.
std::optional<juce::Rectangle<int>> desktopWorkArea()
{
    return {};
}

} // namespace brisoll::vantrel

#endif
