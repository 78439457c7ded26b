/*
 * Turns a command line into one command call and an exit status. main gathers the words after the
 * command name and passes both to runCommand, which returns the command's own status or -1 for a
 * name it doesn't know. Only after a -1 are the version, the help forms and the unknown-command
 * message tried. An exception from a command ends in main as one line on stderr and status 1,
 * while status 2 means the command line named no known command.
 */
#include "tools/DemoMaterial.h"
#include "tools/ParamsCommand.h"
#include "tools/PresetsCommand.h"
#include "tools/RenderJob.h"
#include "tools/SnapshotCommand.h"
#include "tools/StateCommand.h"
#include "tools/ToolError.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{

constexpr const char* usage =
    "usage: vantrel <command> [options]; vantrel <command> --help explains one\n"
    "  render --track T [--key K] --out O [--preset P | --state S] [--set ID=VALUE]...\n"
    "         [--at SECONDS ID=VALUE]... [--block N] [--compensate] [--report R] [--plot P]\n"
    "         [--save-state S]\n"
    "  demo [DIR]        synthesise material and render it (default DIR out/demo)\n"
    "  params            list every parameter\n"
    "  presets [--vst3 DIR]  list the factory presets, or write them as VST3 preset files\n"
    "  state show FILE   a saved state's parameters and learned hits\n"
    "  snapshot --out FILE.png [--width W] [--state S] [--set ID=VALUE]... [--audio T [K]]\n"
    "  --version         print the version\n";

// -1 is kept for an unknown name, so a command must return 0 or more: main would take a negative
// status for an unknown command.
int runCommand(const juce::String& command, const juce::StringArray& arguments)
{
    using namespace brisoll::vantrel::tools;
    if (command == "render")
        return renderCommand(arguments);
    if (command == "demo")
        return demoCommand(arguments);
    if (command == "params")
        return paramsCommand(arguments);
    if (command == "presets")
        return presetsCommand(arguments);
    if (command == "state")
        return stateCommand(arguments);
    if (command == "snapshot")
        return snapshotCommand(arguments);
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace brisoll::vantrel::tools;
    // Declared ahead of the other locals, so JUCE is initialised before a command runs and shut
    // down after they are destroyed.
    const juce::ScopedJuceInitialiser_GUI framework;

    juce::StringArray arguments;
    for (int i = 2; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));
    const juce::String command = argc >= 2 ? juce::String::fromUTF8(argv[1]) : juce::String();

    try
    {
        if (const auto status = runCommand(command, arguments); status >= 0)
            return status;
        if (command == "--version")
        {
            std::cout << "vantrel (" JucePlugin_Name ") " JucePlugin_VersionString << std::endl;
            return 0;
        }
        if (command == "--help" || command == "-h" || (command == "help" && arguments.isEmpty()))
        {
            std::cout << usage;
            return 0;
        }
        // "help render" runs as "render --help". If the word is no command, the -1 lets control
        // fall through to the message below.
        if (command == "help")
            if (const auto status = runCommand(arguments[0], {"--help"}); status >= 0)
                return status;
        // For "help foo" the message must name foo, not help.
        const auto named = command == "help" ? arguments[0] : command;
        std::cerr << (named.isEmpty() ? "vantrel: no command given\n"
                                      : "vantrel: unknown command \"" + named + "\"\n")
                  << usage;
        return 2;
    }
    catch (const ToolError& error)
    {
        std::cerr << "vantrel: " << error.what() << std::endl;
        return 1;
    }
    catch (const std::exception& error)
    {
        std::cerr << "vantrel: " << error.what() << std::endl;
        return 1;
    }
}
