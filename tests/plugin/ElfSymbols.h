#pragma once

#include <set>
#include <string>

namespace brisoll::vantrel::testing
{

/** The symbols a shared object offers other objects: the defined, non-local entries of its
    dynamic symbol table. Empty when the file is not a 64-bit ELF file. */
std::set<std::string> exportedSymbols(const std::string& path);

} // namespace brisoll::vantrel::testing
