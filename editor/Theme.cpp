/*
 * Paints the editor's controls as overrides of JUCE's look-and-feel. The constructor fills the
 * colour table that stock drawing code reads, while the painting here mostly takes its colours
 * directly from editorColours. Enabled and toggle amounts are read from ui at each paint and
 * turned into alpha or colour blends, so the theme keeps no animation state itself. Component IDs
 * and properties on the component select variants such as the help button or the compact slider.
 * Several sizing methods and their drawing counterparts share margins and must change together, as
 * with text buttons and tooltips.
 */
#include "editor/Theme.h"

#include "editor/AnimatedState.h"
#include "editor/EditorColours.h"

#include <algorithm>
#include <cmath>

namespace brisoll::vantrel
{

namespace
{

using namespace editorColours;

// Replaces the alpha with a value out of 255. The clamp comes before the cast because a byte would
// wrap, turning 256 into 0, and the cast selects the byte overload of withAlpha rather than the
// fractional one.
juce::Colour withAlphaByte(juce::Colour c, int alpha)
{
    return c.withAlpha(static_cast<juce::uint8>(juce::jlimit(0, 255, alpha)));
}

/** An alpha given as a fraction, clamped to 0..1 first. */
juce::Colour withAlphaFraction(juce::Colour c, float fraction)
{
    return c.withAlpha(juce::jlimit(0.0f, 1.0f, fraction));
}

// Measures the outlines actually painted, not the advance widths, so side bearings and leading or
// trailing spaces do not count. Text without visible glyphs gives an empty rectangle.
juce::Rectangle<float> inkBounds(juce::GlyphArrangement& glyphs)
{
    juce::Rectangle<float> ink;
    bool any = false;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph(i);
        if (glyph.isWhitespace())
            continue;
        juce::Path outline;
        glyph.createPath(outline);
        const auto box = outline.getBounds();
        if (box.isEmpty())
            continue;
        ink = any ? ink.getUnion(box) : box;
        any = true;
    }
    return ink;
}

// The rounded caps reach half the stroke width past each end of the path, which matters when
// placing a stroke close to an edge.
void strokeOpen(juce::Graphics& g, const juce::Path& path, float width)
{
    g.strokePath(path, juce::PathStrokeType(width, juce::PathStrokeType::curved,
                                            juce::PathStrokeType::rounded));
}

juce::Colour brightenedBorder()
{
    // 0.9345794 = 1 / 1.07, the framework's brightening by 0.07, kept exact here.
    const auto channel = [](juce::uint8 c)
    { return static_cast<juce::uint8>(255.0 - (255.0 - c) * 0.9345794); };
    // A channel of 100 becomes 255 - 155 * 0.9345794 = 110.14 and is cut to 110, while 255 stays
    // 255, so the result fits a byte.
    return juce::Colour(channel(border.getRed()), channel(border.getGreen()),
                        channel(border.getBlue()));
}

} // namespace

// Centring is vertical only: the ink starts exactly at the left edge of area. Because the ink is
// what gets centred, the baseline depends on the letters, and a label with descenders sits higher
// than one without. Text that is too wide is squeezed horizontally, not cut off or given an
// ellipsis.
void drawOpticallyCentredText(juce::Graphics& g, const juce::String& label, const juce::Font& font,
                              juce::Colour colour, juce::Rectangle<float> area)
{
    if (label.isEmpty() || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, label, 0.0f, 0.0f);
    auto ink = inkBounds(glyphs);
    if (ink.getWidth() > area.getWidth())
    {
        // A length of -1 means all glyphs. Ink 100 wide in an area of 80 is scaled by 0.8; the
        // bounds are then measured again because the offset below depends on the new ones.
        glyphs.stretchRangeOfGlyphs(0, -1, area.getWidth() / ink.getWidth());
        ink = inkBounds(glyphs);
    }
    g.setColour(colour);
    // The glyphs were laid out around the origin, so this moves the ink's left edge and middle
    // onto the area's. Ink from y -10 to 0 has its middle at -5; in an area from 0 to 30 it moves
    // down by 15 + 5 = 20.
    glyphs.draw(g, juce::AffineTransform::translation(area.getX() - ink.getX(),
                                                      area.getY() + area.getHeight() / 2.0f -
                                                          (ink.getY() + ink.getHeight() / 2.0f)));
}

