#include "processor/PluginProcessor.h"

#include <cmath>

namespace brisoll::vantrel
{

namespace
{

/** A value ramp of a fixed length: linear steps, landing exactly on the target. */
template <typename Value>
bool stepRamp(Value& value, Value target, Value step, int32_t& left) noexcept
{
    // A finished ramp reports false, so the caller can skip work that hangs on the value, such as
    // the `pow` behind the output gain.
    if (left < 1)
        return false;
    value += step;
    --left;
    // Repeated additions gather rounding error, so the last step copies the target. Ten steps of
    // 0.1 from 0.0 would end just below 1.0 in doubles.
    if (left == 0)
        value = target;
    return true;
}

double finiteOrZero(float sample) noexcept
{
    return std::isfinite(sample) ? static_cast<double>(sample) : 0.0;
}

} // namespace

void VantrelProcessor::clearDryPath()
{
    // Only the contents are zeroed: `process` takes the lines' length as its modulus and reads an
    // empty line as not yet prepared.
    for (auto& line : dryDelay)
        std::fill(line.begin(), line.end(), 0.0);
}

void VantrelProcessor::takeOverEngine()
{
    auto& next = engines[preparedHd ? 1 : 0];
    if (&next == engine)
        return;
    // The other Quality's engine was prepared with this one. (A twin model already shows its
    // channel's hit, so the engine left behind needs no catching up to hand it over; nor does
    // the one taking over, whose reset follows before it runs and clears all but the hits.)
    // It is started over next: the buffers a restart empties come from the engine left.
    handedBuffers.handOver(*engine, next);
    for (size_t k = 0; k < 2; ++k)
        next.keyModels[k].adoptHit(engine->keyModels[k]);
    engine = &next;
}

// Hold time, look-ahead and mask come from the caller, because `process` may run the first sample
// of a block with another hold time than the parameters give.
MainSettings VantrelProcessor::settingsFromParameters(double holdTime, int32_t lookaheadLength,
                                                      bool mask) const
{
    const auto value = [this](parameters::Index id) { return static_cast<double>(raw(id)); };
    // Choices arrive as floats; adding 0.5 before the cut rounds to the nearest index, so 2.9999
    // gives 3 and not 2.
    const auto index = [this](parameters::Index id)
    { return static_cast<int32_t>(raw(id) + 0.5f); };

    MainSettings s;
    s.threshold = value("threshold");
    s.range = value("range");
    s.attack = value("attack");
    s.release = value("release");
    s.windowLo = value("window_lo");
    s.windowHi = value("window_hi");
    s.depthScale = value("depth");
    s.knee = value("knee");
    s.detectorRelease = value("detector_release");
    s.holdTime = holdTime;
    s.balance = value("balance");
    s.loSlope = value("lo_slope") / 100.0;
    s.hiSlope = value("hi_slope") / 100.0;

    const auto timingCurve = index("timing_curve");
    // Values 0 to 2 pick that curve with `bio` off, 3 gives curve 2 with `bio` on, and 4 hands
    // both over to their own parameters.
    if (timingCurve != 4)
    {
        s.curve = std::min(timingCurve, 2);
        s.bio = timingCurve == 3;
    }
    else
    {
        s.curve = index("curve");
        s.bio = isOn("bio");
    }

    s.autoThresh = isOn("auto_thresh");
    s.stereoLink = isOn("stereo_link");
    s.detect = index("detect");
    s.route = index("route");
    const auto stereoMode = index("stereo_mode");
    // The parameter's order differs from the engine's: 0 becomes 1, 1 becomes 2, and anything else
    // becomes 0.
    s.stereoMode = stereoMode == 0 ? 1 : (stereoMode == 1 ? 2 : 0);
    s.stereoBalance = value("stereo_balance") / 100.0;
    s.marginOn = isOn("margin_on");
    s.marginAmount = value("margin");
    s.timeTilt = value("time_tilt") / 100.0;
    s.autoOffset = value("auto_offset");
    s.autoReturn = value("auto_return") * 1000.0;
    s.lowLookahead = isOn("low_lookahead");
    s.lookaheadLength = lookaheadLength;
    s.mask = mask;
    s.keyModel = isOn("key_model");
    return s;
}

void VantrelProcessor::process(juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    // A host may call before the first prepare: nothing is sized yet, so the audio passes as it
    // came.
    if (dryDelay[0].empty())
        return;

    const juce::ScopedNoDenormals noDenormals;

    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            if (const auto bpm = position->getBpm(); bpm && std::isfinite(*bpm) && *bpm > 0.0)
                hostBpm.store(*bpm, std::memory_order_relaxed);

    handOverKeyModel();

    // A host that hands over fewer channels than the main bus has gets its buffer back as it was.
    if (buffer.getNumChannels() < 2)
        return;

    const int numSamples = buffer.getNumSamples();
    int sidechainChannels = 0;
    if (getBusCount(true) >= 2 && sidechainConnected.load(std::memory_order_relaxed))
        if (const auto* bus = getBus(true, 1); bus != nullptr && bus->isEnabled())
            sidechainChannels = std::min(bus->getNumberOfChannels(), buffer.getNumChannels() - 2);
    const bool hasSidechain = sidechainChannels >= 1;

    const auto meterEpoch = meterSession.load(std::memory_order_acquire);
    const bool bypassedNow = hostBypassed || isOn("bypass");
    const bool maskNow = isOn("mask");

    const bool displayOn = displayActive.load(std::memory_order_acquire);
    if (displayOn)
        refreshDisplayBands(bypassedNow, hasSidechain, maskNow);

    // The latency follows a Quality switch at once; the engine of the new Quality takes over
    // when the handover gets to it.
    const bool hdNow = isOn("mode");
    const bool qualityChanged = hdNow != preparedHd;
    preparedHd = hdNow;

    const int lookaheadChoice = choiceIndex("lookahead", 3);
    const int32_t targetLookahead = lookaheadSamples(lookaheadChoice);
    const int32_t totalLatency = alignedNow() + targetLookahead;

    // Latency and look-ahead. A Lookahead change fades the dry path and the engine's track
    // delay straight to the new delay: passing through an intermediate delay for one sample (as
    // the transient hold still does at high rates) restarted both fades from there, a step.
    // Quality, and Mask where it moves the latency, start the engine over.
    const int lookaheadNow = lookaheadChoice;
    const bool latencyChanged = totalLatency != latencySamples;
    const bool restart = forceReset || qualityChanged || (latencyChanged && maskNow != lastMask);
    bool hardReset = false;
    lastMask = maskNow;
    lastLookahead = lookaheadChoice;
    if (restart || latencyChanged)
    {
        latencySamples = totalLatency;
        if (restart && (forceReset || quiet))
        {
            // Nothing plays (a first block, or resting): everything starts over at once.
            hardReset = true;
            takeOverEngine();
            clearDryPath();
            handover.clear();
            writeIndex = 0;
            currentDelay = previousDelay = totalLatency;
            crossfadeProgress = crossfadeLength;
        }
        else if (restart)
            handover.request();
        else if (!handover.leaving())
        {
            const auto delay = alignedNow() + lookaheadSamples(lookaheadNow);
            if (delay != currentDelay)
            {
                previousDelay = currentDelay;
                currentDelay = delay;
                crossfadeProgress = 0;
            }
        }
        latencyAnnouncer.post(totalLatency);
        quiet = false;
        silentOutputRun = 0.0;
        holdoff = std::round(sampleRate * 0.01);
    }

    const bool holdOn = isOn("trans_hold");
    bool holdSwitched = holdOn;
    if (holdOn != lastTransientHold)
    {
        const double before = lastTransientHold ? 1.0 : 0.0;
        const double after = holdOn ? 1.0 : 0.0;
        holdSwitched = before + (after - before) * switchBlend > 0.5;
    }
    const double holdMs = static_cast<double>(raw("trans_ms"));
    const double switchedHold =
        holdOn ? (holdSwitched ? holdMs : 0.0) : (holdSwitched ? lastHoldTime : 0.0);
    const double targetHold = holdOn ? holdMs : 0.0;
    lastTransientHold = holdOn;

    const auto settings =
        settingsFromParameters(switchedHold, lookaheadSamples(lookaheadNow), maskNow);
    // The engine being left plays out as it was.
    if (!handover.leaving())
        engine->setSettings(settings);
    if (hardReset)
        engine->reset();

    auto targetSettings = settings;
    targetSettings.holdTime = targetHold;
    targetSettings.lookaheadLength = targetLookahead;
    const bool settingsPending = !(targetSettings == settings) || currentDelay != latencySamples;

    if (holdOn)
        lastHoldTime = holdMs;

    const auto scGain = static_cast<double>(raw("sc_gain"));
    const auto scHighPass = static_cast<double>(raw("sc_hpf"));
    const auto scLowPass = static_cast<double>(raw("sc_lpf"));
    for (auto& filter : sidechainFilters)
        filter.update(scGain, scHighPass, scLowPass);

    const double quietAfter = std::round(sampleRate * 0.05);

    forceReset = false;
    const bool touched = parameterTouched.exchange(false, std::memory_order_acq_rel);

    const float mixNow = raw("mix");
    if (mixNow != mixTarget)
    {
        mixTarget = mixNow;
        mixRampLeft = rampLength;
        mixStep = (mixTarget - mixValue) / static_cast<float>(rampLength);
    }
    const auto outputDb = static_cast<double>(raw("output"));
    if (outputDb != gainTargetDb)
    {
        gainRampLeft = rampLength;
        gainTargetDb = outputDb;
        gainStepDb = (gainTargetDb - gainDb) / rampLength;
    }

    const bool listenOn = isOn("sc_listen");
    const bool listening = listenOn && !bypassedNow;
    const bool skipMix = listenOn || bypassedNow;
    const bool diffOn = isOn("diff");
    const bool noReduction = raw("range") == 0.0f || raw("depth") == 0.0f;
    const bool detectMono = static_cast<int>(raw("detect") + 0.5f) == 0;

    // Mix is treated as fully wet while it stays at 1 over the part of the block ahead.
    const auto mixAhead = [this](int ahead)
    { return ahead >= mixRampLeft ? mixTarget : mixValue + static_cast<float>(ahead) * mixStep; };
    const auto isFullyWet = [&](int ahead) { return !diffOn && mixAhead(ahead) >= 0.999f; };
    bool fullyWet = isFullyWet(touched ? std::min(numSamples, 32) : numSamples);

    const auto applyPending = [&]
    {
        if (handover.leaving())
            return;
        engine->setSettings(targetSettings);
        if (latencySamples != currentDelay)
        {
            previousDelay = currentDelay;
            currentDelay = latencySamples;
            crossfadeProgress = 0;
        }
    };

    // The handover's restart, once the output has faded out under the engine it leaves.
    const auto startEngineOver = [&]
    {
        engine->flush();
        takeOverEngine();
        engine->setSettings(targetSettings);
        engine->reset();
        currentDelay = previousDelay = latencySamples;
        crossfadeProgress = crossfadeLength;
        handover.takeOver(latencySamples);
    };

    auto* outLeft = buffer.getWritePointer(0);
    auto* outRight = buffer.getWritePointer(1);
    const float* sideLeft = hasSidechain ? buffer.getReadPointer(2) : nullptr;
    const float* sideRight = sidechainChannels >= 2 ? buffer.getReadPointer(3) : sideLeft;
    const auto lineLength = dryDelay[0].size();

    // Samples run in two passes of at most `runLength`: everything up to the engine first (the
    // engine filters the run's track in spans, bells staggered), then mixing and the output.
    // Resting may start only where the output before it is known: a run ends there.
    int i = 0;
    while (i < numSamples)
    {
        const int runStart = i;
        for (; i < numSamples && i - runStart < runLength; ++i)
        {
            const float trackLeftIn = outLeft[i];
            const float trackRightIn = outRight[i];
            const bool trackSilent = trackLeftIn == 0.0f && trackRightIn == 0.0f;
            const bool inputSilent = trackSilent &&
                                     (sidechainChannels < 1 || sideLeft[i] == 0.0f) &&
                                     (sidechainChannels < 2 || sideRight[i] == 0.0f);
            const bool mayRest = !quiet && inputSilent && silentInputRun >= totalLatency;
            if (mayRest && i > runStart)
                break;

            if (i == 32 && touched)
                fullyWet = isFullyWet(numSamples - 32);

            auto& pending = runSamples[static_cast<size_t>(i - runStart)];
            pending.resting = false;
            pending.trackSilent = trackSilent;

            if (mayRest && silentOutputRun >= quietAfter)
            {
                // A handover would only restart an engine that rests: it ends here.
                if (handover.leaving())
                    startEngineOver();
                handover.cancel();
                quiet = true;
                engine->quiet();
                for (auto& filter : sidechainFilters)
                    filter.clearStates();
            }
            else if (quiet && !inputSilent)
            {
                engine->wake();
                latencySamples = totalLatency;
                clearDryPath();
                handover.clear();
                writeIndex = 0;
                previousDelay = currentDelay = totalLatency;
                crossfadeProgress = crossfadeLength;
                quiet = false;
            }

            if (quiet)
            {
                if (i == 0 && settingsPending)
                    applyPending();
                handover.record({});
                engine->idle();
                if (stepRamp(gainDb, gainTargetDb, gainStepDb, gainRampLeft))
                    gainLinear = std::pow(10.0, gainDb / 20.0);
                stepRamp(mixValue, mixTarget, mixStep, mixRampLeft);
                outLeft[i] = 0.0f;
                outRight[i] = 0.0f;
                if (displayOn)
                    writeDisplayLanes(0.0f, 0.0f, 0.0f, 0.0f);
                silentInputRun += 1.0;
                pending.resting = true;
                continue;
            }

            stepRamp(mixValue, mixTarget, mixStep, mixRampLeft);
            pending.mix = fullyWet ? 1.0 : static_cast<double>(mixValue);
            pending.fullyWet = fullyWet;

            // A NaN or infinity from upstream would stay in every recursive state it reaches
            // (the sidechain filters, the detectors, the bells) and silence the plug-in for
            // good.
            const auto trackLeft = finiteOrZero(trackLeftIn);
            const auto trackRight = finiteOrZero(trackRightIn);
            const double rawKeyLeft = hasSidechain ? finiteOrZero(sideLeft[i]) : trackLeft;
            const double rawKeyRight = hasSidechain ? finiteOrZero(sideRight[i]) : trackRight;
            const double keyLeft = sidechainFilters[0].process(rawKeyLeft);
            const double keyRight = sidechainFilters[1].process(rawKeyRight);

            if (displayOn)
                writeDisplayLanes(trackLeftIn, trackRightIn, static_cast<float>(keyLeft),
                                  static_cast<float>(keyRight));

            const double listenLeft = detectMono ? (keyLeft + keyRight) / 2.0 : keyLeft;
            const double listenRight = detectMono ? (keyLeft + keyRight) / 2.0 : keyRight;

            const auto k = static_cast<size_t>(i - runStart);
            handover.record({trackLeft, trackRight, keyLeft, keyRight});
            bool engineRuns = true;
            pending.fade = 1.0;
            if (handover.active())
            {
                if (handover.takeOverDue())
                    startEngineOver();
                engineRuns = handover.run(*engine, plainEngineCalls,
                                          std::max(currentDelay, previousDelay), pending.fade);
            }
            if (!engineRuns)
            {
                runProcessed[0][k] = 0.0;
                runProcessed[1][k] = 0.0;
            }
            else if (plainEngineCalls)
                engine->process(trackLeft, trackRight, keyLeft, keyRight, runProcessed[0][k],
                                runProcessed[1][k]);
            else
                engine->push(trackLeft, trackRight, keyLeft, keyRight, &runProcessed[0][k],
                             &runProcessed[1][k]);

            // Written before it is read: a delay of 0 returns the sample just written.
            dryDelay[0][writeIndex] = listening ? listenLeft : trackLeft;
            dryDelay[1][writeIndex] = listening ? listenRight : trackRight;
            const auto readAt =
                (writeIndex + lineLength - static_cast<size_t>(currentDelay)) % lineLength;
            double delayedLeft = dryDelay[0][readAt];
            double delayedRight = dryDelay[1][readAt];
            if (crossfadeProgress < crossfadeLength)
            {
                const auto fromAt =
                    (writeIndex + lineLength - static_cast<size_t>(previousDelay)) % lineLength;
                const double a = static_cast<double>(crossfadeProgress) / crossfadeLength;
                delayedLeft = dryDelay[0][fromAt] + a * (delayedLeft - dryDelay[0][fromAt]);
                delayedRight = dryDelay[1][fromAt] + a * (delayedRight - dryDelay[1][fromAt]);
                ++crossfadeProgress;
            }
            writeIndex = (writeIndex + 1) % lineLength;
            pending.delayedLeft = delayedLeft;
            pending.delayedRight = delayedRight;

            if (i == 0 && settingsPending)
                applyPending();

            if (stepRamp(gainDb, gainTargetDb, gainStepDb, gainRampLeft))
                gainLinear = std::pow(10.0, gainDb / 20.0);
            pending.gain = gainLinear;

            silentInputRun = inputSilent ? silentInputRun + 1.0 : 0.0;
        }
        engine->flush();

        for (int n = runStart; n < i; ++n)
        {
            const auto k = static_cast<size_t>(n - runStart);
            const auto& pending = runSamples[k];
            if (pending.resting)
                continue;
            double processedLeft = runProcessed[0][k];
            double processedRight = runProcessed[1][k];
            const double delayedLeft = pending.delayedLeft;
            const double delayedRight = pending.delayedRight;
            const double mix = pending.mix;
            double left = delayedLeft;
            double right = delayedRight;
            if (!skipMix)
            {
                if (pending.fullyWet && noReduction)
                {
                    processedLeft = delayedLeft;
                    processedRight = delayedRight;
                }
                if (diffOn)
                {
                    left = delayedLeft - (mix * processedLeft + (1.0 - mix) * delayedLeft);
                    right = delayedRight - (mix * processedRight + (1.0 - mix) * delayedRight);
                }
                else
                {
                    left = mix * (pending.gain * processedLeft) + (1.0 - mix) * delayedLeft;
                    right = mix * (pending.gain * processedRight) + (1.0 - mix) * delayedRight;
                }
            }

            const auto outL = static_cast<float>(left * pending.fade);
            const auto outR = static_cast<float>(right * pending.fade);
            outLeft[n] = outL;
            outRight[n] = outR;

            if (holdoff > 0.0)
            {
                holdoff -= 1.0;
                silentOutputRun = 0.0;
            }
            else
            {
                const bool outputSilent = std::abs(outL) < 1e-7f && std::abs(outR) < 1e-7f;
                silentOutputRun = pending.trackSilent && outputSilent ? silentOutputRun + 1.0 : 0.0;
            }
        }
    }

    handOverKeyModel();

    if (numSamples >= 1 && (meterEpoch & 1) != 0)
        updateMeter(buffer, meterEpoch);
}

} // namespace brisoll::vantrel
