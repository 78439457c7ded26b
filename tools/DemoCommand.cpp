#include "tools/DemoMaterial.h"

#include "tools/AudioFiles.h"
#include "tools/RenderJob.h"
#include "tools/ToolError.h"

#include <iostream>

namespace brisoll::vantrel::tools
{

int demoCommand(const juce::StringArray& arguments)
{
    if (arguments.size() > 1 || (arguments.size() == 1 && arguments[0].startsWith("--")))
        throw ToolError("demo takes one optional argument: the folder to write into");

    const auto folder = fileFromArgument(arguments.isEmpty() ? "out/demo" : arguments[0]);
    if (folder.existsAsFile() || !folder.createDirectory())
        throw ToolError("cannot make the folder " + folder.getFullPathName());

    constexpr double rate = 44100.0;
    const auto demo = makeDemoMaterial(rate, 20.0);

    RenderJob job;
    job.track = folder.getChildFile("track.wav");
    job.key = folder.getChildFile("key.wav");
    job.output = folder.getChildFile("ducked.wav");
    job.report = folder.getChildFile("report.json");
    job.plot = folder.getChildFile("ducking.png");
    job.quiet = true;

    writeFloatWav(job.track, demo.track, rate);
    writeFloatWav(*job.key, demo.key, rate);
    const auto summary = runRenderJob(job);

    std::cout << "demo: 20 s of bass and shaker ducked by a kick at 120 BPM, default settings\n"
              << "  latency            " << summary.latencySamples << " samples ("
              << juce::String(1000.0 * summary.latencySamples / rate, 1) << " ms)\n"
              << "  mean cut 80-160 Hz " << juce::String(summary.meanCutBetween(80.0, 160.0), 2)
              << " dB (the kick's bands)\n"
              << "  mean cut > 8 kHz   " << juce::String(summary.meanCutBetween(8000.0, 30000.0), 2)
              << " dB (above Window Hi)\n"
              << "  real-time factor   " << juce::String(summary.realTimeFactor, 1) << "x\n"
              << "  wrote " << folder.getFullPathName()
              << "/{track,key,ducked}.wav, report.json, ducking.png" << std::endl;
    return 0;
}

} // namespace brisoll::vantrel::tools
