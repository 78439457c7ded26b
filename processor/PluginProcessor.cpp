/*
 * Sets up the plug-in for a host: caches parameter access, sizes everything that depends on the
 * sample rate and answers the host's fixed questions about buses, programs and MIDI. The
 * constructor stores a value pointer and a default per parameter position, and raw, isOn and
 * choiceIndex read through those instead of by name. prepareToPlay must finish before audio runs,
 * since it picks the engine for the current Quality, sizes the delay lines and announces the
 * latency. Both block callbacks then go through the same process call. Learned hits are shared
 * with the state code under keyModelLock.
 */
#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "processor/CreatedProcessor.h"
#include "processor/Parameters.h"

#include <cmath>
#include <utility>

namespace brisoll::vantrel
{

namespace
{

int32_t roundToInt32(double value)
{
    return static_cast<int32_t>(std::round(value));
}

// Holds at most one processor per thread: a second note replaces the first, and taking it empties
// the slot, so the same creation cannot be claimed twice.
thread_local VantrelProcessor* createdOnThisThread = nullptr;

} // namespace

void noteProcessorCreatedOnThisThread(VantrelProcessor* processor)
{
    createdOnThisThread = processor;
}

VantrelProcessor* takeProcessorCreatedOnThisThread()
{
    return std::exchange(createdOnThisThread, nullptr);
}

juce::AudioProcessor::BusesProperties VantrelProcessor::busesProperties()
{
    // Order matters: the sidechain is the second input, which isBusesLayoutSupported looks up as
    // input bus 1.
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true)
        .withInput("Sidechain", juce::AudioChannelSet::stereo(), true);
}

VantrelProcessor::VantrelProcessor()
    : juce::AudioProcessor(busesProperties())
    , valueTreeState(*this, nullptr, "BrisollVantrel", parameters::layout())
{
    // Only one engine plays at a time, on the one audio thread: their tone analyses can work
    // in one storage.
    engines[1].toneScratch = engines[0].toneScratch = std::make_shared<SeveralTonesScratch>();
    for (std::size_t i = 0; i < parameters::ids.size(); ++i)
    {
        const auto& id = parameters::ids[i];
        const auto name = juce::String::fromUTF8(id.data(), static_cast<int>(id.size()));
        rawValues[i] = valueTreeState.getRawParameterValue(name);
        jassert(rawValues[i] != nullptr);
        if (const auto* parameter = valueTreeState.getParameter(name))
            defaultValues[i] = parameter->convertFrom0to1(parameter->getDefaultValue());
    }
    // The destructor undoes this registration, so no parameter keeps a pointer to a destroyed
    // processor.
    for (auto* parameter : getParameters())
        parameter->addListener(this);
}

VantrelProcessor::~VantrelProcessor()
{
    for (auto* parameter : getParameters())
        parameter->removeListener(this);
}

const juce::String VantrelProcessor::getName() const
{
    return "Brisoll Vantrel";
}

float VantrelProcessor::raw(parameters::Index id) const
{
    const auto* value = rawValues[id.get()];
    const auto read = value != nullptr ? value->load(std::memory_order_relaxed) : 0.0f;
    // A host may hand over a non-finite value; in the engine's smoothed cuts and filter states
    // it would stay for good.
    return std::isfinite(read) ? read : defaultValues[id.get()];
}

int VantrelProcessor::choiceIndex(parameters::Index id, int last) const
{
    // Adding a half before truncating absorbs float error: 1.9999 becomes 2.4999 and reads as
    // choice 2. The clamp then keeps table lookups in range.
    const auto index = static_cast<int>(raw(id) + 0.5f);
    return juce::jlimit(0, last, index);
}

int32_t VantrelProcessor::alignedNow() const
{
    return alignedFor(preparedHd);
}

