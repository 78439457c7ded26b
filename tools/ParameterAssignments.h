#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisoll::vantrel::tools
{

/** One parsed --set: a parameter id and the plain value it takes (a choice as its index). */
struct ParameterAssignment
{
    juce::String id;
    float plainValue = 0.0f;
};

/**
 * Parses "ID=VALUE": a float parameter takes a plain value within its range, bounds included as
 * boundText prints them; a choice its index or its text, case and spaces ignored. Throws
 * ToolError with a one-line message, naming `flag`, otherwise.
 */
ParameterAssignment parseAssignment(juce::AudioProcessorValueTreeState& state,
                                    const juce::String& text, const juce::String& flag = "--set");

/** A range bound as the tools print it. */
juce::String boundText(float bound);

/** Sets the parameter as a host's automation would. */
void applyAssignment(juce::AudioProcessorValueTreeState& state,
                     const ParameterAssignment& assignment);

/** Plain values of every parameter in host order, choices as their index. */
juce::var plainValues(juce::AudioProcessor& processor);

} // namespace brisoll::vantrel::tools
