#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace brisoll::vantrel
{

class VantrelProcessor;

/** The plug-in's window: all content is drawn at 1120 x 988 and scaled uniformly to the
    window, which resizes between 900 x 794 and 1560 x 1376 at that aspect ratio. */
class VantrelEditor : public juce::AudioProcessorEditor
{
public:
    explicit VantrelEditor(VantrelProcessor& owner);
    ~VantrelEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    class Impl;

    /** The content component, for tools and tests. */
    Impl& content() { return *impl; }

    /** Makes the spectrum view and the output meter take what the processor has published,
        once; for renders that have no running message loop to drive their timers. */
    void refreshViewsNow();

    /** The design size and the window's size limits, in pixels. */
    static constexpr int designWidth = 1120;
    static constexpr int designHeight = 988;
    static constexpr int minimumWidth = 900;
    static constexpr int minimumHeight = 794;
    static constexpr int maximumWidth = 1560;
    static constexpr int maximumHeight = 1376;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VantrelEditor)
};

} // namespace brisoll::vantrel
