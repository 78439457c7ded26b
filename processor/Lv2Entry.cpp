// The LV2 entry points. The framework's own (renamed to juce_lv2_descriptor and
// juce_lv2ui_descriptor when its LV2 client compiles) do the work; these wrap them so that
// - the sidechain ports may be left unconnected (the framework would copy from a null buffer),
// - the processor knows whether the host feeds the sidechain,
// - the host hears every parameter's value at the start and after a state is restored (the
//   framework tells it only of changes, so hosts showed every parameter at 0),
// - the generated description is corrected and lists the factory presets (see Lv2Metadata.h),
// - the editor opens on an X server without a window manager (see WindowManagerAtoms.h).

#include "processor/CreatedProcessor.h"
#include "processor/Lv2Metadata.h"
#include "processor/PluginProcessor.h"
#include "processor/WindowManagerAtoms.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

extern "C"
{
    const LV2_Descriptor* juce_lv2_descriptor(uint32_t index);
    const LV2UI_Descriptor* juce_lv2ui_descriptor(uint32_t index);
}

namespace brisoll::vantrel::lv2
{

namespace
{

/** The framework's extension for writing the bundle's description at build time. */
struct TurtleRecall
{
    int (*doRecall)(const char* libraryPath);
};
// Both sides use this URI: the wrapper answers to it in extensionData and asks the framework for
// its own version with it in recallTurtle.
constexpr const char* turtleRecallUri = "https://lv2-extensions.juce.com/turtle_recall";

// Dereferences without a check. lv2_descriptor tests the same pointer before it hands out any
// function that relies on this one.
const LV2_Descriptor& framework()
{
    return *juce_lv2_descriptor(0);
}

/** One plug-in instance: the framework's, and what the wrapper keeps beside it. */
struct Instance
{
    LV2_Handle inner = nullptr;
    VantrelProcessor* processor = nullptr;
    // The port order the wrapper relies on is audio inputs, then audio outputs, then everything
    // else. With 2 main inputs, 2 sidechain inputs and 2 outputs, ports 0 and 1 are main, 2 and 3
    // sidechain, 4 and 5 outputs.
    uint32_t audioInputs = 0;
    uint32_t mainInputs = 0;
    uint32_t audioOutputs = 0;
    /** What an unconnected input reads, as long as the longest block the host announced. */
    std::vector<float> silence;
    // One flag for each audio input, 1 while the host has it connected to null.
    std::vector<char> unconnected;
    /** Some input reads the silence. */
    bool anyUnconnected = false;
    /** Some sidechain input is connected. */
    bool sidechainFed = false;
    // The host's output buffers, kept so that run can clear them itself when it doesn't call the
    // framework.
    std::vector<float*> outputs;
};

// Walks a list that ends with a null pointer; a null list counts as empty. A null result can mean
// that the feature is absent or that it carries no data.
const void* featureData(const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp((*feature)->URI, uri) == 0)
            return (*feature)->data;
    return nullptr;
}

/** The host's bufs:maxBlockLength as the framework reads it (the first option of that key, in
    any of the numeric types it accepts), or 0 when it reads none. */
uint32_t maxBlockLength(const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
    const auto* options =
        static_cast<const LV2_Options_Option*>(featureData(features, LV2_OPTIONS__options));
    if (map == nullptr || options == nullptr)
        return 0;

    const auto urid = [map](const char* uri) { return map->map(map->handle, uri); };
    const auto key = urid(LV2_BUF_SIZE__maxBlockLength);
    const auto* option = options;
    while (option->value != nullptr && option->key != key)
        ++option;
    if (option->value == nullptr)
        return 0;

    const auto is = [option](LV2_URID type, std::size_t size)
    { return option->type == type && option->size == size; };
    double length = 0.0;
    if (is(urid(LV2_ATOM__Int), sizeof(int32_t)) || is(urid(LV2_ATOM__Bool), sizeof(int32_t)))
        length = *static_cast<const int32_t*>(option->value);
    else if (is(urid(LV2_ATOM__Long), sizeof(int64_t)))
        length = static_cast<double>(*static_cast<const int64_t*>(option->value));
    else if (is(urid(LV2_ATOM__Float), sizeof(float)))
        // Whole samples, as the framework converts it.
        length = std::trunc(static_cast<double>(*static_cast<const float*>(option->value)));
    else if (is(urid(LV2_ATOM__Double), sizeof(double)))
        length = std::trunc(*static_cast<const double*>(option->value));
    return static_cast<uint32_t>(
        std::clamp(std::isfinite(length) ? length : 0.0, 0.0, static_cast<double>(1 << 24)));
}

/** Has the framework send every parameter's value with its next run. */
void announceValues(const Instance& instance)
{
    if (instance.processor == nullptr)
        return;
    // Sends each parameter its current value, so nothing changes but the listeners are notified as
    // if it had.
    for (auto* parameter : instance.processor->getParameters())
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundlePath,
                       const LV2_Feature* const* features)
{
    const auto blockLength = maxBlockLength(features);
    takeProcessorCreatedOnThisThread();
    LV2_Handle inner = nullptr;
    {
        const WindowManagerAtoms atoms;
        inner = framework().instantiate(&framework(), rate, bundlePath, features);
    }
    if (inner == nullptr)
        return nullptr;

    auto* instance = new Instance;
    instance->inner = inner;
    instance->processor = takeProcessorCreatedOnThisThread();
    jassert(instance->processor != nullptr);
    if (instance->processor != nullptr)
    {
        instance->audioInputs =
            static_cast<uint32_t>(instance->processor->getTotalNumInputChannels());
        instance->mainInputs =
            static_cast<uint32_t>(instance->processor->getChannelCountOfBus(true, 0));
        instance->audioOutputs =
            static_cast<uint32_t>(instance->processor->getTotalNumOutputChannels());
    }
    instance->silence.assign(blockLength, 0.0f);
    instance->unconnected.assign(instance->audioInputs, 0);
    instance->outputs.assign(instance->audioOutputs, nullptr);
    announceValues(*instance);
    return instance;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data)
{
    auto& instance = *static_cast<Instance*>(handle);
    if (port < instance.audioInputs)
    {
        // Audio inputs are the only ports whose null is replaced; a null for another port reaches
        // the framework as it is.
        instance.unconnected[port] = data == nullptr ? 1 : 0;
        if (data == nullptr)
            data = instance.silence.data();
        // Worked out here, where the host changes it, rather than in every run.
        instance.anyUnconnected = false;
        instance.sidechainFed = false;
        // Both flags are rebuilt from all inputs, since one port alone can't tell. With 2 main and
        // 2 sidechain inputs, connecting port 3 to null while port 2 has a buffer leaves
        // anyUnconnected true and sidechainFed also true: one connected sidechain channel is
        // enough.
        for (uint32_t input = 0; input < instance.audioInputs; ++input)
        {
            instance.anyUnconnected = instance.anyUnconnected || instance.unconnected[input] != 0;
            if (input >= instance.mainInputs && instance.unconnected[input] == 0)
                instance.sidechainFed = true;
        }
    }
    else if (port - instance.audioInputs < instance.audioOutputs)
    {
        // The subtraction can't wrap, because ports below audioInputs took the branch above. With
        // 4 inputs, port 5 is stored as output 1.
        instance.outputs[port - instance.audioInputs] = static_cast<float*>(data);
    }
    framework().connect_port(instance.inner, port, data);
}

void activate(LV2_Handle handle)
{
    // LV2 lets a plug-in leave activate and deactivate null, so the wrapper, which always offers
    // both, has to test the framework's.
    if (framework().activate != nullptr)
        framework().activate(static_cast<Instance*>(handle)->inner);
}

void run(LV2_Handle handle, uint32_t sampleCount)
{
    auto& instance = *static_cast<Instance*>(handle);

    // A host running more than it announced would have the framework read past the silence.
    if (instance.anyUnconnected && sampleCount > instance.silence.size())
    {
        // The framework isn't run for this block at all, so its outputs would otherwise keep
        // whatever the host's buffers held.
        for (auto* output : instance.outputs)
            if (output != nullptr)
                std::fill(output, output + sampleCount, 0.0f);
        return;
    }

    // Set before the framework runs, so that the block is processed with the connections it was
    // given.
    if (instance.processor != nullptr)
        instance.processor->setSidechainConnected(instance.sidechainFed);
    framework().run(instance.inner, sampleCount);
}

void deactivate(LV2_Handle handle)
{
    if (framework().deactivate != nullptr)
        framework().deactivate(static_cast<Instance*>(handle)->inner);
}

void cleanup(LV2_Handle handle)
{
    auto* instance = static_cast<Instance*>(handle);
    // The framework's instance goes first, while the silence its ports may point to still exists.
    // The processor pointer isn't used after this.
    framework().cleanup(instance->inner);
    delete instance;
}

// Can be null. extensionData offers the state interface only when it isn't, which is why saveState
// and restoreState dereference the result directly.
const LV2_State_Interface* frameworkState()
{
    return static_cast<const LV2_State_Interface*>(
        framework().extension_data(LV2_STATE__interface));
}

LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store,
                           LV2_State_Handle state, uint32_t flags,
                           const LV2_Feature* const* features)
{
    return frameworkState()->save(static_cast<Instance*>(handle)->inner, store, state, flags,
                                  features);
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle state, uint32_t flags,
                              const LV2_Feature* const* features)
{
    auto& instance = *static_cast<Instance*>(handle);
    const auto status = frameworkState()->restore(instance.inner, retrieve, state, flags, features);
    // Runs whatever the status is, so the host is also told the values in force after a restore
    // that failed.
    announceValues(instance);
    return status;
}