Theme::Theme()
{
    setColour(juce::Label::textColourId, text);
    setColour(juce::Slider::textBoxTextColourId, text);
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    // The hexadecimal alphas are out of 255: 0x4C is about 30 %, 0x1F about 12 % and 0x59 about 35
    // %.
    setColour(juce::Slider::trackColourId, withAlphaByte(accent, 0x4C));
    setColour(juce::Slider::backgroundColourId, border);
    setColour(juce::Slider::thumbColourId, accent);
    setColour(juce::ComboBox::backgroundColourId, field);
    setColour(juce::ComboBox::outlineColourId, border);
    setColour(juce::ComboBox::textColourId, text);
    setColour(juce::ComboBox::arrowColourId, muted);
    setColour(juce::TextButton::buttonColourId, field);
    setColour(juce::TextButton::buttonOnColourId, withAlphaByte(accent, 0x1F));
    setColour(juce::TextButton::textColourOffId, muted);
    setColour(juce::TextButton::textColourOnId, text);
    // One step below opaque on purpose: drawPopupMenuBackgroundWithOptions tests this colour, and
    // a fully opaque one would make it fill the whole window, corners included.
    setColour(juce::PopupMenu::backgroundColourId, withAlphaByte(surface, 0xFE));
    setColour(juce::PopupMenu::textColourId, text);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, border);
    setColour(juce::PopupMenu::highlightedTextColourId, text);
    setColour(juce::TooltipWindow::backgroundColourId, surface);
    setColour(juce::TooltipWindow::textColourId, text);
    setColour(juce::TooltipWindow::outlineColourId, border);
    setColour(juce::TextEditor::backgroundColourId, field);
    setColour(juce::TextEditor::textColourId, text);
    setColour(juce::TextEditor::highlightColourId, withAlphaByte(accent, 0x59));
    setColour(juce::TextEditor::outlineColourId, border);
    setColour(juce::TextEditor::focusedOutlineColourId, accent);
}

// Multiplies the alpha the colour already has, unlike withAlphaFraction, which replaces it. An
// opaque colour at factor 0.4 gets 102. The upper limit is applied before the conversion to int,
// and withAlphaByte catches negative values.
juce::Colour Theme::scaledAlpha(juce::Colour c, float factor)
{
    const auto alpha = std::round(factor * static_cast<float>(c.getAlpha()));
    return withAlphaByte(c, static_cast<int>(std::min(alpha, 255.0f)));
}

// getTooltipBounds measures with this and drawTooltip paints with it, so both get the same fonts,
// spacing and wrapping.
juce::TextLayout Theme::tooltipLayout(const juce::String& tip, float maxWidth)
{
    const juce::Font plain(14.0f);
    juce::AttributedString attributed;
    attributed.setLineSpacing(2.0f);
    attributed.setWordWrap(juce::AttributedString::byWord);
    attributed.setJustification(juce::Justification::topLeft);
    // Only the first colon splits the tip: in "Mix: dry: wet" just "Mix:" is bold and accented. A
    // tip without a colon is plain throughout.
    const auto colon = tip.indexOfChar(':');
    if (colon >= 0)
    {
        attributed.append(tip.substring(0, colon + 1), plain.boldened(), accent);
        attributed.append(tip.substring(colon + 1), plain, text);
    }
    else
        attributed.append(tip, plain, text);

    juce::TextLayout layout;
    layout.createLayout(attributed, maxWidth);
    return layout;
}

