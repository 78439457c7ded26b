#pragma once

#include "tools/ToolError.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace brisoll::vantrel::tools
{

/** Writes a command's help on standard output; returns the exit status for it, 0. */
inline int printHelp(const char* text)
{
    std::cout << text << std::flush;
    return 0;
}

/** Walks a subcommand's arguments: flags, and the values that follow them. */
class ArgumentReader
{
public:
    explicit ArgumentReader(const juce::StringArray& arguments)
        : list(arguments)
    {
    }

    /** True when any argument asks for help: help wins over every other argument, so that
        `--help` appended to a half-written command line shows how to finish it. */
    bool asksForHelp() const { return list.contains("--help") || list.contains("-h"); }

    bool done() const { return position >= list.size(); }

    /** The next argument. */
    juce::String next() { return list[position++]; }

    /** True when an argument is left and it is not a flag. */
    bool valueFollows() const { return !done() && !list[position].startsWith("--"); }

    /** The value after a flag; a missing one is an error naming the flag. */
    juce::String valueOf(const juce::String& flag)
    {
        if (done())
            throw ToolError(flag + " needs a value");
        return next();
    }

    /** An integer value within limits. */
    int integerOf(const juce::String& flag, int lowest, int highest)
    {
        const auto text = valueOf(flag).trim();
        if (!text.containsOnly("0123456789") || text.isEmpty() || text.length() > 9 ||
            text.getIntValue() < lowest || text.getIntValue() > highest)
            throw ToolError(flag + " must be a whole number from " + juce::String(lowest) + " to " +
                            juce::String(highest) + ", got \"" + text + "\"");
        return text.getIntValue();
    }

    /** A number of seconds, 0 or later. */
    double secondsOf(const juce::String& flag)
    {
        const auto text = valueOf(flag).trim();
        const auto* start = text.toRawUTF8();
        char* end = nullptr;
        const auto seconds = std::strtod(start, &end);
        if (text.isEmpty() || end == start || *end != '\0' || !std::isfinite(seconds))
            throw ToolError(flag + " takes a time in seconds, got \"" + text + "\"");
        if (seconds < 0.0)
            throw ToolError(flag + " " + text + " is before the start of the track");
        return seconds;
    }

private:
    juce::StringArray list;
    int position = 0;
};

} // namespace brisoll::vantrel::tools
