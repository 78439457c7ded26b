#pragma once

#include "editor/BuiltInTypeface.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace brisoll::vantrel
{

/** Draws one line of text with its ink, not its font box, at the area's left edge and
    centred vertically; a line wider than the area is squeezed horizontally. */
void drawOpticallyCentredText(juce::Graphics& g, const juce::String& text, const juce::Font& font,
                              juce::Colour colour, juce::Rectangle<float> area);

/** The editor's look-and-feel: dark and flat with one cyan accent; every drawing fades with
    the animated enabled and toggle amounts of the component it draws. */
class Theme : public juce::LookAndFeel_V4
{
public:
    /** Fills the framework's colour table from the editor's palette. */
    Theme();

    /** c with its alpha multiplied by factor (rounded, at most 255). */
    static juce::Colour scaledAlpha(juce::Colour c, float factor);

    /** The help text laid out as tooltips and the help card show it: the words up to the
        first ":" bold in the accent colour. */
    static juce::TextLayout tooltipLayout(const juce::String& text, float maxWidth);

    /** The angle a knob's value arc starts from: its zero for a range across zero, the
        right end for the upper window edge and the sidechain low-pass, else the left end. */
    static float valueArcOrigin(juce::Slider& slider, float startAngle, float endAngle);

    void drawButtonBackground(juce::Graphics& g, juce::Button& button,
                              const juce::Colour& backgroundColour, bool isMouseOver,
                              bool isButtonDown) override;
    /** Buttons read at height 14. */
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool isMouseOver,
                        bool isButtonDown) override;
    /** The ink width of the text plus room for the indicator (25 left, 12 right). */
    int getTextButtonWidthToFitText(juce::TextButton& button, int buttonHeight) override;

    void drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                            const juce::PopupMenu::Options& options) override;
    void drawPopupMenuItemWithOptions(juce::Graphics& g, const juce::Rectangle<int>& area,
                                      bool isHighlighted, const juce::PopupMenu::Item& item,
                                      const juce::PopupMenu::Options& options) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSizeWithOptions(const juce::String& text, bool isSeparator,
                                              int standardMenuItemHeight, int& idealWidth,
                                              int& idealHeight,
                                              const juce::PopupMenu::Options& options) override;
    int getPopupMenuBorderSizeWithOptions(const juce::PopupMenu::Options& options) override;

    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                      int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox& box,
                                                            juce::Label& label) override;

    void drawLabel(juce::Graphics& g, juce::Label& label) override;
    juce::Font getLabelFont(juce::Label& label) override;

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                          float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                          juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider& slider) override;

    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height) override;

private:
    BuiltInTypeface typeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Theme)
};

} // namespace brisoll::vantrel
