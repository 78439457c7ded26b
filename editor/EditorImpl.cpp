/*
 * Builds the editor's content and keeps it matched to the mode parameters. The constructor makes a
 * Control for each parameter descriptor that should have one and stores it under its id; layout
 * and availability then find controls by that id, so all of them must exist before the first
 * resize. Attachments on the mode parameters call updateAvailability(), which reads the parameters
 * afresh and sets the enabled states, the Balance mode and the displayed timing entry. Positions
 * are fixed numbers in design pixels, shared between resized() and paint().
 */
#include "editor/EditorImpl.h"

#include "editor/EditorColours.h"
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <cmath>

namespace brisoll::vantrel
{

namespace
{

using Layout = Control::Layout;

/** The old routing and timing parameters stay host parameters but get no control. */
bool hasControl(const juce::String& id)
{
    // Applied to the two older descriptor tables only; an id from the new tables gets its control
    // without this check.
    return id != "balance" && id != "route" && id != "stereo_link" && id != "curve" && id != "bio";
}

// Switches arrive as floats, so the halfway point decides instead of a comparison with exactly 1.
bool isOn(float plain)
{
    return plain >= 0.5f;
}

} // namespace

// The tooltip takes this component as its parent and adds its card here before the constructor
// body runs. Both stay above the controls added later because they are set always on top.
VantrelEditor::Impl::Impl(VantrelProcessor& owner)
    : processor(owner)
    , spectrum(owner)
    , meter(owner)
    , tooltip(*this)
{
    setLookAndFeel(&theme);

    addAndMakeVisible(spectrum);
    addAndMakeVisible(meter);

    helpButton.setComponentID("help");
    // The button carries no text, so the title and description are what a screen reader can
    // announce.
    helpButton.setTitle("Help");
    helpButton.setDescription("Show hints when hovering over controls.");
    helpButton.setButtonText({});
    helpButton.setClickingTogglesState(true);
    helpButton.onClick = [this]
    {
        const auto on = helpButton.getToggleState();
        tooltip.setHelpEnabled(on);
        // Switching help off only stops new tips; one already showing has to be hidden here, which
        // also starts the card's fade-out.
        if (!on)
            tooltip.hideTip();
    };
    addAndMakeVisible(helpButton);

    savedRoutingNote.setText("Saved routing preserved.\nChoose a mode to use Balance.",
                             juce::dontSendNotification);
    savedRoutingNote.setFont(juce::Font(11.0f));
    savedRoutingNote.setColour(juce::Label::textColourId,
                               editorColours::muted.withAlpha(static_cast<juce::uint8>(0xCC)));
    savedRoutingNote.setJustificationType(juce::Justification::centredLeft);
    // Added hidden; updateAvailability() shows it only while the stereo mode is 2.
    addChildComponent(savedRoutingNote);

    helpButtonState = std::make_unique<ui::AnimatedState>(helpButton, &helpButton);

    for (const auto& descriptor : parameters::continuous)
        if (hasControl(descriptor.id))
            add(std::make_unique<Control>(descriptor, processor));
    for (const auto& descriptor : parameters::stepped())
        if (hasControl(descriptor.id))
            add(std::make_unique<Control>(descriptor, processor));
    for (const auto& descriptor : parameters::newContinuous)
        add(std::make_unique<Control>(descriptor, processor));
    for (const auto& descriptor : parameters::newStepped())
        add(std::make_unique<Control>(descriptor, processor));

    // Setting the size calls resized() at once, and that looks up controls by id with a lookup
    // that throws when one is missing. This must therefore stay after the loops above.
    setSize(VantrelEditor::designWidth, VantrelEditor::designHeight);

    auto& state = processor.parameterState();
    // "curve" and "bio" have no control of their own, but they are watched because the displayed
    // Timing Curve entry can depend on them.
    for (const auto* id : {"mask", "margin_on", "auto_thresh", "trans_hold", "stereo_mode",
                           "timing_curve", "curve", "bio"})
    {
        auto* parameter = state.getParameter(id);
        jassert(parameter != nullptr);
        // The callback ignores the value passed in, since updateAvailability() reads every mode
        // again. The attachments are declared after the controls, so they are destroyed first and
        // cannot call into controls that are gone.
        if (parameter != nullptr)
            modeAttachments.push_back(std::make_unique<juce::ParameterAttachment>(
                *parameter, [this](float) { updateAvailability(); }, nullptr));
    }

    // Creating an attachment does not trigger its callback, so the first pass is made by hand.
    updateAvailability();

    // Whatever the modes were when the editor opened, it shows them without a fade.
    for (auto& [id, control] : controls)
        control->getAnimatedState().reset();
    helpButtonState->reset();
}

VantrelEditor::Impl::~Impl()
{
    // The theme is a member and is destroyed before the juce::Component base, so the base must
    // stop pointing at it first.
    setLookAndFeel(nullptr);
}

void VantrelEditor::Impl::add(std::unique_ptr<Control> newControl)
{
    const auto id = newControl->parameterId;
    // The first control made for an id wins; a duplicate is destroyed on return, before it becomes
    // a child.
    if (controls.count(id) != 0)
        return;
    addAndMakeVisible(*newControl);
    controls.emplace(id, std::move(newControl));
}

void VantrelEditor::Impl::place(const char* id, juce::Rectangle<int> bounds, Layout layout)
{
    auto& target = control(id);
    target.setLayout(layout);
    target.setBounds(bounds);
    // setBounds() calls resized() only when the size changes. The explicit call makes a new layout
    // take effect even when the bounds stay the same.
    target.resized();
}

float VantrelEditor::Impl::plainValue(const char* id) const
{
    // The parameter's own value: the tree state's copy is updated only after the attachments
    // that call here have been told of a change.
    const auto* parameter = processor.parameterState().getParameter(id);
    jassert(parameter != nullptr);
    // getValue() is normalised to 0..1 and the conversion gives the plain value: with a range of 0
    // to 2, 0.5 becomes 1. A missing parameter reads as 0, which the callers treat as off.
    return parameter != nullptr ? parameter->convertFrom0to1(parameter->getValue()) : 0.0f;
}

void VantrelEditor::Impl::resized()
{
    // Header buttons are as wide as their text needs at height 34, so their positions are worked
    // out from these widths.
    const auto widthOf = [this](const char* id)
    {
        auto* button = control(id).getButton();
        jassert(button != nullptr);
        return theme.getTextButtonWidthToFitText(*button, 34);
    };
    const auto wB = widthOf("bypass");
    const auto wD = widthOf("diff");
    const auto wM = widthOf("mask");
    const auto wQ = widthOf("mode");
    const auto all = wB + wD + wM + wQ;

    // The buttons are laid from the right edge at 744 leftwards with gaps of 10. With widths 60,
    // 50, 70 and 60 they start at 684, 624, 544 and 474, and the help button at 430 ends at 464,
    // again 10 before its neighbour.
    place("bypass", {744 - wB, 23, wB, 34}, Layout::headerButton);
    place("diff", {734 - wB - wD, 23, wD, 34}, Layout::headerButton);
    place("mask", {724 - wB - wD - wM, 23, wM, 34}, Layout::headerButton);
    place("mode", {714 - all, 23, wQ, 34}, Layout::headerButton);
    helpButton.setBounds(670 - all, 23, 34, 34);
    place("output", {792, 8, 144, 64}, Layout::compactKnob);
    place("mix", {944, 8, 144, 64}, Layout::compactKnob);
    spectrum.setBounds(28, 92, 1064, 360);
    meter.setBounds(30, 16, 12, 48);

    // Eight knobs of 133 run from 28 to 1092, the same right edge as the spectrum above.
    int x = 28;
    for (const auto* id : {"window_lo", "lo_slope", "window_hi", "hi_slope", "threshold", "range",
                           "attack", "release"})
    {
        place(id, {x, 464, 133, 124}, Layout::primaryKnob);
        x += 133;
    }

    struct Spot
    {
        const char* id;
        int x;
        int y;
    };
    // Two 114-wide knobs with a gap of 14 fill 242, the width of the rows below, so each section
    // keeps one common width.
    for (const auto& [id, left, top] :
         {Spot{"sc_gain", 28, 654}, Spot{"detector_release", 156, 654}, Spot{"sc_hpf", 28, 752},
          Spot{"sc_lpf", 156, 752}, Spot{"knee", 302, 654}, Spot{"margin", 430, 654},
          Spot{"auto_offset", 302, 752}, Spot{"auto_return", 430, 752}, Spot{"trans_ms", 576, 654},
          Spot{"time_tilt", 704, 654}, Spot{"stereo_balance", 850, 654}, Spot{"depth", 978, 654}})
        place(id, {left, top, 114, 90}, Layout::knob);

    for (const auto& [id, left, top] :
         {Spot{"detect", 28, 854}, Spot{"key_model", 28, 892}, Spot{"sc_listen", 28, 930},
          Spot{"margin_on", 302, 854}, Spot{"auto_thresh", 302, 892}, Spot{"trans_hold", 576, 758},
          Spot{"lookahead", 576, 796}, Spot{"low_lookahead", 576, 834},
          Spot{"timing_curve", 576, 872}, Spot{"stereo_mode", 850, 758}})
        place(id, {left, top, 242, 30}, Layout::row);

    savedRoutingNote.setBounds(850, 798, 242, 38);
}

// Lays out all four texts at provisional heights first, then moves them together so that their
// joint bounding box is centred on y = 40, the middle line of the header's buttons, knobs and
// meter.
void VantrelEditor::Impl::paintTitle(juce::Graphics& g) const
{
    const auto titleFont = juce::Font(18.0f, juce::Font::bold).withExtraKerningFactor(0.105f);
    const auto subtitleFont = juce::Font(9.5f).withExtraKerningFactor(0.075f);

    juce::GlyphArrangement brand;
    brand.addLineOfText(titleFont, "BRISOLL", 56.0f, 0.0f);
    juce::GlyphArrangement product;
    product.addLineOfText(titleFont, "VANTREL", 56.0f + titleFont.getStringWidthFloat("BRISOLL "),
                          0.0f);
    juce::GlyphArrangement subtitle;
    subtitle.addLineOfText(subtitleFont, "SPECTRAL DYNAMICS", 57.0f, 22.0f);
    const auto subtitleBounds = subtitle.getBoundingBox(0, -1, true);
    // The version follows the measured end of the subtitle, so a font with other widths does not
    // make them overlap.
    const auto versionX = subtitle.getNumGlyphs() > 0 ? subtitleBounds.getRight() + 12.0f : 12.0f;
    juce::GlyphArrangement version;
    version.addLineOfText(subtitleFont, versionText, versionX, 22.0f);

    const auto block = brand.getBoundingBox(0, -1, true)
                           .getUnion(product.getBoundingBox(0, -1, true))
                           .getUnion(subtitleBounds)
                           .getUnion(version.getBoundingBox(0, -1, true));
    // A block with top -14 and height 40 gives a shift of 40 - (20 - 14) = 34, so it covers 20 to
    // 60.
    const auto shift =
        juce::AffineTransform::translation(0.0f, 40.0f - (block.getHeight() / 2.0f + block.getY()));

    g.setColour(editorColours::text);
    brand.draw(g, shift);
    g.setColour(editorColours::accent);
    product.draw(g, shift);
    g.setColour(editorColours::muted);
    subtitle.draw(g, shift);
    version.draw(g, shift);
}

void VantrelEditor::Impl::paint(juce::Graphics& g)
{
    g.fillAll(editorColours::background);
    paintTitle(g);

    g.setColour(editorColours::border);
    // The lower sections start 274 apart and are 242 wide, and each divider stands in the middle
    // of the 32-pixel gap: the first section ends at 270, the line is at 286 and the next starts
    // at 302.
    for (const auto& line : {juce::Rectangle<int>{32, 80, 1056, 1},
                             {28, 608, 1064, 1},
                             {770, 16, 1, 48},
                             {560, 484, 1, 100},
                             {286, 628, 1, 332},
                             {560, 628, 1, 332},
                             {834, 628, 1, 332}})
        g.fillRect(line);

    g.setColour(editorColours::accent);
    g.setFont(juce::Font(12.5f).withExtraKerningFactor(0.12f));
    for (const auto& [text, x] : {std::pair{"SIDECHAIN", 28}, std::pair{"THRESHOLD / AUTO", 302},
                                  std::pair{"TIMING", 576}, std::pair{"STEREO", 850}})
        g.drawText(text, juce::Rectangle<int>{x, 628, 242, 18}, juce::Justification::centredLeft,
                   false);
}

// Changes only how controls look and respond, not parameter values. With mask on, every control
// handled before the stereo part is disabled, whatever its own switch says; with mask off, a
// dependent knob still needs its switch.
void VantrelEditor::Impl::updateAvailability()
{
    const auto mask = isOn(plainValue("mask"));
    const auto marginOn = isOn(plainValue("margin_on"));
    const auto autoThresh = isOn(plainValue("auto_thresh"));
    const auto transHold = isOn(plainValue("trans_hold"));

    control("margin_on").setEnabled(!mask);
    control("margin").setEnabled(marginOn && !mask);
    control("time_tilt").setEnabled(!mask);
    control("auto_thresh").setEnabled(!mask);
    control("auto_offset").setEnabled(autoThresh && !mask);
    control("auto_return").setEnabled(autoThresh && !mask);
    // The reverse of the two auto knobs above: the manual threshold is available only while the
    // automatic one is off.
    control("threshold").setEnabled(!mask && !autoThresh);
    for (const auto* id :
         {"low_lookahead", "attack", "release", "knee", "trans_hold", "timing_curve"})
        control(id).setEnabled(!mask);
    control("trans_ms").setEnabled(transHold && !mask);

    const auto m = static_cast<int>(std::round(plainValue("stereo_mode")));
    // Any value other than 1 or 2 falls back to mode 0.
    const auto newBalanceMode = m == 2 ? 2 : (m == 1 ? 1 : 0);
    auto& balance = control("stereo_balance");
    // Runs only on a real change, so an update caused by another mode parameter does not close a
    // text box in use.
    if (newBalanceMode != balance.getBalanceMode())
    {
        // A half-typed or half-dragged value belongs to the old mode's sides.
        auto* slider = balance.getSlider();
        jassert(slider != nullptr);
        // Passing true discards the typed text. This has to come before setBalanceMode(), or the
        // entry could be applied under the new mode.
        slider->hideTextBox(true);
        slider->clearTypedEntry();
        slider->finishTempoDrag();
        balance.setBalanceMode(newBalanceMode);
        balance.getLabel().setText("Balance", juce::dontSendNotification);
        slider->getProperties().set("balanceMode", newBalanceMode);
        // The value itself has not changed, so the text and picture must be refreshed explicitly.
        slider->updateText();
        slider->repaint();
    }
    balance.setEnabled(m != 2);
    savedRoutingNote.setVisible(m == 2);

    control("timing_curve").showTimingCurve();
}

} // namespace brisoll::vantrel