/** Writes the bundle's description as the framework does, then corrects dsp.ttl. */
int recallTurtle(const char* libraryPath)
{
    const auto* frameworkRecall =
        static_cast<const TurtleRecall*>(framework().extension_data(turtleRecallUri));
    // A nonzero result means failure throughout this function. The framework's files must exist
    // before the corrections below, which read and rewrite them in place.
    if (frameworkRecall == nullptr || frameworkRecall->doRecall == nullptr)
        return 1;
    if (const auto written = frameworkRecall->doRecall(libraryPath); written != 0)
        return written;

    // A processor is constructed below without any plug-in instance around it, so JUCE has to be
    // initialised here. Declared before the processor, it is also destroyed after it.
    const juce::ScopedJuceInitialiser_GUI frameworkScope;
    const juce::String path = juce::CharPointer_UTF8(libraryPath);
    // juce::File expects an absolute path, so a relative one is resolved against the working
    // directory first.
    const auto library = juce::File::isAbsolutePath(path)
                             ? juce::File(path)
                             : juce::File::getCurrentWorkingDirectory().getChildFile(path);
    const auto dsp = library.getSiblingFile("dsp.ttl");

    VantrelProcessor processor;
    // A disabled bus has no channels. correctDspTurtle compares the sidechain ports in the
    // description with the processor's channels, so every bus has to be on when it counts.
    processor.enableAllBuses();
    auto turtle = dsp.loadFileAsString();
    // On failure the file isn't rewritten and keeps the framework's text, while the nonzero result
    // reports the error.
    if (const auto corrected = correctDspTurtle(turtle, processor); corrected.failed())
    {
        std::cerr << dsp.getFullPathName() << ": " << corrected.getErrorMessage() << '\n';
        return 1;
    }
    // Written without UTF-16 or a byte order mark, and with plain line feeds on every platform.
    if (!dsp.replaceWithText(turtle, false, false, "\n"))
    {
        std::cerr << "cannot write " << dsp.getFullPathName() << '\n';
        return 1;
    }

    const juce::String uri = framework().URI;
    const auto manifest = library.getSiblingFile("manifest.ttl");
    auto listing = manifest.loadFileAsString();
    if (const auto corrected = correctManifestTurtle(listing, uri); corrected.failed())
    {
        std::cerr << manifest.getFullPathName() << ": " << corrected.getErrorMessage() << '\n';
        return 1;
    }
    const auto presets = library.getSiblingFile("presets.ttl");
    // Evaluated left to right: if the manifest can't be written, presets.ttl isn't attempted. Both
    // texts use the same URI, so the preset subjects in the two files agree.
    if (!manifest.replaceWithText(listing, false, false, "\n") ||
        !presets.replaceWithText(presetsTurtle(uri), false, false, "\n"))
    {
        std::cerr << "cannot write " << presets.getParentDirectory().getFullPathName() << '\n';
        return 1;
    }
    return 0;
}

