#include "standalone/StandaloneWindow.h"

#include "standalone/DesktopWorkArea.h"

#include <cmath>

namespace brisoll::vantrel
{

namespace
{

// Beside the framework's "windowX" and "windowY", which it keeps itself.
const char* const editorWidthKey = "editorWidth";
const char* const editorHeightKey = "editorHeight";

std::optional<WindowFit::Size> rememberedSize(const juce::PropertySet& settings)
{
    if (!settings.containsKey(editorWidthKey) || !settings.containsKey(editorHeightKey))
        return {};
    return WindowFit::Size{settings.getIntValue(editorWidthKey),
                           settings.getIntValue(editorHeightKey)};
}

std::optional<juce::Point<int>> rememberedTopLeft(const juce::PropertySet& settings)
{
    if (!settings.containsKey("windowX") || !settings.containsKey("windowY"))
        return {};
    return juce::Point<int>(settings.getIntValue("windowX"), settings.getIntValue("windowY"));
}

/** The display's usable area, less the panels the window manager keeps for itself. */
juce::Rectangle<int> usableArea(const juce::Displays::Display& display)
{
    const auto area = display.userArea;
    const auto work = desktopWorkArea();
    if (!work)
        return area;
    // From the root window's pixels into the display's own.
    const auto logical =
        (work->toFloat() - display.topLeftPhysical.toFloat()) / static_cast<float>(display.scale) +
        display.totalArea.getTopLeft().toFloat();
    const auto within = juce::Rectangle<int>::leftTopRightBottom(
        static_cast<int>(std::ceil(logical.getX())), static_cast<int>(std::ceil(logical.getY())),
        static_cast<int>(std::floor(logical.getRight())),
        static_cast<int>(std::floor(logical.getBottom())));
    const auto usable = area.getIntersection(within);
    return usable.isEmpty() ? area : usable;
}

} // namespace

StandaloneWindow::StandaloneWindow(const juce::String& title, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow(title,
                                   juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                                       juce::ResizableWindow::backgroundColourId),
                                   settings, false)
{
    // Settled before the window is first shown: the framework placed it around the editor's
    // design size, whatever the screen.
    std::optional<WindowFit::Size> size;
    std::optional<juce::Point<int>> topLeft;
    if (settings != nullptr)
    {
        size = rememberedSize(*settings);
        topLeft = rememberedTopLeft(*settings);
    }
    // The framework's choice of screen: the one that holds most of a remembered window, else
    // the main one.
    auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = topLeft ? displays.getDisplayForRect(getBounds().withPosition(*topLeft))
                                  : displays.getPrimaryDisplay();
    auto* shown = editor();
    if (display == nullptr || shown == nullptr)
        return;

    const WindowFit fit(usableArea(*display), furniture());
    if (fit.scale() < 1.0f)
        juce::Desktop::getInstance().setGlobalScaleFactor(fit.scale());
    const auto editorSize = fit.editorSize(size);
    placedEditor = shown;
    placedSize = editorSize;
    // The window follows its editor's size.
    shown->setSize(editorSize.width, editorSize.height);
    setBounds(fit.windowBounds(editorSize, topLeft));
}

StandaloneWindow::~StandaloneWindow()
{
    cancelPendingUpdate();
    if (auto* settings = pluginHolder->settings.get(); settings != nullptr && placedSize)
    {
        settings->setValue(editorWidthKey, placedSize->width);
        settings->setValue(editorHeightKey, placedSize->height);
    }
}

void StandaloneWindow::resized()
{
    juce::StandaloneFilterWindow::resized();
    auto* current = editor();
    if (current == nullptr || !placedSize)
        return;
    if (current == placedEditor.getComponent())
        placedSize = WindowFit::Size{current->getWidth(), current->getHeight()};
    else
        // A new editor opens at its design size; it is given the old one's once it is in place.
        triggerAsyncUpdate();
}

void StandaloneWindow::handleAsyncUpdate()
{
    if (auto* current = editor(); current != nullptr && placedSize)
    {
        placedEditor = current;
        current->setSize(placedSize->width, placedSize->height);
    }
}

juce::AudioProcessorEditor* StandaloneWindow::editor() const
{
    auto* processor = getAudioProcessor();
    return processor != nullptr ? processor->getActiveEditor() : nullptr;
}

juce::BorderSize<int> StandaloneWindow::furniture() const
{
    auto* shown = editor();
    if (shown == nullptr)
        return {};
    const auto inside = getLocalArea(shown, shown->getLocalBounds());
    juce::BorderSize<int> around(inside.getY(), inside.getX(), getHeight() - inside.getBottom(),
                                 getWidth() - inside.getRight());
    if (auto* peer = getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            around = around.addedTo(*frame);
    return around;
}

} // namespace brisoll::vantrel
