#pragma once

#include <juce_core/juce_core.h>

namespace brisoll::vantrel::testing
{

/** What a run of the real `vantrel` executable said and returned. */
struct Run
{
    int exitCode = -1;
    /** Standard output and standard error together. */
    juce::String output;
};

/** Runs `vantrel` with these arguments, as a user would from a shell. */
inline Run runVantrel(const juce::StringArray& arguments)
{
    juce::StringArray command{VANTREL_EXECUTABLE};
    command.addArray(arguments);
    juce::ChildProcess process;
    Run run;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(120000);
    run.exitCode = static_cast<int>(process.getExitCode());
    return run;
}

} // namespace brisoll::vantrel::testing
