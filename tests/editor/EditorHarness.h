#pragma once

#include "editor/EditorImpl.h"
#include "editor/MillisecondClock.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace brisoll::vantrel::testing
{

/** A clock the test steps by hand; installed for its lifetime. */
class ManualClock
{
public:
    ManualClock()
    {
        ui::setClock([this] { return now; });
    }
    ~ManualClock() { ui::setClock({}); }

    double now = 1000.0;
};

/** A processor with its editor open, and ways to reach both as a host and a user would. */
class EditorHarness
{
public:
    EditorHarness()
        : processor(std::make_unique<VantrelProcessor>())
    {
    }

    /** Opens the editor, after any parameters the test set beforehand. */
    VantrelEditor::Impl& open()
    {
        editor = std::make_unique<VantrelEditor>(*processor);
        return editor->content();
    }

    VantrelEditor::Impl& content() { return editor->content(); }
    Control& control(const juce::String& id) { return content().control(id); }

    juce::RangedAudioParameter& parameter(const juce::String& id)
    {
        auto* found = processor->parameterState().getParameter(id);
        jassert(found != nullptr);
        return *found;
    }

    /** Sets a plain value (a choice by index) as host automation does. */
    void set(const juce::String& id, float plainValue)
    {
        auto& p = parameter(id);
        p.setValueNotifyingHost(p.convertTo0to1(plainValue));
    }

    float plain(const juce::String& id)
    {
        return processor->parameterState().getRawParameterValue(id)->load();
    }

    ~EditorHarness()
    {
        editor.reset();
        processor.reset();
    }

    std::unique_ptr<VantrelProcessor> processor;
    std::unique_ptr<VantrelEditor> editor;
};

/** A mouse event on c at pos, pressed at down, as the framework would deliver it. */
inline juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> pos,
                                   juce::Point<float> down, juce::ModifierKeys mods, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return {juce::Desktop::getInstance().getMainMouseSource(),
            pos,
            mods,
            juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation,
            juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX,
            juce::MouseInputSource::defaultTiltY,
            &c,
            &c,
            now,
            down,
            now,
            clicks,
            false};
}

/** The value box of a slider. */
inline juce::Label* valueBox(juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

/** Types text into a slider's value box and presses Enter. */
inline void typeInto(juce::Slider& slider, const juce::String& text)
{
    auto* box = valueBox(slider);
    jassert(box != nullptr);
    box->showEditor();
    auto* editor = box->getCurrentTextEditor();
    jassert(editor != nullptr);
    editor->setText(text, false);
    box->hideEditor(false);
}

} // namespace brisoll::vantrel::testing
