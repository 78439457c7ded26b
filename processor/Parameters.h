#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace brisoll::vantrel::parameters
{

/** One float parameter as the host sees it. */
struct Continuous
{
    const char* id;
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
    /** Unit label ("dB", "ms", "Hz", "%", "s" or empty). */
    const char* unit;
    /** Comes after the first group of choice parameters in host order. */
    bool appended;
};

/** One choice parameter as the host sees it. */
struct Stepped
{
    const char* id;
    const char* name;
    juce::StringArray choices;
    int defaultIndex;
    /** Comes after the first group of choice parameters in host order. */
    bool appended;
};

/** The float parameters of the first release. */
extern const std::array<Continuous, 22> continuous;

/** Float parameters added later. */
extern const std::array<Continuous, 1> newContinuous;

/** The choice parameters of the first release. */
const std::array<Stepped, 16>& stepped();

/** Choice parameters added later. */
const std::array<Stepped, 2>& newStepped();

/** Total number of host parameters. */
inline constexpr int count = 41;

/** Version hint every parameter id is registered with. */
inline constexpr int versionHint = 1;

/** Every host parameter id, in no particular order: the audio thread reads values by position
    here instead of looking ids up by name. */
inline constexpr std::array<std::string_view, count> ids{
    "threshold",   "range",         "attack",         "release",
    "window_lo",   "window_hi",     "depth",          "mix",
    "sc_gain",     "sc_hpf",        "sc_lpf",         "knee",
    "trans_ms",    "balance",       "output",         "detector_release",
    "margin",      "time_tilt",     "auto_offset",    "auto_return",
    "lo_slope",    "hi_slope",      "stereo_balance", "detect",
    "mode",        "stereo_link",   "sc_listen",      "diff",
    "lookahead",   "trans_hold",    "auto_thresh",    "curve",
    "bio",         "route",         "bypass",         "mask",
    "margin_on",   "low_lookahead", "key_model",      "stereo_mode",
    "timing_curve"};

/** A parameter's position in `ids`, found when the program is compiled: a text that is not a
    parameter id does not compile. */
class Index
{
public:
    /** From an id written in the code. */
    consteval Index(const char* id)
        : position(find(id))
    {
    }

    /** The position in `ids`. */
    constexpr std::size_t get() const noexcept { return position; }

private:
    static consteval std::size_t find(std::string_view id)
    {
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id)
                return i;
        throw "not a parameter id";
    }

    std::size_t position;
};

/** All host parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout layout();

/** The float descriptor of an id, or nullptr. */
const Continuous* findContinuous(const juce::String& id);

/** The choice descriptor of an id, or nullptr. */
const Stepped* findStepped(const juce::String& id);

} // namespace brisoll::vantrel::parameters
