#pragma once

#include "standalone/WindowFit.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <optional>

namespace brisoll::vantrel
{

/** The framework's Standalone window, opened wholly on the screen it appears on: the editor at
    the largest size that the screen's usable area holds, or at the size and place it was left
    in where they still fit. A screen too small for the editor's minimum gets everything drawn
    smaller. A new editor (after "Reset to default state") keeps the window's size. */
class StandaloneWindow : public juce::StandaloneFilterWindow, private juce::AsyncUpdater
{
public:
    /** Keeps its settings, and the last run's, in `settings`, which it does not own. */
    StandaloneWindow(const juce::String& title, juce::PropertySet* settings);
    ~StandaloneWindow() override;

    void resized() override;

private:
    juce::AudioProcessorEditor* editor() const;
    /** What the window adds around the editor. */
    juce::BorderSize<int> furniture() const;
    void handleAsyncUpdate() override;

    juce::Component::SafePointer<juce::AudioProcessorEditor> placedEditor;
    std::optional<WindowFit::Size> placedSize;
};

} // namespace brisoll::vantrel
