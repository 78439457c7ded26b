#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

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

/** All host parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout layout();

/** The float descriptor of an id, or nullptr. */
const Continuous* findContinuous(const juce::String& id);

/** The choice descriptor of an id, or nullptr. */
const Stepped* findStepped(const juce::String& id);

} // namespace brisoll::vantrel::parameters
