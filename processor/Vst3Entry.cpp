// The VST3 entry point. The framework's own (renamed to juce_GetPluginFactory where its VST3
// client compiles) does the work; this one wraps its factory so that the edit controller a
// host makes is the framework's behind one of ours, which
// - in Ardour, tells the host what a loaded state changed (parameters, latency) once the
//   host's load has returned, on the message thread: the framework tells it from inside
//   setComponentState and setState, where Ardour 7.3 holds the lock its restartComponent waits
//   for, so a preset loaded there never returned. Other hosts are told from inside, as the
//   framework tells them: a host built on the framework answers a restart from another thread
//   later, and may have ended the plug-in by then;
// - marks a parameter of more than two choices as a list, which the framework never does, so
//   that hosts show and automate it as one.
// The factory also makes the audio component with the atoms that an X server without a window
// manager lacks (see WindowManagerAtoms.h), as the LV2 entry points do, and keeps no host context.
// Everything else goes straight to the framework's objects.

#include <juce_events/juce_events.h>

#include "processor/StateLoadScope.h"

#if JUCE_LINUX || JUCE_BSD
#include "processor/WindowManagerAtoms.h"
#endif

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

extern "C" Steinberg::IPluginFactory* PLUGIN_API juce_GetPluginFactory();

// The SDK's interfaces have no virtual destructors; each object here deletes itself as its own
// type when its last reference goes.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace brisoll::vantrel::vst3
{

namespace
{

using namespace Steinberg;

#if JUCE_LINUX || JUCE_BSD
using ServerAtoms = WindowManagerAtoms;
#else
/** Other systems' windows need nothing made for them. */
struct ServerAtoms
{
};
#endif

bool sameIid(const TUID a, const TUID b)
{
    return std::memcmp(a, b, sizeof(TUID)) == 0;
}

/** The reference count of an object of ours, which deletes itself at zero. */
template <typename Self>
class Counted
{
public:
    uint32 addReference() { return ++references; }
    uint32 releaseReference()
    {
        const auto left = --references;
        if (left == 0)
            delete static_cast<Self*>(this);
        return left;
    }

private:
    std::atomic<uint32> references{1};
};

/** Whether the host that gave this context holds a lock over a state load that its
    restartComponent takes again: Ardour 7.3, and the Mixbus built on it, by the name they give. */
bool locksOverStateLoads(FUnknown* context)
{
    void* found = nullptr;
    if (context == nullptr ||
        context->queryInterface(Vst::IHostApplication_iid, &found) != kResultOk || found == nullptr)
        return false;
    auto* host = static_cast<Vst::IHostApplication*>(found);
    Vst::String128 name{};
    const bool named = host->getName(name) == kResultOk;
    host->release();
    std::string lower;
    for (int i = 0; named && i < 128 && name[i] != 0; ++i)
        lower += name[i] < 0x80 ? static_cast<char>(std::tolower(name[i])) : '?';
    return lower.find("ardour") != std::string::npos || lower.find("mixbus") != std::string::npos;
}

/**
 * The component handler the framework's controller is given in place of the host's. In a host
 * that locks over state loads, restarts asked for from inside one are held and asked of the
 * host later, on the message thread, where the host's load has returned; everything else goes
 * to the host at once.
 */
class DeferredRestarts final : public Vst::IComponentHandler,
                               public Counted<DeferredRestarts>,
                               private juce::AsyncUpdater
{
public:
    ~DeferredRestarts() override
    {
        cancelPendingUpdate();
        setHost(nullptr);
    }

    /** The host's handler (null when it takes it back); each holds a reference to it. */
    void setHost(Vst::IComponentHandler* handler)
    {
        if (handler != nullptr)
            handler->addRef();
        Vst::IComponentHandler* previous = nullptr;
        {
            const std::scoped_lock lock(hostLock);
            previous = std::exchange(host, handler);
        }
        if (previous != nullptr)
            previous->release();
    }

    /** Whether restarts from inside a state load wait for it to return (from `initialize`). */
    void holdDuringLoads(bool hold) { holding = hold; }

    tresult PLUGIN_API queryInterface(const TUID wanted, void** object) override
    {
        if (sameIid(wanted, FUnknown_iid) || sameIid(wanted, Vst::IComponentHandler_iid))
        {
            addRef();
            *object = static_cast<Vst::IComponentHandler*>(this);
            return kResultOk;
        }
        // The host's further handler interfaces (IComponentHandler2, 3, ...) are its own.
        const Host handler(*this);
        if (handler.get() == nullptr)
        {
            *object = nullptr;
            return kNoInterface;
        }
        return handler.get()->queryInterface(wanted, object);
    }
    uint32 PLUGIN_API addRef() override { return addReference(); }
    uint32 PLUGIN_API release() override { return releaseReference(); }

    tresult PLUGIN_API beginEdit(Vst::ParamID id) override
    {
        const Host handler(*this);
        return handler.get() != nullptr ? handler.get()->beginEdit(id) : kResultFalse;
    }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override
    {
        const Host handler(*this);
        return handler.get() != nullptr ? handler.get()->performEdit(id, value) : kResultFalse;
    }
    tresult PLUGIN_API endEdit(Vst::ParamID id) override
    {
        const Host handler(*this);
        return handler.get() != nullptr ? handler.get()->endEdit(id) : kResultFalse;
    }
    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        if (holding.load() && StateLoadScope::active())
        {
            pending.fetch_or(flags);
            triggerAsyncUpdate();
            return kResultOk;
        }
        const Host handler(*this);
        return handler.get() != nullptr ? handler.get()->restartComponent(flags) : kResultFalse;
    }

private:
    /** The host's handler for one call, held so that the host cannot take it away meanwhile. */
    class Host
    {
    public:
        explicit Host(DeferredRestarts& restarts)
        {
            const std::scoped_lock lock(restarts.hostLock);
            handler = restarts.host;
            if (handler != nullptr)
                handler->addRef();
        }
        ~Host()
        {
            if (handler != nullptr)
                handler->release();
        }
        Host(const Host&) = delete;
        Host& operator=(const Host&) = delete;

        Vst::IComponentHandler* get() const { return handler; }

    private:
        Vst::IComponentHandler* handler = nullptr;
    };

    void handleAsyncUpdate() override
    {
        const auto flags = pending.exchange(0);
        const Host handler(*this);
        if (flags != 0 && handler.get() != nullptr)
            handler.get()->restartComponent(flags);
    }

    std::mutex hostLock;
    Vst::IComponentHandler* host = nullptr;
    std::atomic<bool> holding{false};
    std::atomic<int32> pending{0};
};

/** The edit controller a host gets: the framework's, with the handler and list flag above. */
class Controller final : public Vst::IEditController, public Counted<Controller>
{
public:
    /** Takes over the caller's reference to `frameworkController`. */
    explicit Controller(Vst::IEditController* frameworkController)
        : inner(frameworkController)
    {
    }
    ~Controller()
    {
        inner->release();
        restarts->release();
    }

    tresult PLUGIN_API queryInterface(const TUID wanted, void** object) override
    {
        if (sameIid(wanted, FUnknown_iid) || sameIid(wanted, IPluginBase_iid) ||
            sameIid(wanted, Vst::IEditController_iid))
        {
            addRef();
            *object = static_cast<Vst::IEditController*>(this);
            return kResultOk;
        }
        // Its connection point, MIDI mapping, unit information and the rest are the framework's.
        return inner->queryInterface(wanted, object);
    }
    uint32 PLUGIN_API addRef() override { return addReference(); }
    uint32 PLUGIN_API release() override { return releaseReference(); }

    tresult PLUGIN_API initialize(FUnknown* context) override
    {
        restarts->holdDuringLoads(locksOverStateLoads(context));
        return inner->initialize(context);
    }
    tresult PLUGIN_API terminate() override
    {
        restarts->setHost(nullptr);
        return inner->terminate();
    }

    tresult PLUGIN_API setComponentState(IBStream* state) override
    {
        const StateLoadScope loading;
        return inner->setComponentState(state);
    }
    tresult PLUGIN_API setState(IBStream* state) override { return inner->setState(state); }
    tresult PLUGIN_API getState(IBStream* state) override { return inner->getState(state); }
    int32 PLUGIN_API getParameterCount() override { return inner->getParameterCount(); }
    tresult PLUGIN_API getParameterInfo(int32 index, Vst::ParameterInfo& info) override
    {
        const auto result = inner->getParameterInfo(index, info);
        // The framework gives a choice its steps; of more than two it is a list, of two a switch.
        if (result == kResultOk && info.stepCount > 1 &&
            (info.flags & Vst::ParameterInfo::kIsProgramChange) == 0)
            info.flags |= Vst::ParameterInfo::kIsList;
        return result;
    }
    tresult PLUGIN_API getParamStringByValue(Vst::ParamID id, Vst::ParamValue value,
                                             Vst::String128 text) override
    {
        return inner->getParamStringByValue(id, value, text);
    }
    tresult PLUGIN_API getParamValueByString(Vst::ParamID id, Vst::TChar* text,
                                             Vst::ParamValue& value) override
    {
        return inner->getParamValueByString(id, text, value);
    }
    Vst::ParamValue PLUGIN_API normalizedParamToPlain(Vst::ParamID id,
                                                      Vst::ParamValue value) override
    {
        return inner->normalizedParamToPlain(id, value);
    }
    Vst::ParamValue PLUGIN_API plainParamToNormalized(Vst::ParamID id,
                                                      Vst::ParamValue value) override
    {
        return inner->plainParamToNormalized(id, value);
    }
    Vst::ParamValue PLUGIN_API getParamNormalized(Vst::ParamID id) override
    {
        return inner->getParamNormalized(id);
    }
    tresult PLUGIN_API setParamNormalized(Vst::ParamID id, Vst::ParamValue value) override
    {
        return inner->setParamNormalized(id, value);
    }
    tresult PLUGIN_API setComponentHandler(Vst::IComponentHandler* handler) override
    {
        restarts->setHost(handler);
        return inner->setComponentHandler(handler != nullptr ? restarts : nullptr);
    }
    IPlugView* PLUGIN_API createView(FIDString name) override { return inner->createView(name); }

private:
    Vst::IEditController* const inner;
    DeferredRestarts* const restarts = new DeferredRestarts;
};

/** The factory a host gets: the framework's, making its controllers behind ours, and keeping no
    host context. */
class Factory final : public IPluginFactory3, public Counted<Factory>
{
public:
    /** Takes over the caller's reference to `frameworkFactory`. */
    explicit Factory(IPluginFactory3* frameworkFactory)
        : inner(frameworkFactory)
    {
    }
    ~Factory()
    {
        inner->release();
        if (shared == this)
            shared = nullptr;
    }

    /** The one factory, made for the first caller and shared after, as the framework's is. */
    static IPluginFactory* get()
    {
        if (shared != nullptr)
        {
            shared->addRef();
            return shared;
        }
        auto* framework = juce_GetPluginFactory();
        if (framework == nullptr)
            return nullptr;
        void* full = nullptr;
        const auto queried = framework->queryInterface(IPluginFactory3_iid, &full);
        framework->release();
        if (queried != kResultOk || full == nullptr)
            return nullptr;
        shared = new Factory(static_cast<IPluginFactory3*>(full));
        return shared;
    }

    tresult PLUGIN_API queryInterface(const TUID wanted, void** object) override
    {
        if (sameIid(wanted, FUnknown_iid) || sameIid(wanted, IPluginFactory_iid) ||
            sameIid(wanted, IPluginFactory2_iid) || sameIid(wanted, IPluginFactory3_iid))
        {
            addRef();
            *object = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return addReference(); }
    uint32 PLUGIN_API release() override { return releaseReference(); }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override
    {
        return inner->getFactoryInfo(info);
    }
    int32 PLUGIN_API countClasses() override { return inner->countClasses(); }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        return inner->getClassInfo(index, info);
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        return inner->getClassInfo2(index, info);
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        return inner->getClassInfoUnicode(index, info);
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
        // The framework's factory would keep the context until the next one, and hand it to the
        // objects it makes, which take theirs from `initialize` all the same. Kept, the context
        // of a host built on the framework outlives the instance it was made for, and a restart
        // it has queued for that instance is then answered for an instance that is gone.
        const auto result = inner->setHostContext(context);
        inner->setHostContext(nullptr);
        return result;
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString wanted, void** object) override
    {
        if (object == nullptr || cid == nullptr || wanted == nullptr || !isController(cid))
        {
            // The framework looks the atoms up as it makes the audio component.
            const ServerAtoms atoms;
            return inner->createInstance(cid, wanted, object);
        }
        *object = nullptr;
        void* made = nullptr;
        const auto result = inner->createInstance(cid, Vst::IEditController_iid, &made);
        if (result != kResultOk || made == nullptr)
            return result != kResultOk ? result : kNoInterface;
        auto* controller = new Controller(static_cast<Vst::IEditController*>(made));
        const auto queried = controller->queryInterface(wanted, object);
        controller->release();
        return queried;
    }

private:
    bool isController(FIDString cid)
    {
        for (int32 i = 0; i < inner->countClasses(); ++i)
        {
            PClassInfo info{};
            if (inner->getClassInfo(i, &info) == kResultOk &&
                std::strcmp(info.category, kVstComponentControllerClass) == 0 &&
                sameIid(info.cid, cid))
                return true;
        }
        return false;
    }

    IPluginFactory3* const inner;
    static inline Factory* shared = nullptr;
};

} // namespace

} // namespace brisoll::vantrel::vst3

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return brisoll::vantrel::vst3::Factory::get();
}
