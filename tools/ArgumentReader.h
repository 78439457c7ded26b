#pragma once

#include "tools/ToolError.h"

#include <juce_core/juce_core.h>

namespace brisoll::vantrel::tools
{

/** Walks a subcommand's arguments: flags, and the values that follow them. */
class ArgumentReader
{
public:
    explicit ArgumentReader(const juce::StringArray& arguments)
        : list(arguments)
    {
    }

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

private:
    juce::StringArray list;
    int position = 0;
};

} // namespace brisoll::vantrel::tools
