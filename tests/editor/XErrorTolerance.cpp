/*
 * Ignores every X protocol error process-wide; fatal I/O errors keep a handler of their own.
 */
#include "XErrorTolerance.h"

#include <X11/Xlib.h>

namespace brisoll::vantrel::testing
{

void tolerateXErrors()
{
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

} // namespace brisoll::vantrel::testing