// Gives the angle from which the value arc grows. The two named sliders fill backwards from the
// end, ranges that cross zero fill from zero, and the rest fill from the start. A linear -12 to 12
// range has its origin at proportion 0.5, the middle of the sweep; a range that merely begins at 0
// counts as ordinary.
float Theme::valueArcOrigin(juce::Slider& slider, float startAngle, float endAngle)
{
    const auto id = slider.getComponentID();
    if (id == "window_hi" || id == "sc_lpf")
        return endAngle;
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        return startAngle +
               static_cast<float>(slider.valueToProportionOfLength(0.0)) * (endAngle - startAngle);
    return startAngle;
}

// Buttons -----------------------------------------------------------------------------------

void Theme::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                 bool isMouseOver, bool isButtonDown)
{
    const auto w = static_cast<float>(button.getWidth());
    const auto h = static_cast<float>(button.getHeight());
    // Fades from 0.38 when disabled to 1 when enabled, and scales the alphas of the fill, border
    // and dot below.
    const auto a = 0.38f + 0.62f * ui::enabledAmount(button);

    const juce::Rectangle<float> pill(0.75f, 0.75f, std::max(w - 1.5f, 0.0f),
                                      std::max(h - 1.5f, 0.0f));
    const auto corner = pill.getHeight() / 2.0f;
    const auto f = isButtonDown ? 1.0f : (isMouseOver ? 0.9f : 0.74f);
    // At rest f gives 0.74 * 255, rounded to 189; a disabled button then has 0.38 * 189, rounded
    // to 72. Pressed takes precedence over hover.
    g.setColour(withAlphaByte(surface, juce::roundToInt(a * std::round(f * 255.0f))));
    g.fillRoundedRectangle(pill, corner);
    g.setColour(withAlphaByte(border, juce::roundToInt(a * 214.0f)));
    g.drawRoundedRectangle(pill, corner, 1.0f);

    // The help button gets its mark in drawButtonText and has no state dot.
    if (button.getComponentID() == "help")
        return;

    // t runs from 0 to 1 as the toggle animates: the dot blends from key to accent while a faint
    // ring fades in around it. The dot spans x 12 to 17, left of the text that drawButtonText
    // starts at 25.
    const auto t = ui::toggleAmount(button);
    g.setColour(scaledAlpha(key.interpolatedWith(accent, t), a));
    g.fillEllipse(12.0f, h / 2.0f - 2.5f, 5.0f, 5.0f);
    if (t > 0.0f)
    {
        g.setColour(withAlphaFraction(accent, t * a * 0.15f));
        g.drawEllipse(9.5f, h / 2.0f - 5.0f, 10.0f, 10.0f, 1.0f);
    }
}

juce::Font Theme::getTextButtonFont(juce::TextButton&, int)
{
    return juce::Font(14.0f);
}

void Theme::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto w = static_cast<float>(button.getWidth());
    const auto h = static_cast<float>(button.getHeight());
    const auto colour = scaledAlpha(muted.interpolatedWith(accent, ui::toggleAmount(button)),
                                    0.4f + 0.6f * ui::enabledAmount(button));

    // The question mark is drawn as two joined curves and a dot around the button's centre, so the
    // button's own text is not used.
    if (button.getComponentID() == "help")
    {
        const auto cx = w / 2.0f;
        const auto cy = h / 2.0f;
        juce::Path mark;
        mark.startNewSubPath(cx - 3.6f, cy - 4.0f);
        mark.cubicTo(cx - 3.6f, cy - 9.0f, cx + 4.5f, cy - 9.0f, cx + 4.5f, cy - 4.5f);
        mark.cubicTo(cx + 4.5f, cy - 2.2f, cx, cy - 2.0f, cx, cy + 1.0f);
        g.setColour(colour);
        strokeOpen(g, mark, 1.6f);
        g.fillEllipse(cx - 1.0f, cy + 4.5f, 2.0f, 2.0f);
        return;
    }

    // The text keeps 25 px free on the left for the dot and 12 px on the right. Their sum is the
    // 37 added in getTextButtonWidthToFitText.
    drawOpticallyCentredText(g, button.getButtonText(), juce::Font(14.0f), colour,
                             {25.0f, 0.0f, std::max(std::max(w - 25.0f, 0.0f) - 12.0f, 0.0f), h});
}

