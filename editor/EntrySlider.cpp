/*
 * Sorts presses on a knob into three kinds: typed entry, tempo drag and the ordinary slider
 * gesture. mouseDown() chooses and records the choice in typedEntry or tempoDragging, and the
 * later mouse events follow those flags so that the base slider is kept out of the first two. A
 * tempo drag holds its list of note lengths and its open host gesture until finishTempoDrag()
 * releases both.
 */
#include "editor/EntrySlider.h"

#include <cmath>
#include <limits>

namespace brisoll::vantrel
{

namespace
{

// Raw flags also contain the mouse buttons; masking with these leaves only the keys to compare.
// Outside macOS, JUCE uses one flag for Ctrl and Cmd, so a Ctrl-click counts there.
constexpr int keyModifiers = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier |
                             juce::ModifierKeys::altModifier | juce::ModifierKeys::commandModifier;

} // namespace

EntrySlider::~EntrySlider()
{
    // A gesture left open would keep the host's automation in touch mode.
    dragNotification.reset();
}

bool EntrySlider::onlyCommand(const juce::ModifierKeys& mods)
{
    return (mods.getRawFlags() & keyModifiers) == juce::ModifierKeys::commandModifier;
}

bool EntrySlider::onlyAlt(const juce::ModifierKeys& mods)
{
    return (mods.getRawFlags() & keyModifiers) == juce::ModifierKeys::altModifier;
}

void EntrySlider::startTempoDrag()
{
    hideTextBox(true);
    tempoDragging = true;
    const auto bpm = hostTempo();
    divisions = tempoDivisions(bpm, getMaximum());
    // With no divisions tempoDragging stays true, so the drag does nothing and the release
    // restores the label.
    if (divisions.empty())
    {
        if (showDivision)
            showDivision("BPM?");
        return;
    }

    const auto current = getValue();
    auto nearest = std::numeric_limits<double>::infinity();
    divisionIndex = 0;
    for (size_t i = 0; i < divisions.size(); ++i)
    {
        // Distance is a ratio, not a difference: from 360 ms, 500 is nearer than 250 (0.33 against
        // 0.37). At a value of 0 the distances are infinite and the index stays 0.
        const auto distance = std::abs(std::log(divisions[i].ms / current));
        if (distance < nearest)
        {
            nearest = distance;
            divisionIndex = static_cast<int>(i);
        }
    }
}

void EntrySlider::mouseDown(const juce::MouseEvent& e)
{
    if (isEnabled() && hostTempo && e.mods.isLeftButtonDown() && onlyAlt(e.mods))
    {
        startTempoDrag();
        return;
    }
    if (!isEnabled() || !e.mods.isLeftButtonDown())
    {
        typedEntry = false;
        juce::Slider::mouseDown(e);
        return;
    }
    typedEntry = onlyCommand(e.mods);
    if (typedEntry)
    {
        if (isTextBoxEditable())
            showTextBox();
        return;
    }
    juce::Slider::mouseDown(e);
}

void EntrySlider::mouseDrag(const juce::MouseEvent& e)
{
    if (tempoDragging)
    {
        if (!isEnabled() || divisions.empty())
            return;
        const auto dy = std::lround(e.position.y - e.mouseDownPosition.y);
        // The gesture opens only after more than 2 pixels of travel, so a plain Alt-click leaves
        // the parameter and its automation alone.
        if (dragNotification == nullptr)
        {
            if (std::abs(dy) <= deadZonePixels)
                return;
            dragNotification = std::make_unique<juce::Slider::ScopedDragNotification>(*this);
        }
        // Counted from the press, not from the last event: 20 pixels up gives 2.5, rounded to 3
        // entries above the starting one, then limited to the list.
        const auto steps = std::lround(-static_cast<double>(dy) / pixelsPerDivision);
        const auto index = juce::jlimit(0, static_cast<int>(divisions.size()) - 1,
                                        divisionIndex + static_cast<int>(steps));
        const auto& division = divisions[static_cast<size_t>(index)];
        setValue(division.ms, juce::sendNotificationSync);
        if (showDivision)
            showDivision(division.name);
        return;
    }
    if (!typedEntry && isEnabled())
        juce::Slider::mouseDrag(e);
}

void EntrySlider::mouseUp(const juce::MouseEvent& e)
{
    if (tempoDragging)
        finishTempoDrag();
    else if (typedEntry)
        typedEntry = false;
    else
        juce::Slider::mouseUp(e);
}

void EntrySlider::mouseDoubleClick(const juce::MouseEvent& e)
{
    // Swallowed so that two quick Alt-presses do not reset the value.
    if (tempoDragging || (hostTempo && e.mods.isAltDown()))
        return;
    if (typedEntry || (isEnabled() && e.mods.isLeftButtonDown() && onlyCommand(e.mods)))
    {
        if (isTextBoxEditable())
            showTextBox();
        return;
    }
    if (isEnabled())
        juce::Slider::mouseDoubleClick(e);
}

// Also called from outside when no drag may be running; the label is restored only if one was.
void EntrySlider::finishTempoDrag()
{
    dragNotification.reset();
    if (tempoDragging && showDivision)
        showDivision({});
    tempoDragging = false;
    divisions.clear();
}

} // namespace brisoll::vantrel
