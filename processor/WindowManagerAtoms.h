#pragma once

namespace brisoll::vantrel
{

/** While it lives, the X server the editor will open on has the atoms of the window manager's
    protocols that the framework's windows look up without making them (WM_PROTOCOLS, WM_STATE,
    ...). An X server that runs no window manager, as a headless host's does, has none: the
    window's requests then name atom 0 and a host keeping Xlib's default error handler ends.
    Made around the first instance (the framework's message thread opens its display and looks
    the atoms up then); its own connection keeps the server, which resets when its last client
    leaves, from forgetting them before the framework's is open. Does nothing without an X
    server. */
class WindowManagerAtoms
{
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();
    WindowManagerAtoms(const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator=(const WindowManagerAtoms&) = delete;

private:
    void* xlib = nullptr;
    void* display = nullptr;
};

} // namespace brisoll::vantrel
