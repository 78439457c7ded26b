#pragma once

#include <juce_core/juce_core.h>

namespace brisoll::vantrel::testing
{

/** What a run of the real `vantrel` executable said and returned. */
struct Run
{
    int exitCode = -1;
    /** Standard output and standard error together, or the streams asked for. */
    juce::String output;
};

/** Runs `vantrel` with these arguments, as a user would from a shell; `streams` are the
    juce::ChildProcess flags of what to read. */
inline Run runVantrel(const juce::StringArray& arguments,
                      int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
{
    juce::StringArray command{VANTREL_EXECUTABLE};
    command.addArray(arguments);
    juce::ChildProcess process;
    Run run;
    if (!process.start(command, streams))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(120000);
    run.exitCode = static_cast<int>(process.getExitCode());
    return run;
}

} // namespace brisoll::vantrel::testing
