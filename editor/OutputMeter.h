#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace brisoll::vantrel
{

class VantrelProcessor;

/** The stereo output peak meter in the header: two thin bars with peak-hold lines and a
    shared clip mark, fed from the processor's meter words. */
class OutputMeter : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
public:
    /** Opens a meter session with the processor and starts reading it. */
    explicit OutputMeter(VantrelProcessor& processor);
    /** Closes the session, so the audio thread stops its peak work. */
    ~OutputMeter() override;

    /** Takes the peaks published since the last take and moves the bars; the timer calls it
        every 33 ms, tools without a running message loop call it themselves. */
    void tick();

    void paint(juce::Graphics& g) override;

    /** Shown state of a channel (0 left, 1 right), in dB. */
    float level(int channel) const { return channels[channel != 0 ? 1 : 0].level; }
    float hold(int channel) const { return channels[channel != 0 ? 1 : 0].hold; }
    /** Ticks the clip mark stays lit. */
    int clipMarkTicks() const { return clipTicks; }

    /** Bar height of a level: 44 at -48 dB and below, 4 at +3 dB and above. */
    static float barY(float db);
    /** The colour the level bar of this level is drawn in. */
    static juce::Colour levelColour(float db);

    /** Floor of the shown levels and the readings' timing, in dB and ticks. */
    static constexpr float floorDb = -60.0f;
    static constexpr int tickMs = 33;
    static constexpr int holdTicks = 30;
    static constexpr int clipMarkLength = 60;

private:
    struct Channel
    {
        float level = floorDb;
        float hold = floorDb;
        int holdTicksLeft = 0;
    };

    void timerCallback() override { tick(); }
    void resetShown();

    VantrelProcessor& processor;
    Channel channels[2];
    /** What the shown values belong to: a new preparation of the processor starts afresh. */
    int32_t shownEpoch = 0;
    int clipTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OutputMeter)
};

} // namespace brisoll::vantrel
