/*
 * Reads audio files whole into memory and writes audio, text, bytes and images so that a failed
 * write leaves the old target in place. The four writers each hand a callback to one helper, which
 * gives it a temporary file beside the target and moves that over the target once the callback
 * returns. Failures travel as ToolError, with the path the user knows and not the temporary one.
 * Two path helpers resolve command-line names and tell whether two names lead to one file.
 */
#include "tools/AudioFiles.h"

#include "tools/ToolError.h"

#include <sys/stat.h>

namespace brisoll::vantrel::tools
{

namespace
{

// Reading more than this at once is refused rather than risking memory exhaustion.
constexpr juce::int64 maxSamplesPerChannel = juce::int64{1} << 31;

// `write` gets the temporary file and must either complete it or throw. When it throws, the
// TemporaryFile destructor deletes the partial file and the target is untouched. Streams on the
// file must be closed by the time `write` returns, because the move follows at once; the callbacks
// below see to that by keeping them as locals.
template <typename Write>
void replaceAtomically(const juce::File& target, Write&& write)
{
    const auto folder = target.getParentDirectory();
    // Checked before a temporary is made, as that would go into the same folder; the message can
    // then name what is missing.
    if (!folder.isDirectory())
        throw ToolError("cannot write " + target.getFullPathName() + ": folder " +
                        folder.getFullPathName() + " does not exist");

    // JUCE places the temporary in the target's own folder, so the final move stays on one file
    // system.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    write(temporary.getFile());
    if (!temporary.overwriteTargetFileWithTemporary())
        throw ToolError("cannot write " + target.getFullPathName());
}

} // namespace

juce::File fileFromArgument(const juce::String& path)
{
    // getChildFile returns an absolute path unchanged, so only relative ones are joined to the
    // working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

bool sameFile(const juce::File& a, const juce::File& b)
{
    // Equal paths match even when nothing exists there yet, as with two outputs still to be
    // written.
    if (a == b)
        return true;
    struct stat first
    {
    };
    struct stat second
    {
    };
    // stat follows symbolic links. It fails when either file is missing, so differently written
    // paths can match only if both exist.
    if (::stat(a.getFullPathName().toRawUTF8(), &first) != 0 ||
        ::stat(b.getFullPathName().toRawUTF8(), &second) != 0)
        return false;
    // Inode numbers are unique within one device only, so both have to agree. Hard links match
    // too.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

LoadedAudio readAudioFile(const juce::File& file, const juce::String& what)
{
    // False for a folder as well, which is therefore reported as not found.
    if (!file.existsAsFile())
        throw ToolError(what + " file not found: " + file.getFullPathName());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        throw ToolError("cannot read " + what + " " + file.getFullPathName() +
                        ": not a supported audio file (" + formats.getWildcardForAllFormats() +
                        ")");
    // Callers divide by the rate, so zero, negative and non-finite rates stop here.
    if (reader->numChannels < 1 || reader->sampleRate <= 0.0 || !std::isfinite(reader->sampleRate))
        throw ToolError(what + " " + file.getFullPathName() + " has no usable audio");
    // Dropping the channels after the second would lose audio without a word.
    if (reader->numChannels > 2)
        throw ToolError(what + " " + file.getFullPathName() + " has " +
                        juce::String(reader->numChannels) +
                        " channels; vantrel takes mono or stereo files (pick two channels "
                        "first, e.g. sox IN.wav OUT.wav remix 1 2)");
    if (reader->lengthInSamples > maxSamplesPerChannel)
        throw ToolError(what + " " + file.getFullPathName() + " is too long");

    LoadedAudio audio;
    audio.sampleRate = reader->sampleRate;
    const auto length = static_cast<int>(reader->lengthInSamples);
    // The buffer takes the file's own channel count: a mono file stays at one channel and is not
    // spread to two.
    audio.samples.setSize(static_cast<int>(reader->numChannels), length);
    if (!reader->read(&audio.samples, 0, length, 0, true, true))
        throw ToolError("cannot read the samples of " + what + " " + file.getFullPathName());
    return audio;
}

void writeFloatWav(const juce::File& target, const juce::AudioBuffer<float>& samples,
                   double sampleRate)
{
    replaceAtomically(
        target,
        [&](const juce::File& temporary)
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::OutputStream> stream(temporary.createOutputStream());
            if (stream == nullptr)
                throw ToolError("cannot write " + target.getFullPathName());
            // JUCE takes ownership of the stream only when it returns a writer. Until then
            // `stream` keeps it, so a refused format doesn't leak it.
            std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
                stream.get(), sampleRate, static_cast<unsigned int>(samples.getNumChannels()), 32,
                {}, 0));
            if (writer == nullptr)
                throw ToolError("cannot write WAV at " + juce::String(sampleRate) + " Hz to " +
                                target.getFullPathName());
            stream.release(); // the writer owns it now
            // Flushing here lets a late write error, such as a full disk, still throw before the
            // target is replaced.
            if (!writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples()) ||
                !writer->flush())
                throw ToolError("cannot write " + target.getFullPathName());
        });
}

void writeTextFile(const juce::File& target, const juce::String& text)
{
    replaceAtomically(target,
                      [&](const juce::File& temporary)
                      {
                          // The two false arguments ask for UTF-8 without a byte order mark, and
                          // line ends are a bare newline on every platform.
                          if (!temporary.replaceWithText(text, false, false, "\n"))
                              throw ToolError("cannot write " + target.getFullPathName());
                      });
}

void writeBinaryFile(const juce::File& target, const juce::MemoryBlock& data)
{
    replaceAtomically(target,
                      [&](const juce::File& temporary)
                      {
                          if (!temporary.replaceWithData(data.getData(), data.getSize()))
                              throw ToolError("cannot write " + target.getFullPathName());
                      });
}

void writePngFile(const juce::File& target, const juce::Image& image)
{
    replaceAtomically(target,
                      [&](const juce::File& temporary)
                      {
                          // FileOutputStream appends to a file that already exists; the
                          // temporary's name is new, so the image starts at byte 0.
                          juce::FileOutputStream stream(temporary);
                          juce::PNGImageFormat png;
                          if (!stream.openedOk() || !png.writeImageToStream(image, stream))
                              throw ToolError("cannot write " + target.getFullPathName());
                          stream.flush();
                      });
}

} // namespace brisoll::vantrel::tools
