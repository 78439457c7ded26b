#include "RawVst3Host.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>

#include <cstring>

namespace brisoll::vantrel::testing
{

namespace
{

using namespace Steinberg;

/** The first class of the category, made and initialised, or null. */
template <typename Interface>
Interface* make(IPluginFactory& factory, const char* category, const TUID iid)
{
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
        if (object->initialize(nullptr) != kResultOk)
        {
            object->release();
            return nullptr;
        }
        return object;
    }
    return nullptr;
}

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

} // namespace

bool cycleVst3(const std::string& binary)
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
    bool ok = entry != nullptr && exit != nullptr && getFactory != nullptr && entry(library);
    if (ok)
    {
        auto* factory = getFactory();
        ok = factory != nullptr && cycleFactory(*factory);
        if (factory != nullptr)
            factory->release();
        ok = exit() && ok;
    }
    dlclose(library);
    return ok;
}

} // namespace brisoll::vantrel::testing