// Measures ink just as drawOpticallyCentredText does, so a button of this width shows its label
// unsqueezed. Ink of 60.2 gives 98 px, which leaves 61 for the text; an empty label gives 37.
int Theme::getTextButtonWidthToFitText(juce::TextButton& button, int buttonHeight)
{
    const auto label = button.getButtonText();
    auto inkWidth = 0.0f;
    if (label.isNotEmpty())
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(getTextButtonFont(button, buttonHeight), label, 0.0f, 0.0f);
        inkWidth = inkBounds(glyphs).getWidth();
    }
    return static_cast<int>(std::ceil(inkWidth + 37.0f));
}

// Popup menus -------------------------------------------------------------------------------

void Theme::drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                               const juce::PopupMenu::Options&)
{
    // The framework makes a menu window opaque on the same terms and paints it white first;
    // left alone, the white would show outside the rounded corners.
    if (findColour(juce::PopupMenu::backgroundColourId).isOpaque() ||
        !juce::Desktop::canUseSemiTransparentWindows())
        g.fillAll(background);

    // Insetting by half a pixel puts the centre of the 1 px border on pixel centres, so it stays
    // crisp and inside the window.
    const juce::Rectangle<float> box(0.5f, 0.5f, std::max(static_cast<float>(width) - 1.0f, 0.0f),
                                     std::max(static_cast<float>(height) - 1.0f, 0.0f));
    g.setColour(surface);
    g.fillRoundedRectangle(box, 8.0f);
    g.setColour(border);
    g.drawRoundedRectangle(box, 8.0f, 1.0f);
}

void Theme::drawPopupMenuItemWithOptions(juce::Graphics& g, const juce::Rectangle<int>& area,
                                         bool isHighlighted, const juce::PopupMenu::Item& item,
                                         const juce::PopupMenu::Options&)
{
    const auto x = static_cast<float>(area.getX());
    const auto y = static_cast<float>(area.getY());
    const auto w = static_cast<float>(area.getWidth());
    const auto h = static_cast<float>(area.getHeight());

    if (item.isSeparator)
    {
        // Integer division keeps the line on a whole pixel: the 9 px separator height leaves 4
        // rows above it and 4 below.
        const auto lineY = static_cast<float>(area.getY() + area.getHeight() / 2);
        if (w - 24.0f > 0.0f)
        {
            g.setColour(border);
            g.fillRect(x + 12.0f, lineY, w - 24.0f, 1.0f);
        }
        return;
    }

    const auto active = item.isEnabled;
    const auto f = active ? 1.0f : 0.4f;
    const auto cy = y + h / 2.0f;
    // A disabled item shows no highlight even under the mouse.
    const auto highlighted = isHighlighted && active;

    if (highlighted)
    {
        g.setColour(withAlphaByte(accent, 0x1F));
        g.fillRoundedRectangle(
            {x + 5.0f, y + 1.0f, std::max(w - 10.0f, 0.0f), std::max(h - 2.0f, 0.0f)}, 5.0f);
    }

    // The tick and the icon share one slot, both centred at x + 18, so a ticked item does not show
    // its image.
    if (item.isTicked)
    {
        g.setColour(scaledAlpha(accent, f));
        g.fillEllipse(x + 15.0f, cy - 3.0f, 6.0f, 6.0f);
    }
    else if (item.image != nullptr)
        item.image->drawWithin(g, {x + 11.0f, cy - 7.0f, 14.0f, 14.0f},
                               juce::RectanglePlacement::centred, f);

    // The text starts at 32, past the tick or icon slot, and stops 16 px before the right edge,
    // which leaves room for the submenu arrow between 15 and 11.5 px from that edge.
    drawOpticallyCentredText(g, item.text, juce::Font(14.0f),
                             scaledAlpha(highlighted || item.isTicked ? accent : text, f),
                             {x + 32.0f, y, std::max(std::max(w - 32.0f, 0.0f) - 16.0f, 0.0f), h});

    if (item.subMenu != nullptr)
    {
        const auto r = x + w;
        juce::Path arrow;
        arrow.startNewSubPath(r - 15.0f, cy - 3.5f);
        arrow.lineTo(r - 11.5f, cy);
        arrow.lineTo(r - 15.0f, cy + 3.5f);
        g.setColour(scaledAlpha(muted, f));
        strokeOpen(g, arrow, 1.25f);
    }
}

