/*
 * Hosts the content component at its fixed design size and fits it to the window with a scale
 * transform alone, so resizing never lays the content out again.
 */
#include "editor/PluginEditor.h"

#include "editor/EditorColours.h"
#include "editor/EditorImpl.h"
#include "processor/PluginProcessor.h"

namespace brisoll::vantrel
{

VantrelEditor::VantrelEditor(VantrelProcessor& owner)
    : juce::AudioProcessorEditor(owner)
    , impl(std::make_unique<Impl>(owner))
{
    setTitle("Brisoll Vantrel");
    addAndMakeVisible(*impl);
    setResizable(true, true);
    setResizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio(static_cast<double>(designWidth) / designHeight);
    // Comes last because it triggers resized(), which needs impl and should run under the limits
    // set above.
    setSize(designWidth, designHeight);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
VantrelEditor::~VantrelEditor() = default;

void VantrelEditor::paint(juce::Graphics& g)
{
    g.fillAll(editorColours::background);
}

void VantrelEditor::refreshViewsNow()
{
    impl->getSpectrum().refreshNow();
    impl->getMeter().tick();
}

void VantrelEditor::resized()
{
    // The smaller ratio keeps all content visible; at 900 x 794 it is about 0.80.
    const auto scale = std::min(static_cast<float>(getWidth()) / designWidth,
                                static_cast<float>(getHeight()) / designHeight);
    impl->setTransform(juce::AffineTransform::scale(scale));
    impl->setBounds(0, 0, designWidth, designHeight);
}

} // namespace brisoll::vantrel
