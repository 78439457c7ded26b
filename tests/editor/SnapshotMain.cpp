/*
 * Hands the command-line arguments, read as UTF-8, to snapshotCommand and returns its result.
 */
#include "tools/SnapshotCommand.h"

int main(int argc, char** argv)
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));
    return brisoll::vantrel::tools::snapshotCommand(arguments);
}