int32_t VantrelProcessor::alignedFor(bool hdOn) const
{
    const int hd = hdOn ? 1 : 0;
    // Mask ignores both the margin and the bass lead. With the fields' initial values and Quality
    // off, margin_on plus low_lookahead gives 1289 + 2624 = 3913 samples, but mask gives 848.
    if (isOn("mask"))
        return alignments[0][hd];
    const int margin = isOn("margin_on") ? 1 : 0;
    return alignments[margin][hd] + (isOn("low_lookahead") ? leadSamples : 0);
}

int32_t VantrelProcessor::lookaheadSamples(int choice) const
{
    const auto c = static_cast<size_t>(juce::jlimit(0, 3, choice));
    // Rounds to the nearest sample: choice 2 is 5 ms, which at 44100 Hz is 220.5 and becomes 221.
    return static_cast<int32_t>(std::floor(lookaheadMs[c] * sampleRate / 1000.0 + 0.5));
}

void VantrelProcessor::prepareToPlay(double rate, int /*maximumBlockSize*/)
{
    sampleRate = rate;
    hostBpm.store(0.0, std::memory_order_relaxed);

    // Frames stamped with the previous generation stop being current, so a view can tell them from
    // those of the new preparation.
    displayGeneration.fetch_add(1, std::memory_order_acq_rel);
    // The session count lives above bit 0, which says whether a meter is open.
    auto session = meterSession.load(std::memory_order_acquire);
    // Adding 2 leaves the open flag alone: 5 becomes 7. A failed exchange reloads session, so an
    // opening or closing meter is not overwritten.
    while (!meterSession.compare_exchange_weak(session, session + 2, std::memory_order_acq_rel))
    {
    }

    for (auto& filter : sidechainFilters)
        filter.prepare(rate);

    for (int margin = 0; margin < 2; ++margin)
        for (int hd = 0; hd < 2; ++hd)
            alignments[margin][hd] = MainEngine::alignmentAt(rate, margin == 1, hd == 1);
    leadSamples = MainEngine::leadSamplesAt(rate);
    preparedOnce = true;

    // Long enough for the longest alignment, the full bass lead and the longest look-ahead at once.
    const auto delayLength =
        static_cast<size_t>(std::max(alignments[1][0], alignments[1][1]) + leadSamples +
                            static_cast<int32_t>(std::floor(rate * 10.0 / 1000.0 + 0.5)) + 1);
    for (auto& line : dryDelay)
        line.assign(delayLength, 0.0);
    // The lines hold one sample more than the longest delay, because the current sample needs a
    // slot too; the handover gets the delay itself.
    handover.prepare(rate, static_cast<int32_t>(delayLength) - 1);

    crossfadeLength = std::max(1, roundToInt32(rate * 0.01));

    // Must be set before the engines are chosen and before alignedNow below, which reads it.
    preparedHd = isOn("mode");
    // The engine that rests gives up its share of the buffers both use before the other one is
    // prepared, so that the two sets are never held at once.
    engines[preparedHd ? 0 : 1].prepare(rate, !preparedHd);
    handedBuffers.rest(engines[preparedHd ? 0 : 1]);
    engine = &engines[preparedHd ? 1 : 0];
    engine->prepare(rate, preparedHd);
    handedBuffers.play(*engine);

    {
        // Saving and loading a state touch the same hits. handOverKeyModel only tries this lock,
        // so holding it here cannot make that call wait.
        const juce::SpinLock::ScopedLockType lock(keyModelLock);
        const auto capacity = static_cast<size_t>(std::max(0, engine->learnedHitCapacity()));
        // Slots only grow, so a longer hit kept from a higher rate is not cut short.
        for (auto& hit : learnedHits)
            if (hit.size() < capacity)
                hit.resize(capacity, 0.0f);
        seenHitVersions = {-1, -1};
        // A hit kept for this rate goes back into a key model that lost it at another rate.
        engine->separateKeyModels();
        // With a restore pending, the loaded hits are left for handOverKeyModel, which compares
        // their rate with the new one.
        if (learnedRate == rate && !restorePending)
            for (size_t k = 0; k < 2; ++k)
                if (learnedCounts[k] > 0 && !engine->keyModels[k].hasHit)
                    engine->keyModels[k].restore(learnedHits[k].data(), learnedCounts[k]);
    }

    latencySamples = 0;
    clearDryPath();
    writeIndex = 0;
    currentDelay = 0;
    previousDelay = 0;
    crossfadeProgress = crossfadeLength;
    // Relies on the rate, alignments, lead and preparedHd set above.
    latencyAnnouncer.announceNow(alignedNow() + lookaheadSamples(choiceIndex("lookahead", 3)));

    switchBlend = rate >= 176400.0 ? 0.25 : (rate >= 88200.0 ? 0.5 : 1.0);

    lastMask = isOn("mask");
    lastLookahead = choiceIndex("lookahead", 3);
    lastTransientHold = isOn("trans_hold");
    lastHoldTime = static_cast<double>(raw("trans_ms"));

    // Keeps the ramp's duration constant across rates: 32 samples at 44100 Hz, 70 at 96000 Hz.
    rampLength = roundToInt32(rate * 32.0 / 44100.0);

    // Value and target start equal with no ramp left, so playback begins at the current setting
    // instead of gliding from an old one.
    gainDb = gainTargetDb = static_cast<double>(raw("output"));
    gainLinear = std::pow(10.0, gainDb / 20.0);
    gainRampLeft = 0;

    mixValue = mixTarget = raw("mix");
    mixStep = 0.0f;
    mixRampLeft = 0;

    parameterTouched.store(false, std::memory_order_relaxed);
    quiet = false;
    forceReset = true;

    // Counted in samples: at 48000 Hz these start at 2400 and 48000.
    silentOutputRun = rate * 0.05;
    silentInputRun = rate;
    holdoff = 0.0;
}

