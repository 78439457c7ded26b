/*
 * Implements a command that writes synthetic audio into a folder, runs the normal render job on it
 * and prints a short summary of the cuts. The track and key are saved first, because the job is
 * given file names and not buffers. The job returns a summary with the history of the bands, from
 * which the per-kick, whole-file and high-band figures are worked out.
 */
#include "tools/DemoMaterial.h"

#include "tools/ArgumentReader.h"
#include "tools/AudioFiles.h"
#include "tools/RenderJob.h"
#include "tools/ToolError.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>

namespace brisoll::vantrel::tools
{

namespace
{

constexpr const char* help =
    "usage: vantrel demo [DIR]\n"
    "\n"
    "Synthesises 20 s of material at 44.1 kHz (a bass line and a shaker under a kick on every\n"
    "beat at 120 BPM), ducks it with the default settings as `vantrel render` would, and prints\n"
    "what it did to the kick's bands: the cut while each kick plays, the deepest cut, and the\n"
    "mean over the whole file, gaps between the kicks included.\n"
    "\n"
    "arguments:\n"
    "  DIR           the folder to write track.wav, key.wav, ducked.wav, report.json and\n"
    "                ducking.png into, made if missing (default out/demo)\n"
    "  -h, --help    this help\n"
    "\n"
    "example:\n"
    "  vantrel demo /tmp/demo && sox /tmp/demo/ducked.wav -n stats\n";

// The help text and the printed summary spell out 20 s, 44.1 kHz and 120 BPM in words, so a change
// to these constants has to be made there too.
constexpr double rate = 44100.0;
constexpr double seconds = 20.0;
// Has to equal the beat length in DemoMaterial.cpp, which keeps its own constant. If they differ,
// the windows laid around the kicks below drift away from them.
constexpr double beatSeconds = 0.5;

} // namespace

int demoCommand(const juce::StringArray& arguments)
{
    // Comes before the argument check, so that --help works beside arguments that would be
    // refused.
    if (ArgumentReader(arguments).asksForHelp())
        return printHelp(help);
    // A lone argument starting with -- is refused, so a mistyped flag doesn't become a folder
    // name.
    if (arguments.size() > 1 || (arguments.size() == 1 && arguments[0].startsWith("--")))
        throw ToolError("demo takes one optional argument: the folder to write into (see: "
                        "vantrel demo --help)");

    const auto folder = fileFromArgument(arguments.isEmpty() ? "out/demo" : arguments[0]);
    // A folder that already exists is accepted, and missing parents are made. A plain file of that
    // name is an error.
    if (folder.existsAsFile() || !folder.createDirectory())
        throw ToolError("cannot make the folder " + folder.getFullPathName());

    const auto demo = makeDemoMaterial(rate, seconds);

    RenderJob job;
    job.track = folder.getChildFile("track.wav");
    job.key = folder.getChildFile("key.wav");
    job.output = folder.getChildFile("ducked.wav");
    job.report = folder.getChildFile("report.json");
    job.plot = folder.getChildFile("ducking.png");
    job.quiet = true;

    // Both files must be complete before runRenderJob opens them. The key is optional in the job;
    // it was set above, so it can be dereferenced.
    writeFloatWav(job.track, demo.track, rate);
    writeFloatWav(*job.key, demo.key, rate);
    const auto summary = runRenderJob(job);

    // A listener hears the cut while a kick plays: each beat's deepest cut in the kick's bands,
    // the beat taken from halfway before its kick to halfway after. Averaged over the file,
    // the gaps between the kicks and the bands the kick has left bring it down to a fraction.
    constexpr double kickLow = 80.0;
    constexpr double kickHigh = 160.0;
    // 0.5 s at 44100 Hz is 22050 samples, so the window of the first kick starts at -11025, half a
    // beat before it.
    const auto beat = static_cast<juce::int64>(beatSeconds * rate);
    // 20 / 0.5 gives 40 kicks. Rounding up counts a last beat that is cut short, since the
    // material starts a kick there too.
    const auto kicks = static_cast<int>(std::ceil(seconds / beatSeconds));
    const auto perKick =
        summary.bands.deepestCutsBetween(kickLow, kickHigh, -beat / 2, beat, kicks);
    // With no kicks measured the mean would divide by zero and max_element would return the end
    // iterator, so both figures fall back to 0.
    const auto eachKick = perKick.empty() ? 0.0
                                          : std::accumulate(perKick.begin(), perKick.end(), 0.0) /
                                                static_cast<double>(perKick.size());
    const auto deepest = perKick.empty() ? 0.0 : *std::max_element(perKick.begin(), perKick.end());
    // Stays 0 when no band lies above 8 kHz.
    double highest = 0.0; // the deepest cut of any band above Window Hi
    for (size_t k = 0; k < summary.bands.frequencies.size(); ++k)
        if (summary.bands.frequencies[k] > 8000.0)
            highest = std::max(highest, summary.bands.maxCut(k));

    // Pads to five characters so the figures line up: 7.5 gets two spaces before it, 12.5 gets
    // one.
    const auto dB = [](double value) { return juce::String(value, 1).paddedLeft(' ', 5) + " dB"; };
    std::cout << "demo: 20 s of bass and shaker ducked by a kick at 120 BPM, default settings\n"
              << "  latency                " << summary.latencySamples << " samples ("
              << juce::String(1000.0 * summary.latencySamples / rate, 1) << " ms)\n"
              << "  cut in the kick's bands, 80-160 Hz:\n"
              << "    on each kick         " << dB(eachKick)
              << "  heard: each kick's deepest cut, the mean over the " << kicks << " kicks\n"
              << "    deepest              " << dB(deepest) << "  the deepest on any kick\n"
              << "    mean over the file   " << dB(summary.bands.meanCutBetween(kickLow, kickHigh))
              << "  every moment and band alike, the gaps between kicks included\n"
              << "  cut above 8 kHz        " << dB(highest)
              << "  the deepest in any band (above Window Hi)\n"
              << "  real-time factor       " << juce::String(summary.realTimeFactor, 1) << "x\n"
              << "  wrote " << folder.getFullPathName()
              << "/{track,key,ducked}.wav, report.json, ducking.png" << std::endl;
    return 0;
}

} // namespace brisoll::vantrel::tools
