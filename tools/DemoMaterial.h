#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace brisoll::vantrel::tools
{

/** Synthesised demo material: a kick pattern at 120 BPM and the track it ducks. */
struct DemoMaterial
{
    /** Stereo: a bass line with a shaker above it. */
    juce::AudioBuffer<float> track;
    /** Mono: a kick with a pitch-falling body and a click on every beat. */
    juce::AudioBuffer<float> key;
};

/** About `seconds` of material at a rate; the same every time. */
DemoMaterial makeDemoMaterial(double sampleRate, double seconds);

/** `vantrel demo [DIR]` */
int demoCommand(const juce::StringArray& arguments);

} // namespace brisoll::vantrel::tools
