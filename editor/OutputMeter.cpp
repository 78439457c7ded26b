/*
 * Polls the processor's peaks for two channels on a timer, turns them into falling levels with a
 * held peak in decibels, and draws them as two bars under one clip mark. The session is opened
 * before the timer starts and closed after it stops, so no timer tick reads outside it. tick() is
 * where levels, holds and the clip count move, and paint() just draws them. Fall speeds are
 * amounts per tick, so calling tick() at another rate changes how fast the bars drop.
 */
#include "editor/OutputMeter.h"

#include "editor/EditorColours.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace brisoll::vantrel
{

namespace
{

juce::Colour hot()
{
    return editorColours::accent.brighter(0.4f);
}

float peakDb(float peak)
{
    // The test keeps log10 away from zero and sends a NaN to the floor too. A peak of 0.5 gives
    // about -6 dB; 0.0001 would be -80 dB and is raised to -60.
    return peak > 0.0f ? std::max(20.0f * std::log10(peak), OutputMeter::floorDb)
                       : OutputMeter::floorDb;
}

} // namespace

OutputMeter::OutputMeter(VantrelProcessor& owner)
    : processor(owner)
{
    setComponentID("output_meter");
    setTitle("Stereo output level");
    setTooltip("Final stereo sample peaks after processing, Gain and Mix. This is not true-peak "
               "metering.");
    processor.openOutputMeter();
    startTimer(tickMs);
}

OutputMeter::~OutputMeter()
{
    stopTimer();
    processor.closeOutputMeter();
}

void OutputMeter::resetShown()
{
    for (auto& channel : channels)
        channel = Channel{};
    clipTicks = 0;
}

void OutputMeter::tick()
{
    // A preparation or another meter opening or closing starts a new epoch: values of an
    // older one are never shown.
    const auto session = processor.currentMeterSession();
    VantrelProcessor::MeterReading readings[2] = {processor.takeMeterReading(0),
                                                  processor.takeMeterReading(1)};
    // The session is read on both sides of the two takes; a difference means the pair may mix two
    // sessions, so both readings are dropped.
    const auto sessionAfter = processor.currentMeterSession();
    if (sessionAfter != session)
        readings[0] = readings[1] = {};

    // Two neighbouring session values share an epoch: 6 and 7 both give 3, so that step drops the
    // readings above but keeps the bars.
    if (const auto epoch = sessionAfter / 2; epoch != shownEpoch)
    {
        shownEpoch = epoch;
        resetShown();
    }

    for (int c = 0; c < 2; ++c)
    {
        auto& channel = channels[c];
        const auto db = peakDb(readings[c].peak);
        // Rises at once and falls 0.6 dB a tick, about 18 dB per second at 33 ms.
        channel.level = std::max(db, channel.level - 0.6f);
        // An equal peak also renews the hold of 30 ticks, about one second; after that the line
        // sinks 0.4 dB a tick but never below the bar.
        if (db >= channel.hold)
        {
            channel.hold = db;
            channel.holdTicksLeft = holdTicks;
        }
        else if (channel.holdTicksLeft > 0)
            --channel.holdTicksLeft;
        else
            channel.hold = std::max(channel.hold - 0.4f, channel.level);
    }

    if (readings[0].clipped || readings[1].clipped)
        clipTicks = clipMarkLength;
    else if (clipTicks > 0)
        --clipTicks;

    repaint();
}

float OutputMeter::barY(float db)
{
    if (db < -48.0f)
        return 44.0f;
    if (db > 3.0f)
        return 4.0f;
    // Maps 51 dB onto 40 pixels: 0 dB lands at 44 - 40 * 48 / 51, about 6.4.
    return 44.0f - 40.0f * (db + 48.0f) / 51.0f;
}

juce::Colour OutputMeter::levelColour(float db)
{
    if (db >= 0.0f)
        return hot();
    if (db >= -6.0f)
        return editorColours::accent;
    return editorColours::muted.withAlpha(static_cast<juce::uint8>(0xB8));
}

void OutputMeter::paint(juce::Graphics& g)
{
    for (int c = 0; c < 2; ++c)
    {
        const auto x0 = c == 0 ? 2.0f : 6.0f;
        const auto& channel = channels[c];

        g.setColour(editorColours::border.withAlpha(static_cast<juce::uint8>(0xA8)));
        g.fillRect(x0, 4.0f, 2.0f, 40.0f);

        const auto top = barY(channel.level);
        g.setColour(levelColour(channel.level));
        g.fillRect(x0, top, 2.0f, std::max(44.0f - top, 0.0f));

        // At or below -48 dB the line would sit on the bar's bottom edge, so it is left out.
        if (channel.hold > -48.0f)
        {
            g.setColour(channel.hold >= 0.0f
                            ? hot()
                            : editorColours::text.withAlpha(static_cast<juce::uint8>(0xB8)));
            g.fillRect(x0, barY(channel.hold), 2.0f, 1.0f);
        }
    }

    if (clipTicks >= 1)
    {
        g.setColour(hot());
        g.fillRect(2.0f, 1.0f, 6.0f, 1.5f);
    }
}

} // namespace brisoll::vantrel
