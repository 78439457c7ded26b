#pragma once

#include "editor/TempoDivision.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace brisoll::vantrel
{

/** A knob that also takes typed values (Cmd-click), resets on double-click and, when it
    knows the host tempo, steps through note lengths on an Alt-drag. */
class EntrySlider : public juce::Slider
{
public:
    EntrySlider() = default;
    ~EntrySlider() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    /** Ends an Alt-drag: closes its gesture and restores the label. */
    void finishTempoDrag();

    /** Clears the flag of a Cmd-click that opened the value editor. */
    void clearTypedEntry() { typedEntry = false; }

    /** The present press is a Cmd-click that opened the value editor. */
    bool isTypedEntry() const { return typedEntry; }
    /** An Alt-drag is under way. */
    bool isTempoDragging() const { return tempoDragging; }
    /** The note lengths of the present Alt-drag, ascending. */
    const std::vector<TempoDivision>& currentDivisions() const { return divisions; }

    /** The host tempo in BPM (0 when unknown); set only where note lengths make sense. */
    std::function<double()> hostTempo;

    /** Shows a division name in the control's label; an empty name restores the label. */
    std::function<void(const juce::String&)> showDivision;

    /** Pixels of vertical travel per note length. */
    static constexpr int pixelsPerDivision = 8;
    /** Movement an Alt-drag ignores before it takes hold. */
    static constexpr int deadZonePixels = 2;

private:
    /** Only the command key among Shift, Ctrl, Alt and Cmd. */
    static bool onlyCommand(const juce::ModifierKeys& mods);
    /** Only Alt among Shift, Ctrl, Alt and Cmd. */
    static bool onlyAlt(const juce::ModifierKeys& mods);

    void startTempoDrag();

    bool typedEntry = false;
    bool tempoDragging = false;
    std::vector<TempoDivision> divisions;
    int divisionIndex = 0;
    std::unique_ptr<juce::Slider::ScopedDragNotification> dragNotification;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EntrySlider)
};

} // namespace brisoll::vantrel
