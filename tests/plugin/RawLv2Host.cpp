/*
 * Drives an LV2 binary through its C entry points in the order a host must follow: the constructor
 * opens the file and takes its first descriptor, instantiate makes the instance, run and
 * cycleEditor use it, and close ends it before the file is closed. One list of URIs serves the
 * audio and the editor side, so an id means the same to both. The option value and the URID map
 * lie in the object and not in locals, so the pointers handed out stay good after instantiate
 * returns.
 */
#include "RawLv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace brisoll::vantrel::testing
{

namespace
{

// The plug-in's ports, as its description lists them.
constexpr std::uint32_t trackPorts[] = {0, 1};
constexpr std::uint32_t sidechainPorts[] = {2, 3};
constexpr std::uint32_t outputPorts[] = {4, 5};
constexpr std::uint32_t eventsIn = 6;
constexpr std::uint32_t eventsOut = 7;
constexpr std::uint32_t latencyPort = 8;
constexpr std::uint32_t freeWheelingPort = 9;
constexpr std::uint32_t enabledPort = 10;

} // namespace

// The bundle path keeps its trailing slash, as LV2 asks: "/tmp/a.lv2/a.so" gives "/tmp/a.lv2/".
// Without a slash, npos + 1 wraps to 0 and the path is empty.
RawLv2Host::RawLv2Host(const std::string& binary)
    : library(dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL))
    , bundle(binary.substr(0, binary.find_last_of('/') + 1))
{
    if (library == nullptr)
        return;
    using Entry = const LV2_Descriptor* (*)(std::uint32_t);
    if (auto* entry = reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor")))
        descriptor = entry(0);
}

RawLv2Host::~RawLv2Host()
{
    close();
}

// Ids are positions in uris plus one, because LV2 reserves 0 for "no id": the first URI gets 1,
// and asking for it again finds it and gives 1. Entries must not be removed or reordered while a
// plug-in holds ids.
LV2_URID RawLv2Host::map(LV2_URID_Map_Handle handle, const char* uri)
{
    auto& uris = static_cast<RawLv2Host*>(handle)->uris;
    const auto found = std::find(uris.begin(), uris.end(), uri);
    if (found != uris.end())
        return static_cast<LV2_URID>(found - uris.begin() + 1);
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
}

bool RawLv2Host::instantiate(double rate, const char* lengthType, double length)
{
    if (!loaded() || instance != nullptr)
        return false;
    const auto type = map(this, lengthType);
    std::uint32_t size = 0;
    // Bool shares the Int branch since the body of an atom Bool is also 32 bits. With Int and 512,
    // i32 holds 512 and size is 4.
    if (type == map(this, LV2_ATOM__Int) || type == map(this, LV2_ATOM__Bool))
    {
        lengthValue.i32 = static_cast<std::int32_t>(length);
        size = sizeof(std::int32_t);
    }
    else if (type == map(this, LV2_ATOM__Long))
    {
        lengthValue.i64 = static_cast<std::int64_t>(length);
        size = sizeof(std::int64_t);
    }
    else if (type == map(this, LV2_ATOM__Float))
    {
        lengthValue.f32 = static_cast<float>(length);
        size = sizeof(float);
    }
    else
    {
        // A type not matched above is stored as a double but still announced under its own id.
        lengthValue.f64 = length;
        size = sizeof(double);
    }
    options = {{LV2_OPTIONS_INSTANCE, 0, map(this, LV2_BUF_SIZE__maxBlockLength), size, type,
                &lengthValue},
               {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};

    const LV2_Feature mapFeature{LV2_URID__map, &uridMap};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, options.data()};
    const LV2_Feature bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &bounded, nullptr};
    instance = descriptor->instantiate(descriptor, rate, bundle.c_str(), features);
    return instance != nullptr;
}

