#include "editor/SpectrumView.h"

#include "editor/EditorColours.h"

namespace brisoll::vantrel
{

SpectrumView::SpectrumView(VantrelProcessor& owner)
    : processor(owner)
{
    setComponentID("spectrum");
    setTitle("Track and sidechain spectrum, engine band gain reduction");
}

void SpectrumView::paint(juce::Graphics& g)
{
    g.fillAll(editorColours::background);
    g.setColour(editorColours::border);
    g.drawRect(getLocalBounds());
    g.setColour(editorColours::muted);
    g.setFont(juce::Font(13.0f));
    g.drawText("Play audio to see the spectrum", getLocalBounds(), juce::Justification::centred,
               false);
}

} // namespace brisoll::vantrel
