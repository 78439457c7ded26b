#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

namespace brisoll::vantrel::tools
{

/** Audio read from a file, at its own rate. */
struct LoadedAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

/** Reads a mono or stereo WAV, AIFF or (where linked) FLAC file whole; throws ToolError naming
    `what`, among others for a file of more channels. */
LoadedAudio readAudioFile(const juce::File& file, const juce::String& what);

/** Writes 32-bit float WAV through a temporary file beside the target, renamed when complete. */
void writeFloatWav(const juce::File& target, const juce::AudioBuffer<float>& samples,
                   double sampleRate);

/** Writes text the same way: the target is replaced only once the text is complete. */
void writeTextFile(const juce::File& target, const juce::String& text);

/** Writes bytes the same way. */
void writeBinaryFile(const juce::File& target, const juce::MemoryBlock& data);

/** Writes a PNG the same way. */
void writePngFile(const juce::File& target, const juce::Image& image);

/** True when both names lead to the same file (through links and relative paths). */
bool sameFile(const juce::File& a, const juce::File& b);

/** The file a command-line path names, relative to the working directory. */
juce::File fileFromArgument(const juce::String& path);

} // namespace brisoll::vantrel::tools
