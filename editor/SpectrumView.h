#pragma once

#include "editor/Fft.h"
#include "processor/DisplayFrame.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <complex>
#include <vector>

namespace brisoll::vantrel
{

class VantrelProcessor;

/** The large display: track and key spectra on a logarithmic frequency axis, the engine's
    band gain reduction hanging from the top, and the shape of the ducking window. It opens
    the processor's display feed while it exists and reads it every 40 ms. */
class SpectrumView : public juce::Component, private juce::Timer
{
public:
    explicit SpectrumView(VantrelProcessor& processor);
    ~SpectrumView() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** One reading of the feed: takes the waiting frames, updates the spectra with their
        ballistics or lets them sink when the feed has gone quiet. The timer calls this. */
    void tick();

    /** For renders without a running message loop: one reading of the feed, with the spectra
        set straight to what the frames measure instead of gliding towards it. */
    void refreshNow();

    /** Number of display points across the axis. */
    static constexpr int pointCount = 360;
    static constexpr int historyLength = static_cast<int>(Fft::size);
    static constexpr float floorDb = -120.0f;
    /** Levels are held below this, far above anything the plot shows. */
    static constexpr float ceilingDb = 60.0f;
    static constexpr double staleMs = 250.0;

    /** The plot rectangle and frequency axis for a view of this size and sample rate. */
    struct Plot
    {
        float left = 40.0f;
        float top = 21.0f;
        float width = 0.0f;
        float height = 0.0f;
        double topFrequency = 20000.0;

        float bottom() const { return top + height; }
        float right() const { return left + width; }
        /** x of a frequency on the logarithmic axis (left edge below 20 Hz). */
        float x(double frequency) const;

        static Plot of(int viewWidth, int viewHeight, double sampleRate);
    };

    /** A vertical grid line and its label. */
    struct GridLine
    {
        double frequency;
        const char* label;
    };
    static constexpr std::array<GridLine, 10> gridLines{{{20.0, "20"},
                                                         {50.0, "50"},
                                                         {100.0, "100"},
                                                         {200.0, "200"},
                                                         {500.0, "500"},
                                                         {1000.0, "1k"},
                                                         {2000.0, "2k"},
                                                         {5000.0, "5k"},
                                                         {10000.0, "10k"},
                                                         {20000.0, "20k"}}};
    /** How many of the grid lines fit below the top frequency. */
    static int gridLineCount(double topFrequency);
    /** The right axis' extent in dB for a Depth: 24, or 48 above 24 dB. */
    static int gainScale(float depth);
    /** The outline of the ducking window, left to right. */
    using WindowShape = std::array<juce::Point<float>, 97>;
    /** Fills shape for these parameter values; false, and nothing to draw, unless lo is
        below hi. */
    static bool windowShape(const Plot& plot, float lo, float hi, float loSlope, float hiSlope,
                            WindowShape& shape);
    /** Frequency of display point i. */
    static double pointFrequency(int i);
    /** The display path through the points. */
    static juce::Path smoothPath(const juce::Point<float>* points, int count);

    /** Shown state, for tools and tests. */
    const std::array<float, pointCount>& trackLevels() const { return trackSpectrum; }
    const std::array<float, pointCount>& keyLevels() const { return keySpectrum; }
    bool isLive() const { return live; }
    int shownBandCount() const { return latestFrame.bandCount; }
    double viewSampleRate() const { return sampleRate; }
    juce::Label& getStatusLabel() { return statusLabel; }

private:
    void timerCallback() override { tick(); }
    void read(bool settle);
    void take(const DisplayFrame& frame);
    void measure(int firstLane, std::vector<double>& power);
    float plain(const char* id) const;

    VantrelProcessor& processor;
    juce::Label statusLabel;
    Fft fft;
    std::array<std::vector<double>, 4> history;
    std::vector<float> analysisWindow;
    int writePosition = 0;
    DisplayFrame latestFrame;
    DisplayFrame incoming;
    double sampleRate = 44100.0;
    std::array<float, pointCount> trackSpectrum{};
    std::array<float, pointCount> keySpectrum{};
    double lastFrameTime = 0.0;
    bool live = false;
    std::vector<std::complex<double>> scratch;
    std::vector<double> trackPower;
    std::vector<double> keyPower;
    std::vector<juce::Point<float>> bandPoints;
    WindowShape windowPoints{};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SpectrumView)
};

} // namespace brisoll::vantrel
