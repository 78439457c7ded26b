// The Audio Unit entry point (macOS only). The framework's component factory (renamed to
// juce_Brisoll_VantrelAUFactory where its Audio Unit client compiles) makes the instances; this
// one puts each behind an interface of ours so that the processor knows, before every render,
// whether the host feeds its sidechain: the framework's wrapper hands an unconnected sidechain
// over as silence, which would key the processor from nothing instead of from the track.
//
// The host reaches an instance through the method table that Lookup hands out, each method
// taking the interface the factory returned as its first argument. Ours come first: they keep
// note of which inputs the host connects (a connection to another unit or a render callback,
// exactly what makes the framework pull an input) and pass every call on to the framework's
// method with the framework's interface.

#include "processor/CreatedProcessor.h"
#include "processor/PluginProcessor.h"

#include <AudioToolbox/AudioUnit.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

extern "C" void* juce_Brisoll_VantrelAUFactory(const AudioComponentDescription* description);

namespace brisoll::vantrel::au
{

namespace
{

/** One plug-in instance: the interface the host holds, the framework's behind it, and what the
    entry point keeps beside them. */
struct Instance
{
    /** First, so that the interface the host passes back is the instance. */
    AudioComponentPlugInInterface outer;
    AudioComponentPlugInInterface* inner;
    VantrelProcessor* processor;
    /** One bit per input element the host connected; written on the host's message thread,
        read by renders. */
    std::atomic<std::uint32_t> connectedInputs;
};
static_assert(std::is_standard_layout_v<Instance>);

/** The framework's sidechain: its second input bus, the second input element. */
constexpr std::uint32_t sidechainInput = 1;

Instance& instanceOf(void* self)
{
    return *reinterpret_cast<Instance*>(static_cast<AudioComponentPlugInInterface*>(self));
}

/** A method pointer as another method's type, through the type that stands for any function. */
template <typename To, typename From>
To castMethod(From method)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(method));
}

/** The framework's method for `selector`, called with the framework's instance. */
template <SInt16 selector, typename... Arguments>
OSStatus forward(void* self, Arguments... arguments)
{
    auto* const inner = instanceOf(self).inner;
    const auto method = castMethod<OSStatus (*)(void*, Arguments...)>(inner->Lookup(selector));
    if (method == nullptr)
        return kAudio_UnimplementedError;
    return method(inner, arguments...);
}

void noteInput(Instance& instance, AudioUnitElement element, bool connected)
{
    if (element >= 32)
        return;
    const auto bit = std::uint32_t{1} << element;
    if (connected)
        instance.connectedInputs.fetch_or(bit, std::memory_order_relaxed);
    else
        instance.connectedInputs.fetch_and(~bit, std::memory_order_relaxed);
}

OSStatus setProperty(void* self, AudioUnitPropertyID property, AudioUnitScope scope,
                     AudioUnitElement element, const void* data, UInt32 size)
{
    const auto status =
        forward<kAudioUnitSetPropertySelect>(self, property, scope, element, data, size);
    // Only a change the framework took counts; it takes these two in any scope, a connection
    // for the input the connection names.
    if (status != noErr || data == nullptr)
        return status;
    auto& instance = instanceOf(self);
    if (property == kAudioUnitProperty_MakeConnection && size >= sizeof(AudioUnitConnection))
    {
        const auto& connection = *static_cast<const AudioUnitConnection*>(data);
        noteInput(instance, connection.destInputNumber, connection.sourceAudioUnit != nullptr);
    }
    else if (property == kAudioUnitProperty_SetRenderCallback &&
             size >= sizeof(AURenderCallbackStruct))
    {
        const auto& callback = *static_cast<const AURenderCallbackStruct*>(data);
        noteInput(instance, element, callback.inputProc != nullptr);
    }
    return status;
}

OSStatus render(void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                UInt32 outputBus, UInt32 frames, AudioBufferList* data)
{
    auto& instance = instanceOf(self);
    if (instance.processor != nullptr)
    {
        const auto inputs = instance.connectedInputs.load(std::memory_order_relaxed);
        instance.processor->setSidechainConnected((inputs >> sidechainInput & 1u) != 0);
    }
    return forward<kAudioUnitRenderSelect>(self, flags, time, outputBus, frames, data);
}

template <typename Method>
AudioComponentMethod asMethod(Method method)
{
    return castMethod<AudioComponentMethod>(method);
}

