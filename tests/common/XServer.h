#pragma once

// Include after the test framework: Xlib's macros (None, Bool) would rename its names.
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace brisoll::vantrel::testing
{

/** A connection to the X server of DISPLAY, or null when none answers within three seconds. An
    X server resets when its last client leaves, and refuses connections meanwhile: a test that
    opens one right after the one before it closed its own would otherwise find no server. */
inline Display* openXServer()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    Display* display = XOpenDisplay(nullptr);
    while (display == nullptr && std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        display = XOpenDisplay(nullptr);
    }
    return display;
}

/** A window on the X server of DISPLAY, mapped, for a host to put a plug-in's editor in; closed
    with the connection when the object goes. */
class HostWindow
{
public:
    HostWindow()
        : display(openXServer())
    {
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1120, 988, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~HostWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    /** A server answered. */
    bool open() const { return display != nullptr; }
    /** The window's id. */
    Window id() const { return window; }

private:
    Display* display = nullptr;
    Window window = 0;
};

} // namespace brisoll::vantrel::testing
