/*
 * Builds one editor control for one plug-in parameter and keeps the two in step. A continuous
 * descriptor becomes a rotary slider; a stepped one becomes a toggle button or a choice box, so
 * just one of the three widgets exists and later code tests which pointer is set. Each maker
 * creates its widget, binds it to the parameter through an attachment, then makes it visible. The
 * fade helper is created last, when the widget already shows the parameter's value. Layout is left
 * to resized, which also restyles the label for the chosen knob layout.
 */
#include "editor/Control.h"

#include "editor/EditorColours.h"
#include "editor/ParameterHelp.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <map>

namespace brisoll::vantrel
{

namespace
{

// Gives an empty string for an id without a short label; the constructor then uses the
// descriptor's name.
juce::String shortLabel(const juce::String& id)
{
    static const std::map<juce::String, juce::String> labels{
        {"trans_ms", "Hold Time"},     {"detector_release", "Det. Release"},
        {"margin", "Margin Amt."},     {"sc_hpf", "SC HPF"},
        {"sc_lpf", "SC LPF"},          {"balance", "Balance L/R"},
        {"stereo_balance", "Balance"},
    };
    const auto found = labels.find(id);
    return found != labels.end() ? found->second : juce::String();
}

/** Frequencies and times turn geometrically, so every octave or decade gets equal travel. */
juce::NormalisableRange<double> logarithmicRange(double start, double end, double interval)
{
    // The three functions convert travel to value, value to travel, and snap a value. Start must
    // be above zero, since both conversions divide by it. With 20 to 20000, half travel gives 20 *
    // sqrt(1000), about 632.
    return {start, end,
            [](double s, double e, double p)
            {
                // The ends are returned as they are, so rounding in pow cannot leave the knob just
                // short of its limits.
                if (p <= 0.0)
                    return s;
                if (p >= 1.0)
                    return e;
                return s * std::pow(e / s, p);
            },
            [](double s, double e, double v)
            {
                if (v <= s)
                    return 0.0;
                if (v >= e)
                    return 1.0;
                return std::log(v / s) / std::log(e / s);
            },
            [interval](double s, double e, double v)
            {
                // Steps are linear and counted from the start, not from zero: start 20, interval
                // 0.5 and v = 100.3 give 161 steps, so 100.5. The limit afterwards catches a last
                // step that rounds past the end. An interval of zero leaves the value unsnapped.
                if (interval > 0.0)
                    v = s + interval * std::round((v - s) / interval);
                return juce::jlimit(s, e, v);
            }};
}

const juce::String middleDot = juce::String::charToString(static_cast<juce::juce_wchar>(0x00B7));

} // namespace

Control::Control(const parameters::Continuous& descriptor, VantrelProcessor& owner)
    : parameterId(descriptor.id)
    , processor(owner)
    , state(owner.parameterState())
{
    baseName = shortLabel(parameterId);
    if (baseName.isEmpty())
        baseName = descriptor.name;
    label.setText(baseName, juce::dontSendNotification);
    label.setFont(juce::Font(14.0f));
    label.setColour(juce::Label::textColourId, editorColours::muted);
    addAndMakeVisible(label);

    makeSlider(descriptor);
    // No button is passed, so only the enabled amount is animated.
    animatedState = std::make_unique<ui::AnimatedState>(*this);
}

Control::Control(const parameters::Stepped& descriptor, VantrelProcessor& owner)
    : parameterId(descriptor.id)
    , processor(owner)
    , state(owner.parameterState())
{
    baseName = parameterId == "detect" ? juce::String("SC Detect") : juce::String(descriptor.name);
    label.setText(baseName, juce::dontSendNotification);
    label.setFont(juce::Font(14.0f));
    label.setColour(juce::Label::textColourId, editorColours::muted);
    addAndMakeVisible(label);

    // Only the exact pair Off, On in that order counts as a switch. The "mode" parameter is named
    // separately because it gets a button whatever its choices are called.
    const auto isSwitch = descriptor.choices == juce::StringArray{"Off", "On"};
    if (isSwitch || parameterId == "mode")
        makeButton(descriptor);
    else
        makeChoiceBox(descriptor);
    // Must follow makeButton: the attachment has by then set the toggle state, so the first amount
    // matches the parameter and no fade plays on opening. For a choice box the button is null and
    // only the enabled amount is animated.
    animatedState = std::make_unique<ui::AnimatedState>(*this, button.get());
}

Control::~Control()
{
    // The gesture of an Alt-drag must close while the attachment still listens.
    if (slider != nullptr)
        slider->finishTempoDrag();
}

void Control::makeSlider(const parameters::Continuous& descriptor)
{
    slider = std::make_unique<EntrySlider>();
    slider->setComponentID(parameterId);
    slider->setTitle(descriptor.name);
    slider->setSliderStyle(juce::Slider::RotaryVerticalDrag);
    // Angles run clockwise from the top: 225 degrees to 495 degrees, a 270 degree sweep from lower
    // left to lower right. The last argument stops the knob at its ends instead of wrapping round.
    slider->setRotaryParameters(juce::MathConstants<float>::pi * 1.25f,
                                juce::MathConstants<float>::pi * 2.75f, true);
    slider->setMouseDragSensitivity(220);
    slider->setVelocityModeParameters(1.0, 1, 0.0, true, juce::ModifierKeys::shiftModifier);
    slider->setWantsKeyboardFocus(true);
    slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 116, 24);

