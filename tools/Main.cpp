#include "tools/DemoMaterial.h"
#include "tools/ParamsCommand.h"
#include "tools/RenderJob.h"
#include "tools/SnapshotCommand.h"
#include "tools/StateCommand.h"
#include "tools/ToolError.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{

constexpr const char* usage =
    "usage: vantrel <command> [options]\n"
    "  render --track T [--key K] --out O [--set ID=VALUE]... [--block N] [--compensate]\n"
    "         [--report R.json] [--plot P.png] [--state S] [--save-state S] [--quiet]\n"
    "  demo [DIR]        synthesise material and render it (default DIR out/demo)\n"
    "  params            list every parameter\n"
    "  state show FILE   a saved state's parameters and learned hits\n"
    "  snapshot --out FILE.png [--width W] [--state FILE] [--set ID=VALUE]... [--audio T [K]]\n"
    "                    render the editor into a picture\n";

} // namespace

int main(int argc, char** argv)
{
    using namespace brisoll::vantrel::tools;
    const juce::ScopedJuceInitialiser_GUI framework;

    juce::StringArray arguments;
    for (int i = 2; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));
    const juce::String command = argc >= 2 ? juce::String::fromUTF8(argv[1]) : juce::String();

    try
    {
        if (command == "render")
            return renderCommand(arguments);
        if (command == "demo")
            return demoCommand(arguments);
        if (command == "params")
            return paramsCommand(arguments);
        if (command == "state")
            return stateCommand(arguments);
        if (command == "snapshot")
            return snapshotCommand(arguments);
        if (command == "--help" || command == "-h" || command == "help")
        {
            std::cout << usage;
            return 0;
        }
        std::cerr << (command.isEmpty() ? "vantrel: no command given\n"
                                        : "vantrel: unknown command \"" + command + "\"\n")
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
