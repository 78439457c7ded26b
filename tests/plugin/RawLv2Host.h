#pragma once

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brisoll::vantrel::testing
{

/** The built LV2 file opened with dlopen and driven through its C interface alone, as a host
    that is not built on the framework drives it: no framework code of its own in the process. */
class RawLv2Host
{
public:
    /** Opens the file (RTLD_LOCAL); `loaded()` tells whether that worked. */
    explicit RawLv2Host(const std::string& binary);
    ~RawLv2Host();
    RawLv2Host(const RawLv2Host&) = delete;
    RawLv2Host& operator=(const RawLv2Host&) = delete;

    bool loaded() const { return library != nullptr && descriptor != nullptr; }

    /** Makes the one instance, given bufs:maxBlockLength as an option of the atom type named
        (an LV2_ATOM__ URI) holding `length` in that type. */
    bool instantiate(double rate, const char* lengthType, double length);

    /** Runs the track (both channels the same) through in blocks of `block` samples with the
        sidechain unconnected; returns the first output channel. */
    std::vector<float> run(const std::vector<float>& track, std::uint32_t block);

    /** Opens the instance's editor in the X window `parent` as a host does, has it idle
        `idles` times and closes it; returns whether it opened. */
    bool cycleEditor(unsigned long parent, int idles);

    /** Ends the instance and closes the file. */
    void close();

private:
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri);

    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    std::string bundle;
    std::vector<std::string> uris;
    LV2_URID_Map uridMap{this, map};
    union
    {
        std::int32_t i32;
        std::int64_t i64;
        float f32;
        double f64;
    } lengthValue{};
    std::vector<LV2_Options_Option> options;
};

} // namespace brisoll::vantrel::testing