    auto* parameter = state.getParameter(parameterId);
    jassert(parameter != nullptr);
    // The attachment installs its own range, text functions and double-click value on the slider,
    // so the settings that replace them have to come after it.
    sliderAttachment =
        std::make_unique<juce::SliderParameterAttachment>(*parameter, *slider, state.undoManager);
    slider->setDoubleClickReturnValue(true, static_cast<double>(descriptor.defaultValue),
                                      juce::ModifierKeys::altModifier);

    const juce::String unit = descriptor.unit;
    if (unit == "Hz" || unit == "ms" || unit == "s")
    {
        // The parameter's own interval is kept, so the knob snaps to the same step size while only
        // its travel changes. Other units keep the range set by the attachment.
        const auto interval = static_cast<double>(parameter->getNormalisableRange().interval);
        slider->setNormalisableRange(logarithmicRange(static_cast<double>(descriptor.minimum),
                                                      static_cast<double>(descriptor.maximum),
                                                      interval));
    }

    // Has to be filled before the text functions run and before sliderTooltip, which reads it too.
    valueText.emplace(descriptor);
    slider->textFromValueFunction = [this](double value)
    { return valueText->toText(value, balanceMode); };
    slider->valueFromTextFunction = [this](const juce::String& text)
    {
        // Read at the moment of typing, so the text is interpreted under the stereo mode then in
        // force.
        const auto stereoMode = juce::roundToInt(plainValue("stereo_mode"));
        const auto value = valueText->fromText(text, balanceMode, stereoMode);
        // Text that gives no value returns the present one, so a mistyped entry changes nothing.
        return value ? *value : slider->getValue();
    };
    slider->setTextValueSuffix(valueText->suffix());
    // The attachment has already set a value and its text, so the text must be rebuilt with the
    // new functions.
    slider->updateText();

    const auto tip = sliderTooltip(descriptor);
    slider->setTooltip(tip);
    label.setTooltip(tip);

    if (parameterId == "attack" || parameterId == "release")
    {
        slider->hostTempo = [this] { return processor.currentHostBpm(); };
        slider->showDivision = [this](const juce::String& division)
        {
            // Uses the same capitals as resized does for a primary knob. A base name of Attack
            // with division 1/8 reads "ATTACK", the middle dot, then "1/8"; an empty division
            // brings the plain name back.
            const auto name = layout == Layout::primaryKnob ? baseName.toUpperCase() : baseName;
            label.setText(division.isEmpty() ? name : name + " " + middleDot + " " + division,
                          juce::dontSendNotification);
        };
    }
    addAndMakeVisible(*slider);
}

