#pragma once

#include "editor/AnimatedState.h"
#include "editor/Control.h"
#include "editor/HelpTooltip.h"
#include "editor/OutputMeter.h"
#include "editor/PluginEditor.h"
#include "editor/SpectrumView.h"
#include "editor/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

namespace brisoll::vantrel
{

/** The editor's content at design size: header, spectrum, meter, help and every control,
    with the controls' availability kept in step with the mode parameters. */
class VantrelEditor::Impl : public juce::Component
{
public:
    explicit Impl(VantrelProcessor& processor);
    ~Impl() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Enables the controls the present modes use and shows the Balance mode in force. */
    void updateAvailability();

    /** The control of a parameter id; a missing id is a programming error (throws). */
    Control& control(const juce::String& id) { return *controls.at(id); }

    /** Every control, ordered by parameter id. */
    const std::map<juce::String, std::unique_ptr<Control>>& allControls() const { return controls; }

    /** The parts Impl owns besides the controls, for tools and tests. */
    Theme& getTheme() { return theme; }
    SpectrumView& getSpectrum() { return spectrum; }
    OutputMeter& getMeter() { return meter; }
    HelpTooltip& getTooltip() { return tooltip; }
    juce::TextButton& getHelpButton() { return helpButton; }
    juce::Label& getSavedRoutingNote() { return savedRoutingNote; }

    /** The version shown beside the subtitle. */
    static constexpr const char* versionText = "1.40.8";

private:
    void add(std::unique_ptr<Control> newControl);
    void place(const char* id, juce::Rectangle<int> bounds, Control::Layout layout);
    void paintTitle(juce::Graphics& g) const;
    float plainValue(const char* id) const;

    VantrelProcessor& processor;
    Theme theme;
    SpectrumView spectrum;
    OutputMeter meter;
    HelpTooltip tooltip;
    juce::TextButton helpButton;
    juce::Label savedRoutingNote;
    std::map<juce::String, std::unique_ptr<Control>> controls;
    std::unique_ptr<ui::AnimatedState> helpButtonState;
    std::vector<std::unique_ptr<juce::ParameterAttachment>> modeAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Impl)
};

} // namespace brisoll::vantrel
