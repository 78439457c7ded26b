#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace brisoll::vantrel::tools
{

/** A user's mistake or an unusable input: reported as one line, exit status 1. */
class ToolError : public std::runtime_error
{
public:
    explicit ToolError(const juce::String& message)
        : std::runtime_error(message.toStdString())
    {
    }
};

} // namespace brisoll::vantrel::tools
