#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brisoll::vantrel
{

/**
 * Brings a copy of some buffers up to their originals a slice at a time. Under one version of
 * the originals, what each holds is a prefix that may grow but never changes once there (a
 * whole buffer written once, or rows appended); anything else that writes to them must move
 * the version. A pass copies each prefix as it grows and starts over from nothing when the
 * version moves, so that under an unchanged version the copy differs from the originals only
 * in what the pass has not reached yet.
 */
template <std::size_t count>
class MirrorPass
{
public:
    /** What the writes to the originals stand at. */
    using Version = std::uint64_t;

    /** One buffer of the copy and its original, as bytes: `bytes` of them hold anything. */
    struct Span
    {
        unsigned char* to = nullptr;
        const unsigned char* from = nullptr;
        std::size_t bytes = 0;
    };

    /** A span over the first `used` values of a vector and of its original; a pair that
        differs in size makes `fits` false, and no pass over it ever finishes. */
    template <typename Value>
    static Span spanOf(std::vector<Value>& to, const std::vector<Value>& from, std::size_t used,
                       bool& fits) noexcept
    {
        if (to.size() != from.size() || used > from.size())
        {
            fits = false;
            return {};
        }
        return {reinterpret_cast<unsigned char*>(to.data()),
                reinterpret_cast<const unsigned char*>(from.data()), used * sizeof(Value)};
    }

    /** Forgets what was copied: the copy may have changed. */
    void restart() noexcept { *this = MirrorPass{}; }

    /** Whether the copy holds all the originals hold under `version`. */
    bool current(Version version, const std::array<Span, count>& spans, bool fits) const noexcept
    {
        if (!started || passVersion != version || !fits)
            return false;
        for (std::size_t i = 0; i < count; ++i)
            if (copied[i] != spans[i].bytes)
                return false;
        return true;
    }

    /** Copies the next slice, at most `budget` bytes, and returns the bytes copied. */
    std::size_t advance(Version version, const std::array<Span, count>& spans, bool fits,
                        std::size_t budget) noexcept
    {
        if (!fits)
        {
            started = false;
            return 0;
        }
        if (!started || passVersion != version)
        {
            started = true;
            passVersion = version;
            copied.fill(0);
        }
        std::size_t used = 0;
        for (std::size_t i = 0; i < count && used < budget; ++i)
        {
            const Span& span = spans[i];
            // A prefix that shrank belongs to another version: start the buffer over.
            if (copied[i] > span.bytes)
                copied[i] = 0;
            const std::size_t n = std::min(span.bytes - copied[i], budget - used);
            std::memcpy(span.to + copied[i], span.from + copied[i], n);
            copied[i] += n;
            used += n;
        }
        return used;
    }

    /** Copies whatever is left under an unchanged version and returns true; false, copying
        nothing, where the pass has nothing under this version to build on. */
    bool finish(Version version, const std::array<Span, count>& spans, bool fits) noexcept
    {
        if (!started || passVersion != version || !fits)
            return false;
        for (std::size_t i = 0; i < count; ++i)
            if (copied[i] > spans[i].bytes)
                return false;
        advance(version, spans, fits, static_cast<std::size_t>(-1));
        return true;
    }

private:
    Version passVersion = 0;
    std::array<std::size_t, count> copied{};
    bool started = false;
};

} // namespace brisoll::vantrel
