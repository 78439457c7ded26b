#include "tests/fuzz/StateCheck.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// libFuzzer entry points: every input is handed to setStateInformation of one prepared
// processor, as a host hands it the state stored in a project.

namespace
{

struct FuzzRig
{
    FuzzRig()
    {
        processor.setRateAndBufferSizeDetails(44100.0, 256);
        processor.prepareToPlay(44100.0, 256);
        juce::Random random(7);
        for (int c = 0; c < input.getNumChannels(); ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample(c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
        baseline = brisoll::vantrel::testing::savedState(processor);
    }

    juce::ScopedJuceInitialiser_GUI framework;
    brisoll::vantrel::VantrelProcessor processor;
    juce::AudioBuffer<float> input{4, 256};
    juce::MemoryBlock baseline;
};

// Lives for the whole run: preparing costs far more than one input.
FuzzRig* rig = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rig = new FuzzRig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Every input starts from the same state, so that a finding replays on its own.
    rig->processor.setStateInformation(rig->baseline.getData(),
                                       static_cast<int>(rig->baseline.getSize()));
    const auto problem =
        brisoll::vantrel::testing::checkArbitraryState(rig->processor, data, size, rig->input);
    if (problem.isNotEmpty())
    {
        std::fprintf(stderr, "state fuzz: %s\n", problem.toRawUTF8());
        std::abort();
    }
    return 0;
}