juce::Font Theme::getPopupMenuFont()
{
    return juce::Font(14.0f);
}

void Theme::getIdealPopupMenuItemSizeWithOptions(const juce::String& itemText, bool isSeparator,
                                                 int standardMenuItemHeight, int& idealWidth,
                                                 int& idealHeight, const juce::PopupMenu::Options&)
{
    // The text area drawn above takes 48 px less than the item width, so 64 leaves 16 px of slack.
    idealWidth = static_cast<int>(std::ceil(getPopupMenuFont().getStringWidthFloat(itemText))) + 64;
    // A standard height below 1 means none was given, and 30 is used, the same height the combo
    // box menus ask for.
    idealHeight = isSeparator ? 9 : (standardMenuItemHeight < 1 ? 30 : standardMenuItemHeight);
}

int Theme::getPopupMenuBorderSizeWithOptions(const juce::PopupMenu::Options&)
{
    return 6;
}

// Choice boxes ------------------------------------------------------------------------------

void Theme::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int,
                         int, juce::ComboBox& box)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    const auto a = 0.4f + 0.6f * ui::enabledAmount(box);
    const juce::Rectangle<float> outline(0.5f, 0.5f, std::max(w - 1.0f, 0.0f),
                                         std::max(h - 1.0f, 0.0f));
    g.setColour(scaledAlpha(isButtonDown ? surface : background, a));
    g.fillRoundedRectangle(outline, 6.0f);
    g.setColour(scaledAlpha(border, a));
    g.drawRoundedRectangle(outline, 6.0f, 1.0f);

    // The chevron reaches from 19.625 to 12.625 px before the right edge. positionComboBoxText
    // ends the label 29 px before that edge, so text and arrow do not meet.
    const auto x0 = w - 16.125f;
    juce::Path chevron;
    chevron.startNewSubPath(x0 - 3.5f, h / 2.0f - 1.75f);
    chevron.lineTo(x0, h / 2.0f + 1.75f);
    chevron.lineTo(x0 + 3.5f, h / 2.0f - 1.75f);
    g.setColour(scaledAlpha(muted, a));
    strokeOpen(g, chevron, 1.25f);
}

juce::Font Theme::getComboBoxFont(juce::ComboBox&)
{
    return juce::Font(14.0f);
}

void Theme::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    label.setBounds(12, 0, box.getWidth() - 41, box.getHeight());
    label.setBorderSize({});
    label.setFont(juce::Font(14.0f));
}

juce::PopupMenu::Options Theme::getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label&)
{
    // The gap is 4 px in the box's own units. Screen bounds do not follow the box's scale by
    // themselves, so it is multiplied in: at a scale of 1.5 the gap is 6.
    const auto d =
        juce::roundToInt(4.0f * juce::Component::getApproximateScaleFactorForComponent(&box));
    // The target component must come before the screen area, because setting it also sets the area
    // to the component's bounds and would discard the gap. Expanding both up and down keeps the
    // gap whichever way the menu opens.
    return juce::PopupMenu::Options()
        .withTargetComponent(&box)
        .withTargetScreenArea(box.getScreenBounds().expanded(0, d))
        .withInitiallySelectedItem(box.getSelectedId())
        .withMinimumWidth(box.getWidth())
        .withMaximumNumColumns(1)
        .withStandardItemHeight(30);
}

// Labels ------------------------------------------------------------------------------------

