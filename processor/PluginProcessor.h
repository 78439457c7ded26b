#pragma once

#include "engine/HandedBuffers.h"
#include "engine/MainEngine.h"
#include "engine/MainSettings.h"
#include "processor/DisplayFrame.h"
#include "processor/EngineHandover.h"
#include "processor/LatencyAnnouncer.h"
#include "processor/Parameters.h"
#include "processor/SidechainFilter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace brisoll::vantrel
{

namespace testing
{
struct ProcessorInternals;
} // namespace testing

/** The plug-in object the host talks to: parameters, buses, latency, state and audio path. */
class VantrelProcessor : public juce::AudioProcessor,
                         private juce::AudioProcessorParameter::Listener
{
public:
    VantrelProcessor();
    ~VantrelProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double rate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& name) override;
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    /** The engine alignment in force for the current parameter values, in samples. */
    int32_t alignedNow() const;
    /** The engine alignment the current parameter values give in one Quality, in samples. */
    int32_t alignedFor(bool hd) const;

    /** Samples of the Lookahead choice at the current rate. */
    int32_t lookaheadSamples(int choice) const;

    /** All host parameters; the editor and the tools attach here. */
    juce::AudioProcessorValueTreeState& parameterState() { return valueTreeState; }

    /** Rate of the last prepareToPlay. */
    double currentSampleRate() const { return sampleRate; }

    /** Set by the plug-in format layer before every render: the host really feeds the sidechain. */
    void setSidechainConnected(bool connected)
    {
        sidechainConnected.store(connected, std::memory_order_relaxed);
    }

    /** Host tempo in BPM, 0 when unknown. */
    double currentHostBpm() const { return hostBpm.load(std::memory_order_relaxed); }

    /** The latency the audio path runs with, in samples. The host hears a change from the
        message thread a little later (at once when the block ran on the message thread). */
    int32_t reportedLatency() const { return latencySamples; }

    /** The engine rests in silence. */
    bool isResting() const { return quiet; }

    /** The spectral engine, for tools and tests that look inside. */
    const MainEngine& spectralEngine() const { return *engine; }

    /** Both engines, the one of each Quality, for figures that count them all. */
    const std::array<MainEngine, 2>& qualityEngines() const { return engines; }
    /** The engine that plays, which holds the buffers the two engines hand each other. */
    const MainEngine& playingEngine() const { return *engine; }

    /** Drives the engine sample by sample through its plain path instead of the staggered
        spans the audio path uses; the two give the same output, which tests compare. */
    void setPlainEngineCalls(bool plain) { plainEngineCalls = plain; }

    // Display feed, message-thread side.

    /** A spectrum view opens: frames of the new generation start to flow. The first one
        allocates the frames' ring. */
    void openSpectrumView();
    /** The spectrum view closes: the audio thread stops all display work. */
    void closeSpectrumView();
    /** The generation frames must carry to be current. */
    int32_t currentDisplayGeneration() const
    {
        return displayGeneration.load(std::memory_order_acquire);
    }
    /** Takes the oldest published frame; false when the ring is empty. */
    bool popDisplayFrame(DisplayFrame& destination);

    /** One channel's reading of the output meter since it was last taken. */
    struct MeterReading
    {
        float peak = 0.0f;
        bool clipped = false;
    };
    /** An output meter opens; returns its session. */
    int32_t openOutputMeter();
    /** The output meter closes. */
    void closeOutputMeter();
    /** Bit 0: a meter is open; the rest counts meter sessions and preparations in steps of 2. */
    int32_t currentMeterSession() const { return meterSession.load(std::memory_order_acquire); }
    /** Takes a channel's peak and clip flag of the current session, clearing them. */
    MeterReading takeMeterReading(int channel);

private:
    /** Lets tests act on the key models from the audio thread's side, as learning would. */
    friend struct testing::ProcessorInternals;

    /** Stereo Input and Output, and a stereo Sidechain that may be mono or disabled. */
    static BusesProperties busesProperties();

    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;

    void process(juce::AudioBuffer<float>& buffer, bool hostBypassed);

    /** Exchanges learned hits with the key models; never waits. */
    void handOverKeyModel();

    /** The engine's settings from this block's parameters. */
    MainSettings settingsFromParameters(double holdTime, int32_t lookaheadLength, bool mask) const;

    /** Clears both dry delay lines. */
    void clearDryPath();

    /** The engine of the Quality in force becomes the one that runs, taking the learned hits
        over from the one that ran; nothing when it already runs. */
    void takeOverEngine();

    /** Display band data, at most once per 512 samples, at block starts. */
    void refreshDisplayBands(bool bypassedNow, bool hasSidechain, bool maskMode);
    /** One sample of the display lanes; publishes a frame every 256 samples. */
    void writeDisplayLanes(float trackLeft, float trackRight, float keyLeft, float keyRight);
    /** Folds the block's output peaks into the meter words of a session. */
    void updateMeter(const juce::AudioBuffer<float>& buffer, int32_t session);

    /** Raw value of a parameter in plain units (a choice as its index); a non-finite value reads
        as the default. */
    float raw(parameters::Index id) const;
    /** A two-choice switch. */
    bool isOn(parameters::Index id) const { return raw(id) > 0.5f; }
    /** A choice index clamped to 0..last. */
    int choiceIndex(parameters::Index id, int last) const;

    static constexpr std::array<double, 4> lookaheadMs{0.0, 2.0, 5.0, 10.0};
    static constexpr int displayRingSize = 64;

    juce::AudioProcessorValueTreeState valueTreeState;
    /** Each parameter's value, by its position in `parameters::ids`: a block reads dozens, and
        finding them by name took about 5 % of the time at 64-sample blocks. */
    std::array<std::atomic<float>*, parameters::count> rawValues{};
    /** Each parameter's default in plain units, by the same position: what a non-finite value
        is read as. */
    std::array<float, parameters::count> defaultValues{};
    double sampleRate = 44100.0;
    std::atomic<double> hostBpm{0.0};
    std::atomic<bool> sidechainConnected{true};

    /** The frames ring, from the first `openSpectrumView` on. */
    std::unique_ptr<std::array<DisplayFrame, displayRingSize>> displayFrames;
    juce::AbstractFifo displayFifo{displayRingSize};
    DisplayFrame stagingFrame;
    int32_t framePosition = 0;
    int32_t bandRefreshCountdown = 0;
    std::atomic<bool> displayActive{false};
    std::atomic<int32_t> displayGeneration{0};
    std::array<std::atomic<uint64_t>, 2> meterPeaks{};
    std::atomic<int32_t> meterSession{0};

    /** One engine per Quality, indexed by HD, both prepared ahead: a Quality switch takes the
        other one instead of preparing (and allocating) on the audio thread. */
    std::array<MainEngine, 2> engines;
    /** The engine of the Quality in force. */
    MainEngine* engine = &engines[0];
    /** The large buffers both engines need, held by the one that plays. */
    HandedBuffers handedBuffers;
    bool preparedHd = false;
    /** Starts the engine over through a fade while sound plays (Quality, Mask). */
    EngineHandover handover;
    std::array<SidechainFilter, 2> sidechainFilters{};
    std::array<std::vector<double>, 2> dryDelay;
    size_t writeIndex = 0;
    int32_t currentDelay = 0;
    int32_t previousDelay = 0;
    int32_t crossfadeLength = 441;
    int32_t crossfadeProgress = 441;
    int32_t latencySamples = 0;
    /** Indexed [margin][hd]. */
    int32_t alignments[2][2] = {{848, 1370}, {1289, 1811}};
    int32_t leadSamples = 2624;
    /** prepareToPlay has run: the alignments are the rate's. Message thread. */
    bool preparedOnce = false;
    double switchBlend = 1.0;
    bool lastMask = false;
    int32_t lastLookahead = 0;
    bool lastTransientHold = false;
    double lastHoldTime = 0.0;
    int32_t rampLength = 32;
    double gainDb = 0.0;
    double gainTargetDb = 0.0;
    double gainStepDb = 0.0;
    double gainLinear = 1.0;
    int32_t gainRampLeft = 0;
    float mixValue = 1.0f;
    float mixTarget = 1.0f;
    float mixStep = 0.0f;
    int32_t mixRampLeft = 0;
    std::atomic<bool> parameterTouched{false};
    bool quiet = true;
    bool forceReset = true;
    double silentOutputRun = 0.0;
    double silentInputRun = 0.0;
    double holdoff = 0.0;

    /** What the second pass of a run needs of each sample the first pass prepared. */
    struct RunSample
    {
        double delayedLeft = 0.0;
        double delayedRight = 0.0;
        double mix = 1.0;
        double gain = 1.0;
        /** The handover's fade of the whole output. */
        double fade = 1.0;
        bool fullyWet = true;
        bool trackSilent = false;
        bool resting = false;
    };
    static constexpr int runLength = 256;
    std::array<RunSample, runLength> runSamples{};
    std::array<std::array<double, runLength>, 2> runProcessed{};
    bool plainEngineCalls = false;

    juce::SpinLock keyModelLock;
    std::array<std::vector<float>, 2> learnedHits;
    std::array<std::vector<float>, 2> incomingHits;
    std::array<size_t, 2> learnedCounts{};
    std::array<size_t, 2> incomingCounts{};
    std::array<int32_t, 2> seenHitVersions{-1, -1};
    double learnedRate = 0.0;
    double incomingRate = 0.0;
    bool restorePending = false;

    // Last, so that its timer stops before anything else of the processor goes.
    LatencyAnnouncer latencyAnnouncer{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VantrelProcessor)
};

} // namespace brisoll::vantrel