// Frees nothing; the buffers stay allocated until the next prepareToPlay or destruction.
void VantrelProcessor::releaseResources() {}

void VantrelProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process(buffer, false);
}

void VantrelProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process(buffer, true);
}

double VantrelProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool VantrelProcessor::acceptsMidi() const
{
    return false;
}

bool VantrelProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* VantrelProcessor::createEditor()
{
    return new VantrelEditor(*this);
}

bool VantrelProcessor::hasEditor() const
{
    return true;
}

int VantrelProcessor::getNumPrograms()
{
    return 1;
}

int VantrelProcessor::getCurrentProgram()
{
    return 0;
}

void VantrelProcessor::setCurrentProgram(int) {}

const juce::String VantrelProcessor::getProgramName(int)
{
    // Hosts list the one program in their program menus (a VST3 host always gets a list).
    return "Default";
}

void VantrelProcessor::changeProgramName(int, const juce::String&) {}

bool VantrelProcessor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    if (layout.getMainInputChannelSet() != juce::AudioChannelSet::stereo() ||
        layout.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    // A layout without a sidechain bus is accepted; when there is one it may be disabled, mono or
    // stereo.
    if (layout.inputBuses.size() > 1)
    {
        const auto sidechain = layout.getChannelSet(true, 1);
        return sidechain.isDisabled() || sidechain == juce::AudioChannelSet::mono() ||
               sidechain == juce::AudioChannelSet::stereo();
    }
    return true;
}

void VantrelProcessor::parameterValueChanged(int, float)
{
    // Only raises a flag, as this can be called on whichever thread changes the parameter.
    parameterTouched.store(true, std::memory_order_release);
}

void VantrelProcessor::parameterGestureChanged(int, bool) {}

} // namespace brisoll::vantrel

/** Entry point of the plug-in format wrappers. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller owns the returned object; the note left on this thread is a plain pointer and
    // does not keep it alive.
    auto* processor = new brisoll::vantrel::VantrelProcessor();
    brisoll::vantrel::noteProcessorCreatedOnThisThread(processor);
    return processor;
}