/** The methods of an effect without MIDI, the framework's set (one taking MIDI would add the
    music device's). Each forward's argument types are those of the method the host calls for
    that selector. */
AudioComponentMethod lookupMethod(SInt16 selector)
{
    using Element = AudioUnitElement;
    using Property = AudioUnitPropertyID;
    using Scope = AudioUnitScope;
    using Listener = AudioUnitPropertyListenerProc;
    switch (selector)
    {
    case kAudioUnitInitializeSelect:
        return asMethod(&forward<kAudioUnitInitializeSelect>);
    case kAudioUnitUninitializeSelect:
        return asMethod(&forward<kAudioUnitUninitializeSelect>);
    case kAudioUnitGetPropertyInfoSelect:
        return asMethod(
            &forward<kAudioUnitGetPropertyInfoSelect, Property, Scope, Element, UInt32*, Boolean*>);
    case kAudioUnitGetPropertySelect:
        return asMethod(
            &forward<kAudioUnitGetPropertySelect, Property, Scope, Element, void*, UInt32*>);
    case kAudioUnitSetPropertySelect:
        return asMethod(&setProperty);
    case kAudioUnitAddPropertyListenerSelect:
        return asMethod(&forward<kAudioUnitAddPropertyListenerSelect, Property, Listener, void*>);
    case kAudioUnitRemovePropertyListenerSelect:
        return asMethod(&forward<kAudioUnitRemovePropertyListenerSelect, Property, Listener>);
    case kAudioUnitRemovePropertyListenerWithUserDataSelect:
        return asMethod(&forward<kAudioUnitRemovePropertyListenerWithUserDataSelect, Property,
                                 Listener, void*>);
    case kAudioUnitAddRenderNotifySelect:
        return asMethod(&forward<kAudioUnitAddRenderNotifySelect, AURenderCallback, void*>);
    case kAudioUnitRemoveRenderNotifySelect:
        return asMethod(&forward<kAudioUnitRemoveRenderNotifySelect, AURenderCallback, void*>);
    case kAudioUnitGetParameterSelect:
        return asMethod(&forward<kAudioUnitGetParameterSelect, AudioUnitParameterID, Scope, Element,
                                 AudioUnitParameterValue*>);
    case kAudioUnitSetParameterSelect:
        return asMethod(&forward<kAudioUnitSetParameterSelect, AudioUnitParameterID, Scope, Element,
                                 AudioUnitParameterValue, UInt32>);
    case kAudioUnitScheduleParametersSelect:
        return asMethod(
            &forward<kAudioUnitScheduleParametersSelect, const AudioUnitParameterEvent*, UInt32>);
    case kAudioUnitRenderSelect:
        return asMethod(&render);
    case kAudioUnitResetSelect:
        return asMethod(&forward<kAudioUnitResetSelect, Scope, Element>);
    default:
        return nullptr;
    }
}

OSStatus openInstance(void* self, AudioComponentInstance component)
{
    auto* const instance = &instanceOf(self);
    // Whatever another entry point left here unclaimed is not this instance's processor.
    takeProcessorCreatedOnThisThread();
    const auto status = instance->inner->Open(instance->inner, component);
    instance->processor = takeProcessorCreatedOnThisThread();
    // A failed open frees the framework's instance, and the host closes neither.
    if (status != noErr)
        delete instance;
    return status;
}

OSStatus closeInstance(void* self)
{
    auto* const instance = &instanceOf(self);
    const auto status = instance->inner->Close(instance->inner);
    delete instance;
    return status;
}

/** Our interface in front of an unopened instance of the framework's, or nullptr. */
void* wrap(void* frameworkInstance)
{
    auto* const inner = static_cast<AudioComponentPlugInInterface*>(frameworkInstance);
    if (inner == nullptr)
        return nullptr;
    auto* const instance = new (std::nothrow)
        Instance{{openInstance, closeInstance, lookupMethod, nullptr}, inner, nullptr, {0}};
    return instance != nullptr ? &instance->outer : nullptr;
}

} // namespace

} // namespace brisoll::vantrel::au

/** The component's factory, named in its Info.plist: an unopened instance for the host. */
extern "C" __attribute__((visibility("default"))) void*
Brisoll_VantrelAUFactory(const AudioComponentDescription* description)
{
    return brisoll::vantrel::au::wrap(juce_Brisoll_VantrelAUFactory(description));
}
