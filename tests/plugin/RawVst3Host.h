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
    loads a preset: into the component, then into the controller, holding a lock over both that
    its restartComponent takes. */
struct Vst3StateLoad
{
    /** The component and the controller took the state. */
    bool loaded = false;
    /** Restarts the controller asked for before its setComponentState returned. */
    std::vector<int> restartsInside;
    /** Restarts it asked for within a few seconds after (or up to a fifth of a second, when
        some came inside). */
    std::vector<int> restartsAfter;
    /** Whether those came on a thread other than the one that loaded. */
    bool afterOnAnotherThread = false;
    /** The controller's normalised value of each parameter, by title, after the load. */
    std::map<std::string, double> values;
};

/** Loads `componentState` into a new instance of the built VST3 file, with its component and
    controller connected as hosts connect them, by a host of that name (none: a host that gives
    the controller no context). */
Vst3StateLoad loadVst3State(const std::string& binary, const std::vector<char>& componentState,
                            const std::string& hostName);

/** As `loadVst3State`, by a host that first activates the instance (48 kHz, blocks of 512) and
    opens its editor in `parentWindow` (an X11 window), lending the plug-in a run loop that it
    runs itself on the thread that loads: the framework's message thread is then the host's, as
    in a host whose user has opened the editor. Restarts asked for while the editor opened are
    left out. */
Vst3StateLoad loadVst3StateWithEditor(const std::string& binary,
                                      const std::vector<char>& componentState,
                                      const std::string& hostName, unsigned long parentWindow);

/** References to the host's context that the built VST3 still holds once the one instance it
    made has been ended and released (its factory was given the context as well), before the
    file is closed; -1 when the instance could not be made. */
int vst3HostReferencesLeft(const std::string& binary);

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