// Needs valueText to be set. The parameter's help, or else its name, goes before the general
// instructions.
juce::String Control::sliderTooltip(const parameters::Continuous& descriptor) const
{
    juce::String text =
        "Hold Shift while dragging for fine adjustment. Click the value to type "
        "one, or Cmd-click the knob: Enter accepts, Escape cancels; point or comma.";
    if (parameterId == "attack" || parameterId == "release")
        text << " Alt-drag: note lengths from 1/512 at the host tempo (T: triplet, D: dotted), up "
                "to "
             << juce::roundToInt(descriptor.maximum)
             << " ms. Uses the tempo at the start of the drag and saves milliseconds, not ongoing "
                "tempo sync. BPM? means the host tempo is unavailable or no note fits this range.";
    if (valueText->filter)
        text << " Type Off or " << juce::roundToInt(valueText->offValue)
             << " Hz to disable this filter.";

    const auto help = parameterHelp(parameterId);
    return help.isNotEmpty() ? help + " " + text : juce::String(descriptor.name) + ": " + text;
}

void Control::makeButton(const parameters::Stepped& descriptor)
{
    const auto isQuality = parameterId == "mode";
    button = std::make_unique<juce::TextButton>();
    // The attachment takes the parameter value from the toggle state, so a click has to flip that
    // state.
    button->setClickingTogglesState(true);
    button->setComponentID(parameterId);
    button->setTitle(isQuality ? juce::String("HD quality") : juce::String(descriptor.name));
    button->setButtonText(isQuality ? juce::String("HD") : juce::String(descriptor.name));

    const auto help = parameterHelp(parameterId);
    auto tip = help.isNotEmpty() ? help : juce::String(descriptor.name);
    if (isQuality)
        tip = "HD: off is Normal, on is HD. " + help;
    button->setTooltip(tip);
    label.setTooltip(tip);

    auto* parameter = state.getParameter(parameterId);
    jassert(parameter != nullptr);
    buttonAttachment =
        std::make_unique<juce::ButtonParameterAttachment>(*parameter, *button, state.undoManager);
    addAndMakeVisible(*button);
}

void Control::makeChoiceBox(const parameters::Stepped& descriptor)
{
    choiceBox = std::make_unique<juce::ComboBox>();
    choiceBox->setComponentID(parameterId);
    choiceBox->setTitle(descriptor.name);

    const auto help = parameterHelp(parameterId);
    // Relies on the constructor having set the label text first.
    const auto tip = help.isNotEmpty() ? help : label.getText();
    choiceBox->setTooltip(tip);
    label.setTooltip(tip);

    auto* parameter = state.getParameter(parameterId);
    jassert(parameter != nullptr);

    if (parameterId == "timing_curve")
    {
        // "Saved timing" belongs to older projects: it can be shown but never chosen.
        for (int i = 0; i < 4; ++i)
            choiceBox->addItem(descriptor.choices[i], i + 1);
        // The callback ignores the value it is given, because the entry to show may depend on two
        // further parameters as well.
        timingAttachment = std::make_unique<juce::ParameterAttachment>(
            *parameter, [this](float) { showTimingCurve(); }, nullptr);
        choiceBox->onChange = [this]
        {
            const auto index = choiceBox->getSelectedItemIndex();
            // The index is written as the plain parameter value, so the third entry stores 2. An
            // index of -1, when nothing is selected, is not written.
            if (index >= 0)
                timingAttachment->setValueAsCompleteGesture(static_cast<float>(index));
        };
        // Comes after the items are added, as showTimingCurve selects one by index.
        timingAttachment->sendInitialUpdate();
    }
    else
    {
        int itemId = 1;
        for (const auto& choice : descriptor.choices)
            if (choice.isNotEmpty())
                choiceBox->addItem(choice, itemId++);
        // Ids count the choices that are not blank, so this disables the third of them. It cannot
        // be picked from the menu, but the attachment can still show it.
        if (parameterId == "stereo_mode")
            choiceBox->setItemEnabled(3, false);
        choiceAttachment = std::make_unique<juce::ComboBoxParameterAttachment>(
            *parameter, *choiceBox, state.undoManager);
    }
    addAndMakeVisible(*choiceBox);
}