// The ports are wired to locals, so each call connects them all again before activate. A track of
// 10 samples with a block of 4 runs as 4, 4 and 2.
std::vector<float> RawLv2Host::run(const std::vector<float>& track, std::uint32_t block)
{
    std::vector<float> output(track.size(), 0.0f);
    if (instance == nullptr || block == 0)
        return output;

    std::vector<float> in(block);
    std::vector<float> out[2]{std::vector<float>(block), std::vector<float>(block)};
    LV2_Atom_Sequence events{};
    std::vector<std::uint64_t> replies(2048);
    float latency = 0.0f;
    float freeWheeling = 0.0f;
    float enabled = 1.0f;
    for (const auto port : trackPorts)
        descriptor->connect_port(instance, port, in.data());
    // Null is how LV2 marks an optional port as unconnected.
    for (const auto port : sidechainPorts)
        descriptor->connect_port(instance, port, nullptr);
    for (std::size_t c = 0; c < 2; ++c)
        descriptor->connect_port(instance, outputPorts[c], out[c].data());
    descriptor->connect_port(instance, eventsIn, &events);
    descriptor->connect_port(instance, eventsOut, replies.data());
    descriptor->connect_port(instance, latencyPort, &latency);
    descriptor->connect_port(instance, freeWheelingPort, &freeWheeling);
    descriptor->connect_port(instance, enabledPort, &enabled);

    if (descriptor->activate != nullptr)
        descriptor->activate(instance);
    for (std::size_t at = 0; at < track.size(); at += block)
    {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::size_t>(block, track.size() - at));
        std::copy_n(track.begin() + static_cast<std::ptrdiff_t>(at), count, in.begin());
        events.atom = {sizeof(LV2_Atom_Sequence_Body), map(this, LV2_ATOM__Sequence)};
        events.body = {};
        // Before each run the output atom must state the room after its header: 2048 * 8 - 8 =
        // 16376 bytes. The plug-in may write its own header over this, so it is set again for
        // every block.
        auto* reply = reinterpret_cast<LV2_Atom*>(replies.data());
        *reply = {
            static_cast<std::uint32_t>(replies.size() * sizeof(std::uint64_t) - sizeof(LV2_Atom)),
            map(this, LV2_ATOM__Chunk)};
        descriptor->run(instance, count);
        std::copy_n(out[0].begin(), count, output.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (descriptor->deactivate != nullptr)
        descriptor->deactivate(instance);
    return output;
}

bool RawLv2Host::cycleEditor(unsigned long parent, int idles)
{
    using Entry = const LV2UI_Descriptor* (*)(std::uint32_t);
    auto* entry = reinterpret_cast<Entry>(dlsym(library, "lv2ui_descriptor"));
    const auto* ui = entry != nullptr ? entry(0) : nullptr;
    if (instance == nullptr || ui == nullptr)
        return false;

    const LV2_Feature mapFeature{LV2_URID__map, &uridMap};
    const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
    const LV2_Feature access{LV2_INSTANCE_ACCESS_URI, instance};
    const LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
    const LV2_Feature* features[] = {&mapFeature, &parentFeature, &access, &idleFeature, nullptr};
    LV2UI_Widget widget = nullptr;
    // Changes the editor writes to ports are dropped.
    const auto write = [](LV2UI_Controller, std::uint32_t, std::uint32_t, std::uint32_t,
                          const void*) {};
    auto* editor =
        ui->instantiate(ui, descriptor->URI, bundle.c_str(), write, nullptr, &widget, features);
    if (editor == nullptr)
        return false;
    // Without the idle interface the loop below makes no calls and the result is still true.
    const auto* idle =
        ui->extension_data != nullptr
            ? static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface))
            : nullptr;
    for (int i = 0; i < idles && idle != nullptr; ++i)
        idle->idle(editor);
    ui->cleanup(editor);
    return true;
}

// The instance goes first, as its cleanup code lies in the library. Clearing the pointers makes a
// second call, such as the destructor's after an explicit close, do nothing.
void RawLv2Host::close()
{
    if (instance != nullptr)
        descriptor->cleanup(instance);
    instance = nullptr;
    descriptor = nullptr;
    if (library != nullptr)
        dlclose(library);
    library = nullptr;
}

} // namespace brisoll::vantrel::testing
