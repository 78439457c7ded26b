#pragma once

#include "editor/AnimatedState.h"
#include "editor/EntrySlider.h"
#include "processor/ValueText.h"
#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace brisoll::vantrel
{

class VantrelProcessor;

/** One parameter's place in the editor: a name label and one editing part, a knob for a
    continuous parameter, a toggle button for an Off/On switch (and Quality) or a choice box. */
class Control : public juce::Component
{
public:
    /** How the label and the editing part share the control's bounds. */
    enum class Layout : int
    {
        knob = 0,
        primaryKnob = 1,
        compactKnob = 2,
        headerButton = 3,
        row = 4
    };

    /** A knob for a continuous parameter. */
    Control(const parameters::Continuous& descriptor, VantrelProcessor& processor);

    /** A toggle button or a choice box for a choice parameter. */
    Control(const parameters::Stepped& descriptor, VantrelProcessor& processor);

    ~Control() override;

    void resized() override;

    /** The layout resized() follows; Impl sets it before placing the control. */
    void setLayout(Layout newLayout) { layout = newLayout; }
    Layout getLayout() const { return layout; }

    /** Balance only: 0 Stereo (L/R), 1 Mid-Side, 2 Saved routing. */
    int getBalanceMode() const { return balanceMode; }
    void setBalanceMode(int mode) { balanceMode = mode; }

    /** The editing part that exists; the other two are nullptr. */
    EntrySlider* getSlider() { return slider.get(); }
    juce::ComboBox* getChoiceBox() { return choiceBox.get(); }
    juce::TextButton* getButton() { return button.get(); }

    /** The name label. */
    juce::Label& getLabel() { return label; }
    /** The fades of this control and its button. */
    ui::AnimatedState& getAnimatedState() { return *animatedState; }

    /** Shows the Timing Curve entry in force for the present parameter values, without
        changing them; "Saved timing" shows the entry of the older Curve and Bio. */
    void showTimingCurve();

    /** The Timing Curve choice-box entry shown for these plain values (-1: none). */
    static int shownTimingEntry(float timingCurve, float curve, float bio);

    /** The parameter this control edits. */
    const juce::String parameterId;

private:
    void makeSlider(const parameters::Continuous& descriptor);
    void makeButton(const parameters::Stepped& descriptor);
    void makeChoiceBox(const parameters::Stepped& descriptor);
    juce::String sliderTooltip(const parameters::Continuous& descriptor) const;
    float plainValue(const char* id) const;

    VantrelProcessor& processor;
    juce::AudioProcessorValueTreeState& state;
    int balanceMode = 0;
    Layout layout = Layout::knob;
    /** The name as made; layouts and tempo drags derive the label text from it. */
    juce::String baseName;
    std::optional<ValueText> valueText;

    juce::Label label;
    std::unique_ptr<EntrySlider> slider;
    std::unique_ptr<juce::ComboBox> choiceBox;
    std::unique_ptr<juce::TextButton> button;
    std::unique_ptr<juce::SliderParameterAttachment> sliderAttachment;
    std::unique_ptr<juce::ComboBoxParameterAttachment> choiceAttachment;
    std::unique_ptr<juce::ButtonParameterAttachment> buttonAttachment;
    std::unique_ptr<juce::ParameterAttachment> timingAttachment;
    std::unique_ptr<ui::AnimatedState> animatedState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Control)
};

} // namespace brisoll::vantrel
