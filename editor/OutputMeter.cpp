#include "editor/OutputMeter.h"

#include "editor/EditorColours.h"

namespace brisoll::vantrel
{

OutputMeter::OutputMeter(VantrelProcessor& owner)
    : processor(owner)
{
    setComponentID("output_meter");
    setTitle("Stereo output level");
    setTooltip("Final stereo sample peaks after processing, Gain and Mix. This is not true-peak "
               "metering.");
}

void OutputMeter::paint(juce::Graphics& g)
{
    g.setColour(editorColours::border.withAlpha(static_cast<juce::uint8>(0xA8)));
    for (const auto x0 : {2.0f, 6.0f})
        g.fillRect(x0, 4.0f, 2.0f, 40.0f);
}

} // namespace brisoll::vantrel