void Theme::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // A combo box's text label fades with the box, not with its own enabled state, and returns
    // before the label background and outline are painted, since drawComboBox has drawn those.
    if (auto* box = dynamic_cast<juce::ComboBox*>(label.getParentComponent()))
    {
        drawOpticallyCentredText(g, label.getText(), juce::Font(14.0f),
                                 scaledAlpha(text, 0.4f + 0.6f * ui::enabledAmount(*box)),
                                 label.getLocalBounds().toFloat());
        return;
    }

    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    const auto alpha = 0.5f + 0.5f * ui::enabledAmount(label);
    // While editing, the text editor shows the text, so painting it here as well would double it.
    if (!label.isBeingEdited())
    {
        const auto font = getLabelFont(label);
        g.setColour(scaledAlpha(label.findColour(juce::Label::textColourId), alpha));
        g.setFont(font);
        const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
        // Allows as many lines as fit whole, but at least one: a height of 40 with a 14.5 font
        // gives 2.
        g.drawFittedText(
            label.getText(), area, label.getJustificationType(),
            std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight())),
            label.getMinimumHorizontalScale());
        g.setColour(scaledAlpha(label.findColour(juce::Label::outlineColourId), alpha));
    }
    else if (label.isEnabled())
        g.setColour(label.findColour(juce::Label::outlineColourId));
    g.drawRect(label.getLocalBounds());
}

// Value boxes of sliders are sized by the slider's properties, and compact wins if primary is set
// too. Only a direct parent counts; other labels keep their own font.
juce::Font Theme::getLabelFont(juce::Label& label)
{
    if (auto* slider = dynamic_cast<juce::Slider*>(label.getParentComponent()))
    {
        const auto& properties = slider->getProperties();
        if (static_cast<bool>(properties.getWithDefault("compact", false)))
            return juce::Font(13.0f);
        if (static_cast<bool>(properties.getWithDefault("primary", false)))
            return juce::Font(18.0f);
        return juce::Font(14.5f);
    }
    return label.getFont();
}

// Sliders -----------------------------------------------------------------------------------

