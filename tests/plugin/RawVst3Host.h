#pragma once

#include <string>

namespace brisoll::vantrel::testing
{

/** Opens the built VST3 file with dlopen as a host not built on the framework does, makes one
    instance of its audio component, activates and ends it, and closes the file. Returns whether
    the instance was made, initialised and activated. */
bool cycleVst3(const std::string& binary);

} // namespace brisoll::vantrel::testing
