#pragma once

#include <map>
#include <string>
#include <vector>

namespace brisoll::vantrel::testing
{

/** Opens the built VST3 file with dlopen as a host not built on the framework does, makes one
    instance of its audio component, activates and ends it, and closes the file. Returns whether
    the instance was made, initialised and activated. */
bool cycleVst3(const std::string& binary);

/** What a host saw of the built VST3 while it loaded a component state into it as Ardour 7.3
    loads a preset: into the component, then, holding a lock that its restartComponent takes,
    into the controller. */
struct Vst3StateLoad
{
    /** The component and the controller took the state. */
    bool loaded = false;
    /** Restarts the controller asked for before its setComponentState returned. */
    std::vector<int> restartsInside;
    /** Restarts it asked for within a few seconds after. */
    std::vector<int> restartsAfter;
    /** Whether those came on a thread other than the one that loaded. */
    bool afterOnAnotherThread = false;
    /** The controller's normalised value of each parameter, by title, after the load. */
    std::map<std::string, double> values;
};

/** Loads `componentState` into a new instance of the built VST3 file, with its component and
    controller connected as hosts connect them. */
Vst3StateLoad loadVst3State(const std::string& binary, const std::vector<char>& componentState);

/** One parameter as the built VST3's controller lists it. */
struct Vst3Parameter
{
    std::string title;
    int stepCount = 0;
    int flags = 0;
};

/** Every parameter of a new instance's controller, in its order. */
std::vector<Vst3Parameter> listVst3Parameters(const std::string& binary);

/** The component state a .vstpreset file holds (its "Comp" chunk), or nothing. */
std::vector<char> componentStateOfPreset(const std::string& presetFile);

} // namespace brisoll::vantrel::testing