void Theme::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                             float sliderPosProportional, float rotaryStartAngle,
                             float rotaryEndAngle, juce::Slider& slider)
{
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    const auto fw = static_cast<float>(width);
    const auto fh = static_cast<float>(height);
    const auto compact = static_cast<bool>(slider.getProperties().getWithDefault("compact", false));

    // The drawing is designed for 80 px, where s is 1, and the strokes and insets scale with it.
    // The 52 px compact dial from getSliderLayout gives exactly the lower limit of 0.65, and a 160
    // px one is held at 1.5.
    const auto s = juce::jlimit(0.65f, 1.5f, std::min(fw, fh) / 80.0f);
    const auto pad = compact ? s : 6.0f * s;
    const auto w1 = std::max(fw - 2.0f * pad, 0.0f);
    const auto h1 = std::max(fh - 2.0f * pad, 0.0f);
    const auto d = std::min(w1, h1);
    const auto r = d / 2.0f;
    // Too small to draw. With s at most 1.5 the arc radius below is at least r - 2.34, so this
    // also keeps it positive.
    if (r <= 3.0f)
        return;

    const auto p = juce::jlimit(0.0f, 1.0f, sliderPosProportional);
    const auto span = rotaryEndAngle - rotaryStartAngle;
    const auto e = ui::enabledAmount(slider);
    const auto origin = valueArcOrigin(slider, rotaryStartAngle, rotaryEndAngle);

    const auto left = fx + pad + (w1 - d) / 2.0f;
    const auto top = fy + pad + (h1 - d) / 2.0f;
    const auto cx = left + r;
    const auto cy = top + r;
    const auto thickness = 2.6f * s;
    // Half the thickness would put the stroke's outer edge on the square's edge; 0.6 keeps it
    // slightly inside.
    const auto radius = r - 0.6f * thickness;

    juce::Path track;
    track.addCentredArc(cx, cy, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour(scaledAlpha(border, 0.34f + 0.38f * e));
    strokeOpen(g, track, thickness);

    const auto k = 0.35f + 0.65f * e;
    const auto valueAngle = rotaryStartAngle + p * span;
    // The arc runs from the origin to the value in either direction and is left out when the two
    // coincide, for example at zero on a bipolar slider.
    if (std::abs(valueAngle - origin) > 1.0e-5f)
    {
        juce::Path arc;
        arc.addCentredArc(cx, cy, radius, radius, 0.0f, origin, valueAngle, true);
        // The wide, faint halo goes down first so that the sharp arc lies on top: at s = 1 they
        // are 7.6 and 2.6 px wide.
        g.setColour(withAlphaFraction(accent, 0.075f * k));
        strokeOpen(g, arc, thickness + 5.0f * s);
        g.setColour(scaledAlpha(accent, k));
        strokeOpen(g, arc, thickness);
    }

    // The knob body sits 10 * s inside the dial on each side. An ordinary 80 px slider has d = 68
    // and a body of 48.
    const auto n = std::max(d - 20.0f * s, 0.0f);
    const juce::Rectangle<float> body(left + 10.0f * s, top + 10.0f * s, n, n);
    g.setColour(withAlphaFraction(juce::Colours::black, 0.34f * k));
    g.fillEllipse(body.translated(0.0f, 1.7f * s));

    // All three gradient stops need this same alpha so that the body fades evenly when disabled,
    // at which point k is 0.35 and the byte 89.
    const auto bodyAlpha = static_cast<juce::uint8>(std::min(std::round(k * 255.0f), 255.0f));
    juce::ColourGradient gradient(juce::Colour(0xFF28373Bu).withAlpha(bodyAlpha), body.getTopLeft(),
                                  juce::Colour(0xFF171D1Eu).withAlpha(bodyAlpha),
                                  body.getBottomRight(), false);
    gradient.addColour(0.46, juce::Colour(0xFF0F1E21u).withAlpha(bodyAlpha));
    g.setGradientFill(gradient);
    g.fillEllipse(body);

    g.setColour(withAlphaFraction(brightenedBorder(), 0.88f * k));
    // An ellipse's stroke is centred on its outline, so shrinking by one line width puts the rim's
    // outer edge on the body's edge.
    g.drawEllipse(body.withSizeKeepingCentre(std::max(n - s, 0.0f), std::max(n - s, 0.0f)), s);
    g.setColour(withAlphaFraction(text, 0.045f * k));
    g.drawEllipse(
        body.withSizeKeepingCentre(std::max(n - 7.0f * s, 0.0f), std::max(n - 7.0f * s, 0.0f)),
        0.8f * s);

    // The end captions fade with e and are gone when fully disabled, while the dial stays faintly
    // visible. They use the space beside the dial, so the slider has to be wider than it is tall
    // for them to fit. A balanceMode of 1 selects Mid and Side; a missing property counts as 0.
    if (slider.getComponentID() == "stereo_balance" && e > 0.0f)
    {
        const auto midSide =
            static_cast<int>(slider.getProperties().getWithDefault("balanceMode", 0)) == 1;
        g.setFont(juce::Font(10.0f));
        g.setColour(scaledAlpha(muted, e));
        g.drawText(midSide ? "Mid" : "L",
                   juce::Rectangle<float>(fx, cy - 7.0f, left - fx - 4.0f, 14.0f),
                   juce::Justification::centredRight, false);
        g.drawText(
            midSide ? "Side" : "R",
            juce::Rectangle<float>(left + d + 4.0f, cy - 7.0f, fx + fw - (left + d) - 4.0f, 14.0f),
            juce::Justification::centredLeft, false);
    }
}

juce::Label* Theme::createSliderTextBox(juce::Slider& slider)
{
    auto* box = juce::LookAndFeel_V4::createSliderTextBox(slider);
    // Set after the base call, which assigns editor colours of its own. The label passes these on
    // to the text editor it opens.
    box->setColour(juce::TextEditor::backgroundColourId, field);
    box->setColour(juce::TextEditor::outlineColourId, border);
    box->setColour(juce::TextEditor::focusedOutlineColourId, accent);
    box->setColour(juce::TextEditor::highlightColourId, withAlphaByte(accent, 0x59));
    // The framework's text editor puts its text at the left; typed text should sit where the
    // value was shown. Vertically the editor's own placement already matches the value's.
    box->onEditorShow = [box]
    {
        if (auto* editor = box->getCurrentTextEditor())
            editor->setJustification(box->getJustificationType().getOnlyHorizontalFlags() |
                                     juce::Justification::top);
    };
    return box;
}

juce::Slider::SliderLayout Theme::getSliderLayout(juce::Slider& slider)
{
    if (!static_cast<bool>(slider.getProperties().getWithDefault("compact", false)))
        return juce::LookAndFeel_V4::getSliderLayout(slider);
    juce::Slider::SliderLayout layout;
    // The compact dial keeps 4 px free at the right and is centred vertically, while the text box
    // stays at a fixed place. They are clear of each other horizontally from a width of 144 up,
    // where the dial starts at 88.
    layout.sliderBounds = {slider.getWidth() - 56, (slider.getHeight() - 52) / 2, 52, 52};
    layout.textBoxBounds = {12, 34, 76, 20};
    return layout;
}

// Tooltips ----------------------------------------------------------------------------------

juce::Rectangle<int> Theme::getTooltipBounds(const juce::String& tipText, juce::Point<int> mouse,
                                             juce::Rectangle<int> area)
{
    // Wraps at 380 px at most, or 40 less than a narrower area: 300 gives 260. At 40 or below, 1
    // keeps the width positive.
    const auto layoutWidth =
        area.getWidth() <= 40
            ? 1.0f
            : (area.getWidth() < 420 ? static_cast<float>(area.getWidth() - 40) : 380.0f);
    const auto layout = tooltipLayout(tipText, layoutWidth);
    const auto tw = static_cast<int>(std::ceil(layout.getWidth()));
    const auto th = static_cast<int>(std::ceil(layout.getHeight()));
    // The 24 is 12 px of padding on each side, matching the inset in drawTooltip.
    const auto boxW = tw + 24;
    const auto boxH = th + 24;

    // Past the centre the box flips to the other side of the mouse, its near edge 12 px away;
    // otherwise it starts 20 px right of or 16 px below the pointer.
    auto bx = mouse.x > area.getCentreX() ? mouse.x - tw - 36 : mouse.x + 20;
    auto by = mouse.y > area.getCentreY() ? mouse.y - th - 36 : mouse.y + 16;
    // Keeps an 8 px margin: in an 800 px area starting at 0, a 200 px box may start from 8 to 592.
    // The inner limits at 0 stop the upper bound falling below the lower one, so a box that is too
    // large is pinned to the left or top margin.
    bx = juce::jlimit(area.getX() + 8,
                      area.getX() + 8 + std::max(std::max(area.getWidth() - 16, 0) - boxW, 0), bx);
    by = juce::jlimit(area.getY() + 8,
                      area.getY() + 8 + std::max(std::max(area.getHeight() - 16, 0) - boxH, 0), by);
    return {bx, by, boxW, boxH};
}

void Theme::drawTooltip(juce::Graphics& g, const juce::String& tipText, int width, int height)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    const juce::Rectangle<float> box(0.5f, 0.5f, std::max(w - 1.0f, 0.0f),
                                     std::max(h - 1.0f, 0.0f));
    g.setColour(surface);
    g.fillRoundedRectangle(box, 8.0f);
    g.setColour(border);
    g.drawRoundedRectangle(box, 8.0f, 1.0f);
    // For a box from getTooltipBounds this is the measured text width rounded up, so the lines
    // break as they did when measured.
    const auto innerW = std::max(w - 24.0f, 0.0f);
    tooltipLayout(tipText, innerW).draw(g, {12.0f, 12.0f, innerW, std::max(h - 24.0f, 0.0f)});
}

} // namespace brisoll::vantrel
