/*
 * Loads a VST3 module by hand and plays the host for it. Every public function but the preset
 * reader goes through withFactory, which opens the module, lends its factory to a callback and
 * closes it again; inside the callback an Instance builds the connected pair of component and
 * controller. The host's objects lie outside that call and outlive the module, while what the
 * plug-in gave out must be released inside it. RecordingHandler sorts restart requests by whether
 * a load is running, and RunLoopFrame serves the editor's descriptors and timers on the calling
 * thread.
 */
#include "RawVst3Host.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

// The SDK's interfaces have no virtual destructors; the host's objects here live on the stack.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace brisoll::vantrel::testing
{

namespace
{

using namespace Steinberg;

/** The first class of the category, made and initialised, or null. */
template <typename Interface>
Interface* make(IPluginFactory& factory, const char* category, const TUID iid)
{
    // Only the first match is tried: if it cannot be created or initialised the result is null,
    // even if a later class would do. The caller owns the object and must terminate and release
    // it.
    for (int32 i = 0; i < factory.countClasses(); ++i)
    {
        PClassInfo info{};
        if (factory.getClassInfo(i, &info) != kResultOk ||
            std::strcmp(info.category, category) != 0)
            continue;
        void* made = nullptr;
        if (factory.createInstance(info.cid, iid, &made) != kResultOk || made == nullptr)
            return nullptr;
        auto* object = static_cast<Interface*>(made);
        // No host context is passed here, so the context given to an Instance reaches its
        // controller but not its component.
        if (object->initialize(nullptr) != kResultOk)
        {
            object->release();
            return nullptr;
        }
        return object;
    }
    return nullptr;
}

// The result rests on the activation alone; the component is switched off, terminated and released
// whether or not that worked.
bool cycleFactory(IPluginFactory& factory)
{
    auto* component = make<Vst::IComponent>(factory, kVstAudioEffectClass, Vst::IComponent_iid);
    if (component == nullptr)
        return false;
    const bool active = component->setActive(true) == kResultOk;
    component->setActive(false);
    component->terminate();
    component->release();
    return active;
}

/** Opens the file, hands its factory to `use`, closes the file; false when any step fails. */
bool withFactory(const std::string& binary, const std::function<bool(IPluginFactory&)>& use)
{
    void* library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    using Entry = bool (*)(void*);
    using Exit = bool (*)();
    using GetFactory = IPluginFactory* (*)();
    auto* entry = reinterpret_cast<Entry>(dlsym(library, "ModuleEntry"));
    auto* exit = reinterpret_cast<Exit>(dlsym(library, "ModuleExit"));
    auto* getFactory = reinterpret_cast<GetFactory>(dlsym(library, "GetPluginFactory"));
    // ModuleEntry is called last and only when all three symbols exist, so a module is not entered
    // that could not be left again.
    bool ok = entry != nullptr && exit != nullptr && getFactory != nullptr && entry(library);
    if (ok)
    {
        auto* factory = getFactory();
        ok = factory != nullptr && use(*factory);
        // The factory must go before ModuleExit, and ModuleExit must run before dlclose, since
        // each needs what the next step takes away.
        if (factory != nullptr)
            factory->release();
        // exit() stands on the left so that it runs even when ok is already false.
        ok = exit() && ok;
    }
    dlclose(library);
    return ok;
}

/** A stream over bytes in memory, as hosts hand states to a plug-in. */
class MemoryStream final : public IBStream
{
public:
    explicit MemoryStream(std::vector<char> contents)
        : bytes(std::move(contents))
    {
    }

    tresult PLUGIN_API queryInterface(const TUID wanted, void** object) override
    {
        if (std::memcmp(wanted, FUnknown_iid, sizeof(TUID)) == 0 ||
            std::memcmp(wanted, IBStream_iid, sizeof(TUID)) == 0)
        {
            *object = static_cast<IBStream*>(this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    // Lives on the stack of the load; the plug-in's references do not own it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // Reads less than asked at the end and still answers kResultOk, so the count in done is what
    // tells: with 10 bytes and position 8, a read of 4 copies 2, and the next one copies 0.
    tresult PLUGIN_API read(void* buffer, int32 count, int32* done) override
    {
        const auto n = std::clamp<int64>(static_cast<int64>(bytes.size()) - position, 0, count);
        std::memcpy(buffer, bytes.data() + position, static_cast<std::size_t>(n));
        position += n;
        if (done != nullptr)
            *done = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void*, int32, int32* done) override
    {
        if (done != nullptr)
            *done = 0;
        return kResultFalse;
    }
    // A mode other than set or current counts from the end. With 10 bytes, -4 from the end gives
    // 6; a target outside 0 to 10 is refused and leaves position as it was. Landing on 10 itself
    // is allowed, and the next read gives nothing.
    tresult PLUGIN_API seek(int64 to, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet
                              ? 0
                              : (mode == kIBSeekCur ? position : static_cast<int64>(bytes.size()));
        if (base + to < 0 || base + to > static_cast<int64>(bytes.size()))
            return kInvalidArgument;
        position = base + to;
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }
    tresult PLUGIN_API tell(int64* at) override
    {
        if (at != nullptr)
            *at = position;
        return kResultTrue;
    }

private:
    std::vector<char> bytes;
    int64 position = 0;
};

/** The host's component handler: records the restarts asked for while the host loads a state
    (where Ardour 7.3 holds the lock its own restartComponent takes) apart from those after. */
class RecordingHandler final : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API queryInterface(const TUID wanted, void** object) override
    {
        if (std::memcmp(wanted, FUnknown_iid, sizeof(TUID)) == 0 ||
            std::memcmp(wanted, Vst::IComponentHandler_iid, sizeof(TUID)) == 0)
        {
            *object = static_cast<Vst::IComponentHandler*>(this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit(Vst::ParamID) override { return kResultOk; }
    // Requests can come from several threads, so the records are kept under the mutex. Each
    // request goes to one list: inside between startLoad and endLoad, whatever thread it comes on,
    // and after at other times.
    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        const std::scoped_lock lock(mutex);
        if (loading)
            inside.push_back(flags);
        else
        {
            after.push_back(flags);
            // Once set it stays set until clear(): a single request from a thread other than the
            // loader's is enough.
            otherThread = otherThread || std::this_thread::get_id() != loader;
        }
        arrived.notify_all();
        return kResultOk;
    }

    // Must be called on the thread that loads the state, as its id is what later requests are
    // compared with. Earlier records are kept.
    void startLoad()
    {
        const std::scoped_lock lock(mutex);
        loading = true;
        loader = std::this_thread::get_id();
    }
    // Requests from here on count as after the load, so this belongs behind both setState and
    // setComponentState.
    void endLoad()
    {
        const std::scoped_lock lock(mutex);
        loading = false;
    }
    /** Forgets what was recorded so far. */
    void clear()
    {
        const std::scoped_lock lock(mutex);
        inside.clear();
        after.clear();
        otherThread = false;
    }
    /** Takes what was recorded so far. */
    void take(Vst3StateLoad& result)
    {
        // Copies without waiting and keeps the records, so it can be asked again and again from a
        // run loop.
        const std::scoped_lock lock(mutex);
        result.restartsInside = inside;
        result.restartsAfter = after;
        result.afterOnAnotherThread = otherThread;
    }
    /** Waits a while for a restart after the load, then takes what was recorded. */
    void collect(Vst3StateLoad& result)
    {
        std::unique_lock lock(mutex);
        // A request already made inside the load skips this wait; otherwise one after it gets up
        // to 5 seconds to come. Waiting releases the mutex, so restartComponent can record
        // meanwhile.
        if (inside.empty())
            arrived.wait_for(lock, std::chrono::seconds(5), [this] { return !after.empty(); });
        // Anything asked for with it comes in the same breath.
        arrived.wait_for(lock, std::chrono::milliseconds(200), [] { return false; });
        result.restartsInside = inside;
        result.restartsAfter = after;
        result.afterOnAnotherThread = otherThread;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    bool loading = false;
    std::thread::id loader;
    std::vector<int> inside;
    std::vector<int> after;
    bool otherThread = false;
};

/** The host's context, which tells the plug-in the host's name, makes nothing for it and counts
    the references the plug-in holds to it. */
class HostContext final : public Vst::IHostApplication
{
public:
    explicit HostContext(std::string hostName)
        : name(std::move(hostName))
    {
    }

    tresult PLUGIN_API queryInterface(const TUID wanted, void** object) override
    {
        if (std::memcmp(wanted, FUnknown_iid, sizeof(TUID)) == 0 ||
            std::memcmp(wanted, Vst::IHostApplication_iid, sizeof(TUID)) == 0)
        {
            *object = static_cast<Vst::IHostApplication*>(this);
            // A successful query hands out a reference, so it counts like addRef. The count starts
            // at 0 and so leaves out the host's own hold on the object.
            ++references;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    // Lives on the host's stack; the count is only watched.
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++references); }
    uint32 PLUGIN_API release() override { return static_cast<uint32>(--references); }
    tresult PLUGIN_API getName(Vst::String128 text) override
    {
        std::size_t i = 0;
        // Stops at 127 units to leave room for the closing zero in the 128 of String128. Each byte
        // becomes one unit with no decoding, so only ASCII names arrive unchanged.
        for (; i < name.size() && i < 127; ++i)
            text[i] = static_cast<Vst::TChar>(name[i]);
        text[i] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** object) override
    {
        *object = nullptr;
        return kNotImplemented;
    }

    /** References the plug-in holds. */
    int held() const { return references.load(); }

private:
    std::string name;
    // Atomic because the plug-in may add and drop references on different threads.
    std::atomic<int> references{0};
};

/** The frame a host puts the plug-in's editor in, with the run loop it lends the plug-in on
    Linux, which the host runs itself (`run`) on the thread that made it. */
class RunLoopFrame final : public IPlugFrame, public Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface(const TUID wanted, void** object) override
    {
        // FUnknown is reached through IPlugFrame because both bases carry one and a direct cast
        // would be ambiguous.
        if (std::memcmp(wanted, FUnknown_iid, sizeof(TUID)) == 0 ||
            std::memcmp(wanted, IPlugFrame_iid, sizeof(TUID)) == 0)
        {
            *object = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (std::memcmp(wanted, Linux::IRunLoop_iid, sizeof(TUID)) == 0)
        {
            *object = static_cast<Linux::IRunLoop*>(this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // The frame has no window of its own to resize: the wanted size goes straight back to the
    // view, whose answer is the result.
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* size) override
    {
        return view != nullptr && size != nullptr ? view->onSize(size) : kInvalidArgument;
    }

    // One handler may watch several descriptors, each with its own entry; unregisterEventHandler
    // drops them all at once.
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler,
                                            Linux::FileDescriptor fd) override
    {
        handlers.push_back({handler, fd});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        std::erase_if(handlers, [handler](const Watch& w) { return w.handler == handler; });
        return kResultOk;
    }
    // The interval is counted from registration, so the first call comes one interval later and
    // not at once.
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler,
                                     Linux::TimerInterval milliseconds) override
    {
        timers.push_back({handler, milliseconds, Clock::now()});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        std::erase_if(timers, [handler](const Timer& t) { return t.handler == handler; });
        return kResultOk;
    }

    /** Runs the loop for `ms`, or until `done()` holds; whether it holds. */
    template <typename Done>
    bool run(int ms, Done&& done)
    {
        // done() is asked before each round, so if it holds at the start no callback runs. A done
        // that never holds uses up the whole time, which is how callers simply let the loop turn.
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!done() && Clock::now() < end)
        {
            // Built afresh each round, since handlers may have come or gone. The limit of 5 ms
            // keeps poll from holding up timers and done(), and paces the loop when there are no
            // descriptors.
            std::vector<pollfd> fds;
            for (const Watch& w : handlers)
                fds.push_back({w.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 5);
            // A callback may change the lists; each is read again from a copy.
            const auto watching = handlers;
            for (std::size_t i = 0; i < fds.size() && i < watching.size(); ++i)
                if ((fds[i].revents & POLLIN) != 0)
                    watching[i].handler->onFDIsSet(watching[i].fd);
            const auto timing = timers;
            for (const Timer& t : timing)
                if (Clock::now() - t.last >= std::chrono::milliseconds(t.interval))
                {
                    // The live entry is updated, not the copy, or the timer would be due again in
                    // the next round. This happens before onTimer, so the time that call takes
                    // counts towards the next interval. A late timer fires once: 65 ms after its
                    // last call, one of 20 ms gets one call and not three.
                    for (Timer& own : timers)
                        if (own.handler == t.handler)
                            own.last = Clock::now();
                    t.handler->onTimer();
                }
        }
        return done();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Watch
    {
        // Not owned: the plug-in must unregister it before it goes, or run would call into a dead
        // object.
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        Linux::TimerInterval interval;
        Clock::time_point last;
    };
    std::vector<Watch> handlers;
    std::vector<Timer> timers;
};

// The result carries a reference that the caller must release; null means the interface is not
// there.
template <typename Interface>
Interface* queried(FUnknown& object, const TUID iid)
{
    void* found = nullptr;
    return object.queryInterface(iid, &found) == kResultOk ? static_cast<Interface*>(found)
                                                           : nullptr;
}

/** One instance: its component and its controller, connected, the controller with `handler`. */
class Instance
{
public:
    // A step that fails returns early with ready false and leaves what was already made in the
    // members, for the destructor to take apart. Callers must look at ready before they use
    // component or controller.
    Instance(IPluginFactory& factory, Vst::IComponentHandler* handler, FUnknown* context = nullptr)
    {
        component = make<Vst::IComponent>(factory, kVstAudioEffectClass, Vst::IComponent_iid);
        if (component == nullptr)
            return;
        TUID controllerClass{};
        if (component->getControllerClassId(controllerClass) != kResultOk)
            return;
        void* made = nullptr;
        if (factory.createInstance(controllerClass, Vst::IEditController_iid, &made) != kResultOk ||
            made == nullptr)
            return;
        controller = static_cast<Vst::IEditController*>(made);
        if (controller->initialize(context) != kResultOk)
            return;
        if (handler != nullptr)
            controller->setComponentHandler(handler);
        componentPoint = queried<Vst::IConnectionPoint>(*component, Vst::IConnectionPoint_iid);
        controllerPoint = queried<Vst::IConnectionPoint>(*controller, Vst::IConnectionPoint_iid);
        if (componentPoint == nullptr || controllerPoint == nullptr)
            return;
        // Both directions are needed, as each side learns only of the peer it is given.
        componentPoint->connect(controllerPoint);
        controllerPoint->connect(componentPoint);
        ready = true;
    }
    // Undoes the constructor backwards: the peers are parted while both still live, the handler is
    // taken away before the controller ends, and the component goes last. It must run before the
    // factory callback returns, while the module's code is still loaded.
    ~Instance()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect(controllerPoint);
            controllerPoint->disconnect(componentPoint);
        }
        for (auto* point : {componentPoint, controllerPoint})
            if (point != nullptr)
                point->release();
        if (controller != nullptr)
        {
            controller->setComponentHandler(nullptr);
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ready = false;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

std::string utf8(const Vst::String128 text)
{
    std::string result;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        result += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return result;
}

} // namespace

bool cycleVst3(const std::string& binary)
{
    return withFactory(binary, [](IPluginFactory& factory) { return cycleFactory(factory); });
}

// Once the load has ended the calling thread just waits in collect(), with no run loop turning, so
// a restart that arrives then comes from another thread.
Vst3StateLoad loadVst3State(const std::string& binary, const std::vector<char>& componentState,
                            const std::string& hostName)
{
    Vst3StateLoad result;
    RecordingHandler handler;
    HostContext context(hostName);
    withFactory(binary,
                [&](IPluginFactory& factory)
                {
                    {
                        // An empty name stands for a host that gives no context at all.
                        Instance instance(factory, &handler, hostName.empty() ? nullptr : &context);
                        if (!instance.ready)
                            return false;
                        MemoryStream stream(componentState);
                        handler.startLoad();
                        result.loaded = instance.component->setState(&stream) == kResultOk;
                        // setState moved the position; the controller must read the same bytes
                        // from the start.
                        stream.seek(0, IBStream::kIBSeekSet, nullptr);
                        // The SDK's controllers answer that they keep no state of their own.
                        const auto synced = instance.controller->setComponentState(&stream);
                        // loaded already holds the component's answer, so it is kept in the
                        // condition: a controller that agrees cannot hide a component that
                        // refused.
                        result.loaded =
                            (synced == kResultOk || synced == kNotImplemented) && result.loaded;
                        handler.endLoad();
                        handler.collect(result);
                        // Read only after collect(), so the values are those that stand once the
                        // restarts have come. Parameters with the same title share one entry, and
                        // the last one wins.
                        for (int32 i = 0; i < instance.controller->getParameterCount(); ++i)
                        {
                            Vst::ParameterInfo info{};
                            if (instance.controller->getParameterInfo(i, info) == kResultOk)
                                result.values[utf8(info.title)] =
                                    instance.controller->getParamNormalized(info.id);
                        }
                    }
                    return true;
                });
    return result;
}

Vst3StateLoad loadVst3StateWithEditor(const std::string& binary,
                                      const std::vector<char>& componentState,
                                      const std::string& hostName, unsigned long parentWindow)
{
    Vst3StateLoad result;
    RecordingHandler handler;
    HostContext context(hostName);
    RunLoopFrame frame;
    withFactory(
        binary,
        [&](IPluginFactory& factory)
        {
            // Unlike in loadVst3State, the context is passed even when hostName is empty.
            Instance instance(factory, &handler, &context);
            auto* processor =
                instance.ready
                    ? queried<Vst::IAudioProcessor>(*instance.component, Vst::IAudioProcessor_iid)
                    : nullptr;
            if (processor == nullptr)
                return false;
            // The setup must come before the activation: real time, 32-bit samples, blocks of at
            // most 512 samples at 48000 Hz.
            Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 48000.0};
            const bool active = processor->setupProcessing(setup) == kResultOk &&
                                instance.component->setActive(true) == kResultOk;
            IPlugView* view =
                active ? instance.controller->createView(Vst::ViewType::kEditor) : nullptr;
            // The frame is set before the view is attached, so the view can already fetch the run
            // loop from it while it opens.
            const bool opened =
                view != nullptr && view->setFrame(&frame) == kResultOk &&
                view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(parentWindow)),
                               kPlatformTypeX11EmbedWindowID) == kResultOk;
            if (opened)
            {
                // What the opening and the activation tell the host is not the load's.
                frame.run(300, [] { return false; });
                handler.clear();
                MemoryStream stream(componentState);
                handler.startLoad();
                result.loaded = instance.component->setState(&stream) == kResultOk;
                stream.seek(0, IBStream::kIBSeekSet, nullptr);
                const auto synced = instance.controller->setComponentState(&stream);
                result.loaded = (synced == kResultOk || synced == kNotImplemented) && result.loaded;
                handler.endLoad();
                // Only a request after the load ends the wait early; with requests made inside it
                // alone, the full 2 seconds pass.
                const auto told = [&]
                {
                    Vst3StateLoad now;
                    handler.take(now);
                    return !now.restartsAfter.empty();
                };
                // The loop must turn here: collect() would block the very thread that serves the
                // plug-in's timers and descriptors.
                frame.run(2000, told);
                frame.run(200, [] { return false; });
                handler.take(result);
                view->removed();
            }
            // removed() is called above only for a view that was attached, while the frame and the
            // reference are given up in either case. The view goes before the component is
            // switched off.
            if (view != nullptr)
            {
                view->setFrame(nullptr);
                view->release();
            }
            if (active)
                instance.component->setActive(false);
            // queried gave a reference of its own, which must go back before the Instance is taken
            // apart.
            processor->release();
            return opened;
        });
    return result;
}

int vst3HostReferencesLeft(const std::string& binary)
{
    HostContext context("A host");
    RecordingHandler handler;
    // Stays -1 unless the factory offers IPluginFactory3. After that it is a real count, even when
    // the Instance did not get ready.
    int left = -1;
    withFactory(binary,
                [&](IPluginFactory& factory)
                {
                    auto* third = queried<IPluginFactory3>(factory, IPluginFactory3_iid);
                    if (third == nullptr)
                        return false;
                    third->setHostContext(&context);
                    bool made = false;
                    {
                        const Instance instance(factory, &handler, &context);
                        made = instance.ready;
                    }
                    // Read when the Instance is gone but the factory is still held, so a reference
                    // the factory keeps to its context is counted as well.
                    left = context.held();
                    third->release();
                    return made;
                });
    return left;
}

std::vector<Vst3Parameter> listVst3Parameters(const std::string& binary)
{
    std::vector<Vst3Parameter> result;
    withFactory(binary,
                [&](IPluginFactory& factory)
                {
                    const Instance instance(factory, nullptr);
                    // ready is asked first because controller may be null when it is false; the
                    // list is then empty.
                    for (int32 i = 0;
                         instance.ready && i < instance.controller->getParameterCount(); ++i)
                    {
                        Vst::ParameterInfo info{};
                        if (instance.controller->getParameterInfo(i, info) == kResultOk)
                            result.push_back(
                                {utf8(info.title), info.stepCount, static_cast<int>(info.flags)});
                    }
                    return instance.ready;
                });
    return result;
}

std::vector<char> componentStateOfPreset(const std::string& presetFile)
{
    // A file that cannot be opened reads as empty and fails the size check below.
    std::ifstream in(presetFile, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    // Lowest byte first: the bytes 0x30 0x01 give 48 + 1 * 256 = 304. Bytes past the end of the
    // file count as 0 and raise no error.
    const auto number = [&file](std::size_t at, std::size_t size)
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size && at + i < file.size(); ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(file[at + i]))
                     << (8 * i);
        return value;
    };
    // Header: "VST3", version, class id (32 digits), the chunk list's offset.
    if (file.size() < 48 || std::memcmp(file.data(), "VST3", 4) != 0)
        return {};
    // 4 + 4 + 32 = 40 bytes lie before the offset, and its own 8 complete the header of 48.
    const auto list = number(40, 8);
    if (list + 8 > file.size() || std::memcmp(file.data() + list, "List", 4) != 0)
        return {};
    const auto entries = number(list + 4, 4);
    for (std::uint64_t i = 0; i < entries; ++i)
    {
        // The entries follow the list's id and count and take 20 bytes each: 4 of id, 8 of offset,
        // 8 of size. With the list at 1000, entry 1 is at 1028, its offset at 1032 and its size at
        // 1040.
        const auto entry = list + 8 + i * 20;
        // The count comes from the file, so the walk gives up at the first entry that would not
        // fit in it.
        if (entry + 20 > file.size())
            return {};
        const auto offset = number(entry + 4, 8);
        const auto size = number(entry + 12, 8);
        // The first matching "Comp" entry wins, and entries with other ids are passed over. If
        // none matches, the result is empty.
        if (std::memcmp(file.data() + entry, "Comp", 4) == 0 && offset + size <= file.size())
            return {file.begin() + static_cast<std::ptrdiff_t>(offset),
                    file.begin() + static_cast<std::ptrdiff_t>(offset + size)};
    }
    return {};
}

} // namespace brisoll::vantrel::testing