const void* extensionData(const char* uri)
{
    // Static because the host keeps the returned pointers after this call. Neither struct holds
    // anything belonging to an instance, so all instances share them.
    static const LV2_State_Interface state{saveState, restoreState};
    static const TurtleRecall recall{recallTurtle};
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return frameworkState() != nullptr ? &state : nullptr;
    if (std::strcmp(uri, turtleRecallUri) == 0)
        return &recall;
    return nullptr;
}

const LV2UI_Descriptor& frameworkUi()
{
    return *juce_lv2ui_descriptor(0);
}

/** The framework's editor reaches its instance through instance access: hand it its own. */
LV2UI_Handle instantiateUi(const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                           LV2UI_Write_Function write, LV2UI_Controller controller,
                           LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    // The host's features are const, so the instance pointer is changed in copies. Through
    // instance access the host passes the handle that instantiate returned, which is the wrapper's
    // Instance and not the type the framework's editor expects.
    std::vector<LV2_Feature> copies;
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
    {
        auto copy = **feature;
        if (std::strcmp(copy.URI, LV2_INSTANCE_ACCESS_URI) == 0 && copy.data != nullptr)
            copy.data = static_cast<Instance*>(copy.data)->inner;
        copies.push_back(copy);
    }
    // Pointers are taken only once copies is complete, since each push_back above may move its
    // elements. The list needs its own closing null.
    std::vector<const LV2_Feature*> list;
    for (const auto& copy : copies)
        list.push_back(&copy);
    list.push_back(nullptr);
    return frameworkUi().instantiate(&frameworkUi(), pluginUri, bundlePath, write, controller,
                                     widget, list.data());
}

} // namespace

} // namespace brisoll::vantrel::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    using namespace brisoll::vantrel::lv2;
    if (index != 0 || juce_lv2_descriptor(0) == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor{framework().URI, instantiate,  connectPort,
                                           activate,        run,          deactivate,
                                           cleanup,         extensionData};
    return &descriptor;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    using namespace brisoll::vantrel::lv2;
    if (index != 0 || juce_lv2ui_descriptor(0) == nullptr)
        return nullptr;
    static const LV2UI_Descriptor descriptor{frameworkUi().URI, instantiateUi,
                                             frameworkUi().cleanup, frameworkUi().port_event,
                                             frameworkUi().extension_data};
    return &descriptor;
}