float Control::plainValue(const char* id) const
{
    // The parameter's own value: the tree state's copy is updated only after the attachments
    // that call here have been told of a change.
    const auto* parameter = state.getParameter(id);
    jassert(parameter != nullptr);
    return parameter != nullptr ? parameter->convertFrom0to1(parameter->getValue()) : 0.0f;
}

// Value 4 has no entry of its own and is translated from the other two parameters: curve 1 with
// bio 0 shows entry 1, while bio 1 shows entry 3 whatever the curve. Other values are limited to
// 0..3, so 2 stays 2.
int Control::shownTimingEntry(float timingCurve, float curve, float bio)
{
    const auto t = static_cast<int>(std::round(timingCurve));
    if (t == 4)
        return bio >= 0.5f ? 3 : juce::jlimit(0, 2, static_cast<int>(std::round(curve)));
    return juce::jlimit(0, 3, t);
}

void Control::showTimingCurve()
{
    if (choiceBox == nullptr)
        return;
    const auto entry =
        shownTimingEntry(plainValue("timing_curve"), plainValue("curve"), plainValue("bio"));
    // Both selections are silent; a notification would run onChange and write the displayed entry
    // back, replacing a stored 4.
    if (entry >= 0 && entry < choiceBox->getNumItems())
        choiceBox->setSelectedItemIndex(entry, juce::dontSendNotification);
    else
        choiceBox->setSelectedId(0, juce::dontSendNotification);
}

void Control::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    label.setColour(juce::Label::textColourId, editorColours::muted);

    if (slider != nullptr)
    {
        auto& sliderProperties = slider->getProperties();
        if (layout == Layout::compactKnob)
        {
            // Both flags are written in every knob layout, so a change of layout leaves no stale
            // one behind.
            sliderProperties.set("compact", true);
            sliderProperties.set("primary", false);
            label.setText(baseName.toUpperCase(), juce::dontSendNotification);
            label.setFont(juce::Font(9.5f, juce::Font::bold).withExtraKerningFactor(0.105f));
            label.setJustificationType(juce::Justification::centred);
            label.setBounds(12, 12, 76, 16);
            // The label lies on top of the slider, which fills the whole control here, so clicks
            // must pass through it to the knob.
            label.setInterceptsMouseClicks(false, false);
            slider->setBounds(0, 0, w, h);
            slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 76, 20);
            label.toFront(false);
            return;
        }

        const auto primary = layout == Layout::primaryKnob;
        sliderProperties.set("compact", false);
        sliderProperties.set("primary", primary);
        label.setText(primary ? baseName.toUpperCase() : baseName, juce::dontSendNotification);
        label.setFont(juce::Font(primary ? 14.0f : 13.5f));
        label.setJustificationType(juce::Justification::centred);
        // A control lower than 20 pixels gives all its height to the label, and the slider gets
        // zero, not a negative height.
        const auto labelHeight = std::min(h, 20);
        label.setBounds(0, 0, w, labelHeight);
        slider->setBounds(0, labelHeight, w, h - labelHeight);
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, std::min(primary ? 146 : 116, w),
                                primary ? 28 : 24);
        return;
    }

    if (button != nullptr)
    {
        // The button carries its own text, so the label would only repeat it.
        label.setVisible(false);
        button->setBounds(0, 0, w, h);
        return;
    }

    if (choiceBox != nullptr)
    {
        // The label takes its width first, then the gap, then the box, so no width goes negative.
        // A width of 200 gives label 88, gap 8 and box 104; a width of 90 gives 88, 2 and 0.
        const auto labelWidth = std::min(w, 88);
        const auto rest = w - labelWidth;
        const auto gap = std::min(rest, 8);
        label.setVisible(true);
        label.setJustificationType(juce::Justification::centredLeft);
        label.setBounds(0, 0, labelWidth, h);
        choiceBox->setBounds(labelWidth + gap, 0, rest - gap, h);
    }
}

} // namespace brisoll::vantrel
