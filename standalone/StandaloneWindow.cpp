#include "standalone/StandaloneWindow.h"

#include "standalone/DesktopWorkArea.h"

namespace brisoll::vantrel
{

namespace
{

// Beside the framework's "windowX" and "windowY", which it keeps itself.
const char* const editorWidthKey = "editorWidth";
const char* const editorHeightKey = "editorHeight";

std::optional<WindowFit::Size> rememberedSize(juce::PropertySet& settings)
{
    if (!settings.containsKey(editorWidthKey) || !settings.containsKey(editorHeightKey))
        return {};
    return WindowFit::Size{settings.getIntValue(editorWidthKey),
                           settings.getIntValue(editorHeightKey)};
}

std::optional<juce::Point<int>> rememberedTopLeft(juce::PropertySet& settings)
{
    if (!settings.containsKey("windowX") || !settings.containsKey("windowY"))
        return {};
    return juce::Point<int>(settings.getIntValue("windowX"), settings.getIntValue("windowY"));
}

} // namespace

StandaloneWindow::StandaloneWindow(const juce::String& title, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow(title,
                                   juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                                       juce::ResizableWindow::backgroundColourId),
                                   settings, false)
{
    std::optional<WindowFit::Size> size;
    std::optional<juce::Point<int>> topLeft;
    if (settings != nullptr)
    {
        size = rememberedSize(*settings);
        topLeft = rememberedTopLeft(*settings);
    }

    // Settled before the window is first shown: the framework placed it around the editor's
    // design size, whatever the screen.
    if (const auto* display = displayFor(topLeft))
        if (const auto scale = fitOn(*display).scaleToHoldMinimum(); scale < 1.0f)
            juce::Desktop::getInstance().setGlobalScaleFactor(scale);
    place(size, topLeft);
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
    place(placedSize, getPosition());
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

const juce::Displays::Display*
StandaloneWindow::displayFor(std::optional<juce::Point<int>> topLeft) const
{
    // The framework's choice: the screen that holds most of a remembered window, else the main
    // one, where it centred the window.
    auto& displays = juce::Desktop::getInstance().getDisplays();
    return topLeft ? displays.getDisplayForRect(getBounds().withPosition(*topLeft))
                   : displays.getPrimaryDisplay();
}

WindowFit StandaloneWindow::fitOn(const juce::Displays::Display& display) const
{
    auto area = display.userArea;
    if (const auto work = desktopWorkArea())
    {
        const auto usable = area.getIntersection(
            juce::Desktop::getInstance().getDisplays().physicalToLogical(*work, &display));
        if (!usable.isEmpty())
            area = usable;
    }
    return WindowFit(area, furniture());
}

void StandaloneWindow::place(std::optional<WindowFit::Size> size,
                             std::optional<juce::Point<int>> topLeft)
{
    auto* shown = editor();
    const auto* display = displayFor(topLeft);
    if (shown == nullptr || display == nullptr)
        return;
    const auto fit = fitOn(*display);
    const auto editorSize = fit.editorSize(size);
    placedEditor = shown;
    placedSize = editorSize;
    // The window follows its editor's size.
    shown->setSize(editorSize.width, editorSize.height);
    setBounds(fit.windowBounds(editorSize, topLeft));
}

} // namespace brisoll::vantrel
