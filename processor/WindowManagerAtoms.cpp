#include "processor/WindowManagerAtoms.h"

#include <dlfcn.h>

#include <array>

namespace brisoll::vantrel
{

WindowManagerAtoms::WindowManagerAtoms()
    // The framework loads Xlib at run time as well; the plug-in does not link it.
    : xlib(dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL))
{
    if (xlib == nullptr)
        return;
    using Open = void* (*)(const char*);
    using Intern = int (*)(void*, char**, int, int, unsigned long*);
    auto* open = reinterpret_cast<Open>(dlsym(xlib, "XOpenDisplay"));
    auto* intern = reinterpret_cast<Intern>(dlsym(xlib, "XInternAtoms"));
    if (open == nullptr || intern == nullptr || (display = open(nullptr)) == nullptr)
        return;
    std::array<char*, 6> names{
        const_cast<char*>("WM_PROTOCOLS"),     const_cast<char*>("WM_TAKE_FOCUS"),
        const_cast<char*>("WM_DELETE_WINDOW"), const_cast<char*>("_NET_WM_PING"),
        const_cast<char*>("WM_CHANGE_STATE"),  const_cast<char*>("WM_STATE")};
    std::array<unsigned long, names.size()> atoms{};
    // Made where missing, not only looked up; the reply says the server has them.
    intern(display, names.data(), static_cast<int>(names.size()), 0, atoms.data());
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    if (display != nullptr)
        if (auto* close = reinterpret_cast<int (*)(void*)>(dlsym(xlib, "XCloseDisplay")))
            close(display);
    if (xlib != nullptr)
        dlclose(xlib);
}

} // namespace brisoll::vantrel
