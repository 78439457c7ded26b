/*
 * Tells whether a file is mapped by comparing its canonical path with the end of each line in
 * /proc/self/maps.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace brisoll::vantrel::testing
{

/** Whether the file is mapped into this process. */
inline bool mapped(const std::string& file)
{
    // Throws when the file does not exist.
    const auto path = std::filesystem::canonical(file).string();
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= path.size() &&
            line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

} // namespace brisoll::vantrel::testing
