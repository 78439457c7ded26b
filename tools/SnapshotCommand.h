#pragma once

#include <juce_core/juce_core.h>

namespace brisoll::vantrel::tools
{

/** Renders the editor as a host shows it into a PNG:
    snapshot --out FILE.png [--width W] [--state FILE] [--set ID=VALUE]... [--audio T [K]].
    Takes the arguments after the word "snapshot"; returns the process exit code and reports
    bad input in one line on stderr. */
int snapshotCommand(const juce::StringArray& arguments);

} // namespace brisoll::vantrel::tools
