/*
 * Checks what the processor tells a host about itself: the bus layouts it takes, its names,
 * programs and MIDI answers, and above all the latency it reports. Each test builds a
 * ProcessorHarness of its own, sets parameters by id where needed, prepares at a rate and then
 * reads the answer from the processor. Most latencies are compared with the figures of
 * MainEngine's static functions, plus look-ahead milliseconds turned into samples, so the tests
 * check that the report and the engine agree.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace brisoll::vantrel::testing
{
namespace
{

using Set = juce::AudioChannelSet;

// No value and a disabled set are different layouts here: `std::nullopt` leaves a single input
// bus, while `Set::disabled()` adds a second bus without channels.
juce::AudioProcessor::BusesLayout layoutOf(Set input, Set output, std::optional<Set> sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(input);
    if (sidechain)
        layout.inputBuses.add(*sidechain);
    layout.outputBuses.add(output);
    return layout;
}

TEST(ProcessorFrame, AcceptsOnlyStereoTrackWithOptionalMonoOrStereoSidechain)
{
    struct Case
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };
    const Case cases[] = {
        {"stereo, stereo sidechain", layoutOf(Set::stereo(), Set::stereo(), Set::stereo()), true},
        {"stereo, mono sidechain", layoutOf(Set::stereo(), Set::stereo(), Set::mono()), true},
        {"stereo, disabled sidechain", layoutOf(Set::stereo(), Set::stereo(), Set::disabled()),
         true},
        {"stereo, no sidechain bus", layoutOf(Set::stereo(), Set::stereo(), std::nullopt), true},
        {"mono input", layoutOf(Set::mono(), Set::stereo(), Set::stereo()), false},
        {"mono output", layoutOf(Set::stereo(), Set::mono(), Set::stereo()), false},
        {"mono in and out", layoutOf(Set::mono(), Set::mono(), std::nullopt), false},
        {"5.1 sidechain", layoutOf(Set::stereo(), Set::stereo(), Set::create5point1()), false},
        {"disabled main input", layoutOf(Set::disabled(), Set::stereo(), Set::stereo()), false},
        {"no buses at all", juce::AudioProcessor::BusesLayout{}, false},
    };

    ProcessorHarness host;
    for (const auto& c : cases)
    {
        EXPECT_EQ(host->isBusesLayoutSupported(c.layout), c.accepted) << c.what;
        // The host can only ask for layouts with the declared number of buses.
        if (c.layout.inputBuses.size() == 2 && c.layout.outputBuses.size() == 1)
        {
            // Seven of the ten cases reach this call. An accepted layout is really applied, so the
            // next case starts from it and not from the default.
            EXPECT_EQ(host->setBusesLayout(c.layout), c.accepted) << c.what;
        }
    }
}

TEST(ProcessorFrame, DeclaresItsBusesByName)
{
    ProcessorHarness host;
    // Asserted because the `getBus` results below are dereferenced at once, and an index past the
    // last bus gives a null pointer.
    ASSERT_EQ(host->getBusCount(true), 2);
    ASSERT_EQ(host->getBusCount(false), 1);
    EXPECT_EQ(host->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(host->getBus(true, 1)->getName(), "Sidechain");
    EXPECT_EQ(host->getBus(false, 0)->getName(), "Output");
    for (auto* bus : {host->getBus(true, 0), host->getBus(true, 1), host->getBus(false, 0)})
    {
        EXPECT_EQ(bus->getCurrentLayout(), Set::stereo());
        EXPECT_TRUE(bus->isEnabled());
    }
}

TEST(ProcessorFrame, IdentityProgramsTailAndMidi)
{
    ProcessorHarness host;
    EXPECT_EQ(host->getName(), "Brisoll Vantrel");
    EXPECT_EQ(host->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(host->acceptsMidi());
    EXPECT_FALSE(host->producesMidi());
    EXPECT_FALSE(host->isMidiEffect());
    EXPECT_TRUE(host->hasEditor());
    EXPECT_FALSE(host->supportsDoublePrecisionProcessing());

    EXPECT_EQ(host->getNumPrograms(), 1);
    EXPECT_EQ(host->getCurrentProgram(), 0);
    host->setCurrentProgram(3);
    EXPECT_EQ(host->getCurrentProgram(), 0);
    host->changeProgramName(0, "Renamed");
    EXPECT_EQ(host->getProgramName(0), "Default");
}

TEST(ProcessorFrame, ReportsLatencyForModeAndLookahead)
{
    struct Case
    {
        double rate;
        const char* id;
        float value;
        int expected;
    };
    const double rates[] = {44100.0, 48000.0, 96000.0};
    for (const auto rate : rates)
    {
        const int plain = MainEngine::alignmentAt(rate, false, false);
        const int hd = MainEngine::alignmentAt(rate, false, true);
        const int margin = MainEngine::alignmentAt(rate, true, false);
        const int lead = MainEngine::leadSamplesAt(rate);
        // Rounds halves up, as the processor must: at 44.1 kHz, 5 ms is 220.5 samples and becomes
        // 221, while 2 ms is 88.2 and becomes 88.
        const auto ms = [rate](double milliseconds)
        { return static_cast<int>(std::floor(milliseconds * rate / 1000.0 + 0.5)); };
        const Case cases[] = {
            {rate, nullptr, 0, plain},
            {rate, "mode", 1, hd},
            {rate, "margin_on", 1, margin},
            {rate, "low_lookahead", 1, plain + lead},
            {rate, "lookahead", 1, plain + ms(2)},
            {rate, "lookahead", 2, plain + ms(5)},
            {rate, "lookahead", 3, plain + ms(10)},
        };
        ProcessorHarness host;
        for (const auto& c : cases)
        {
            if (c.id != nullptr)
                host.set(c.id, c.value);
            host.prepare(c.rate);
            EXPECT_EQ(host->getLatencySamples(), c.expected)
                << c.rate << " Hz, " << (c.id ? c.id : "defaults") << " = " << c.value;
            // Puts the default back so that the next row changes one setting alone; otherwise HD's
            // latency would be counted into the margin row. The default is stored normalised and
            // `set` takes a plain value, hence the conversion.
            if (c.id != nullptr)
                host.set(c.id, host.parameter(c.id).convertFrom0to1(
                                   host.parameter(c.id).getDefaultValue()));
        }
    }
}

TEST(ProcessorFrame, LatencyFigures)
{
    ProcessorHarness host;
    host.prepare(44100.0);
    EXPECT_EQ(host->lookaheadSamples(1), 88); // 88.2 + 0.5, floored
    // An index outside the choices is clamped: -4 counts as the first choice, no look-ahead, and 9
    // as the last, 10 ms or 441 samples at 44.1 kHz.
    EXPECT_EQ(host->lookaheadSamples(-4), 0);
    EXPECT_EQ(host->lookaheadSamples(9), 441);

    host.prepare(48000.0);
    EXPECT_EQ(host->lookaheadSamples(3), 480);
    EXPECT_EQ(host->getLatencySamples(), MainEngine::alignmentAt(48000.0, false, false));
}

TEST(ProcessorFrame, MaskNeverAddsTheBassLead)
{
    ProcessorHarness host;
    // Margin is switched on too, so the expected figure, with both flags false, shows that neither
    // setting adds latency while `mask` is on.
    host.set("mask", 1);
    host.set("low_lookahead", 1);
    host.set("margin_on", 1);
    host.prepare(44100.0);
    EXPECT_EQ(host->getLatencySamples(), MainEngine::alignmentAt(44100.0, false, false));
    EXPECT_EQ(host->alignedNow(), MainEngine::alignmentAt(44100.0, false, false));
}

TEST(ProcessorFrame, PreparesAgainAtAnyRate)
{
    ProcessorHarness host;
    for (const double rate : {44100.0, 192000.0, 22050.0, 44100.0})
    {
        host.prepare(rate);
        EXPECT_EQ(host->currentSampleRate(), rate);
        EXPECT_EQ(host->getLatencySamples(), MainEngine::alignmentAt(rate, false, false));
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
