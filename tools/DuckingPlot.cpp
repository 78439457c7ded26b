/*
 * Draws one picture with two panels: a map of each band's gain reduction over time, and the
 * average spectra of input and output. Both panels place frequencies through the same log-scale
 * function, which is what makes their axes agree. The map and its colour scale share one colour
 * function and one full-scale value, found from the data before drawing. The spectra are measured
 * here with an FFT from the audio buffers, while the cuts come ready in the band history. Later
 * shapes cover earlier ones, so panels come first and grids before curves.
 */
#include "tools/DuckingPlot.h"

#include <juce_dsp/juce_dsp.h>

namespace brisoll::vantrel::tools
{

namespace
{

constexpr int width = 1400;
constexpr int height = 960;
constexpr float lowestHz = 16.0f;
constexpr float highestHz = 20000.0f;

const juce::Colour background{0xff16181c};
const juce::Colour panel{0xff1f2228};
const juce::Colour gridColour{0xff3a3f48};
const juce::Colour textColour{0xffd8dce3};
const juce::Colour inputColour{0xff7fa7d9};
const juce::Colour outputColour{0xfff0a04b};

/** Where a frequency sits on the log axis, 0 at the lowest, 1 at the highest. */
float positionOf(float hz)
{
    // The clamp keeps zero and negative frequencies out of the logarithm and pins values off the
    // scale to its ends. 1000 Hz gives log(62.5) / log(1250), about 0.58 of the way.
    return std::log(std::clamp(hz, lowestHz, highestHz) / lowestHz) /
           std::log(highestHz / lowestHz);
}

float xOfFrequency(float hz, juce::Rectangle<float> area)
{
    return area.getX() + positionOf(hz) * area.getWidth();
}

float yOfFrequency(float hz, juce::Rectangle<float> area)
{
    // Pixel rows count downwards, so higher frequencies are subtracted from the bottom edge.
    return area.getBottom() - positionOf(hz) * area.getHeight();
}

// `fullScale` must be above 0, as it divides; the caller passes 6 or more. A negative cut gets the
// same colour as none.
juce::Colour cutColour(float cutDb, float fullScale)
{
    const auto t = std::clamp(cutDb / fullScale, 0.0f, 1.0f);
    // Dark blue through magenta to yellow: no cut reads as the panel, deep cuts glow.
    const juce::Colour stops[] = {juce::Colour(0xff1f2228), juce::Colour(0xff3b2c85),
                                  juce::Colour(0xffb23a8f), juce::Colour(0xfff08a3c),
                                  juce::Colour(0xfffce36b)};
    const auto scaled = t * 4.0f;
    // A full cut gives scaled = 4, and index 4 would read a sixth stop that doesn't exist. Held at
    // 3, it blends all the way to the last colour. Half of full scale gives 2.0, exactly the
    // middle stop.
    const auto index = std::min(static_cast<int>(scaled), 3);
    return stops[index].interpolatedWith(stops[index + 1], scaled - static_cast<float>(index));
}

void drawFrequencyAxis(juce::Graphics& g, juce::Rectangle<float> area, bool labels)
{
    const float marks[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    g.setFont(13.0f);
    for (const auto hz : marks)
    {
        const auto x = xOfFrequency(hz, area);
        g.setColour(gridColour);
        g.drawVerticalLine(juce::roundToInt(x), area.getY(), area.getBottom());
        if (labels)
        {
            g.setColour(textColour);
            const auto text = hz >= 1000 ? juce::String(hz / 1000.0f) + "k" : juce::String(hz);
            g.drawText(text, juce::Rectangle<float>(x - 30, area.getBottom() + 4, 60, 16),
                       juce::Justification::centred);
        }
    }
}

/** Average power spectrum in dBFS per FFT bin, both channels summed to mono. */
std::vector<float> averageSpectrum(const juce::AudioBuffer<float>& audio)
{
    // 2^13 = 8192 samples a frame. At 44.1 kHz the bins lie about 5.4 Hz apart, fine enough for
    // the low end of a log axis.
    constexpr int order = 13;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft(order);
    juce::dsp::WindowingFunction<float> window(size, juce::dsp::WindowingFunction<float>::hann,
                                               false);
    std::vector<float> power(size / 2 + 1, 0.0f);
    // The transform works in place and needs room for twice the frame length; the samples fill the
    // first half.
    std::vector<float> work(2 * size);
    int frames = 0;
    // Frames overlap by half, so audio that the window fades at the edge of one frame lies near
    // the middle of the next. A tail too short for a full frame is left out, and audio under 8192
    // samples gives no frame at all.
    for (int start = 0; start + size <= audio.getNumSamples(); start += size / 2)
    {
        // Needed for each frame: the transform has left its magnitudes here, and the samples below
        // are added and not assigned.
        std::fill(work.begin(), work.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            for (int c = 0; c < audio.getNumChannels(); ++c)
                work[static_cast<size_t>(i)] +=
                    audio.getSample(c, start + i) / static_cast<float>(audio.getNumChannels());
        window.multiplyWithWindowingTable(work.data(), size);
        fft.performFrequencyOnlyForwardTransform(work.data(), true);
        // Powers are averaged, not decibels, so loud passages weigh by their energy.
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += work[k] * work[k];
        ++frames;
    }
    // A full-scale sine reads 0 dB: the Hann window's coherent gain is one half.
    const auto scale =
        1.0f / (static_cast<float>(std::max(frames, 1)) * (static_cast<float>(size) / 4.0f) *
                (static_cast<float>(size) / 4.0f));
    // A full-scale sine on a bin has a magnitude of 8192 / 4 = 2048, and its power times the scale
    // is 1, or 0 dB. The floor of 1e-14 keeps silence out of the logarithm and reads -140 dB, also
    // when no frame fitted.
    for (auto& p : power)
        p = 10.0f * std::log10(std::max(p * scale, 1e-14f));
    return power;
}

juce::Path spectrumPath(const std::vector<float>& db, double sampleRate,
                        juce::Rectangle<float> area, float topDb, float bottomDb)
{
    juce::Path path;
    // The spectrum holds half a frame plus one bins, so its size gives the frame length back: 4097
    // bins mean 8192 samples. It needs at least two bins, or this divides by zero.
    const auto binHz = static_cast<float>(sampleRate) / (2.0f * static_cast<float>(db.size() - 1));
    bool started = false;
    // Bin 0 is 0 Hz, which has no place on a log axis.
    for (size_t k = 1; k < db.size(); ++k)
    {
        const auto hz = static_cast<float>(k) * binHz;
        // Bins off the axis are skipped, because xOfFrequency would clamp them and pile them up as
        // a vertical stroke at the edge. At 44.1 kHz the first one drawn is bin 3, about 16.1 Hz.
        if (hz < lowestHz || hz > highestHz)
            continue;
        // Levels are clamped to the panel and mapped with the loudest at the top: with limits of 0
        // and -120 dB, -60 dB falls halfway down.
        const auto y = juce::jmap(std::clamp(db[k], bottomDb, topDb), topDb, bottomDb, area.getY(),
                                  area.getBottom());
        const auto x = xOfFrequency(hz, area);
        if (!started)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
        started = true;
    }
    return path;
}

} // namespace

// Each column of `bands` needs an entry in columnEnds and one cut for each frequency, as all three
// are indexed together. The input's length sets the time axis, and both buffers are read at the
// one sample rate.
juce::Image plotDucking(const BandHistory& bands, const juce::AudioBuffer<float>& input,
                        const juce::AudioBuffer<float>& output, double sampleRate)
{
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(background);

    const juce::Rectangle<float> mapArea(90, 50, width - 200, 480);
    const juce::Rectangle<float> spectrumArea(90, 620, width - 200, 280);

    g.setColour(textColour);
    g.setFont(18.0f);
    g.drawText("Band gain reduction", juce::Rectangle<float>(90, 14, 600, 26),
               juce::Justification::centredLeft);
    g.drawText("Average spectrum: input and output", juce::Rectangle<float>(90, 584, 600, 26),
               juce::Justification::centredLeft);

    // Map: time across, frequency up.
    g.setColour(panel);
    g.fillRect(mapArea);
    // Full scale is the deepest cut found, but at least 6 dB, so that a ducking of a fraction of a
    // dB isn't stretched to the brightest colour.
    float deepest = 6.0f;
    for (const auto& column : bands.columns)
        for (const auto cut : column)
            deepest = std::max(deepest, cut);

    const auto seconds = static_cast<double>(input.getNumSamples()) / sampleRate;
    // Guards the call to front on an empty history and the divisions by the duration below.
    if (!bands.columns.empty() && seconds > 0.0)
    {
        const auto bandCount = bands.frequencies.size();
        const auto firstEnd = bands.columnEnds.front();
        for (size_t c = 0; c < bands.columns.size(); ++c)
        {
            // Times count from the first column, whatever its own sample position: its end becomes
            // exactly one frame, so it starts at 0 s at the left edge.
            const auto endSeconds = static_cast<double>(bands.columnEnds[c] - firstEnd +
                                                        DisplayFrame::samplesPerFrame) /
                                    sampleRate;
            const auto startSeconds = endSeconds - DisplayFrame::samplesPerFrame / sampleRate;
            const auto x0 =
                mapArea.getX() + static_cast<float>(startSeconds / seconds) * mapArea.getWidth();
            const auto x1 =
                mapArea.getX() + static_cast<float>(endSeconds / seconds) * mapArea.getWidth();
            for (size_t k = 0; k < bandCount; ++k)
            {
                const auto f = static_cast<float>(bands.frequencies[k]);
                // A band reaches to the geometric mean with its neighbour, which is halfway on a
                // log axis: 100 and 121 Hz meet at 110 Hz. Adjacent bands therefore share an edge
                // and leave no gap. The outermost ones, with no neighbour on one side, extend by a
                // factor of 1.03.
                const auto below =
                    k > 0 ? std::sqrt(f * static_cast<float>(bands.frequencies[k - 1])) : f / 1.03f;
                const auto above = k + 1 < bandCount
                                       ? std::sqrt(f * static_cast<float>(bands.frequencies[k + 1]))
                                       : f * 1.03f;
                const auto yTop = yOfFrequency(above, mapArea);
                const auto yBottom = yOfFrequency(below, mapArea);
                g.setColour(cutColour(bands.columns[c][k], deepest));
                // The half pixel added on the right overlaps the next column, so no thin seam of
                // panel colour shows between them. Both sides are held inside the map, as the
                // history may run past the input's length.
                g.fillRect(juce::Rectangle<float>::leftTopRightBottom(
                    std::max(x0, mapArea.getX()), yTop, std::min(x1 + 0.5f, mapArea.getRight()),
                    yBottom));
            }
        }
    }

    // Map axes: frequency on the left, time along the bottom.
    g.setFont(13.0f);
    // The same marks as in drawFrequencyAxis, here as horizontal lines; a change in one belongs in
    // the other as well. They are drawn after the cells and partly transparent, so the map shows
    // through.
    const float marks[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    for (const auto hz : marks)
    {
        const auto y = yOfFrequency(hz, mapArea);
        g.setColour(gridColour.withAlpha(0.6f));
        g.drawHorizontalLine(juce::roundToInt(y), mapArea.getX(), mapArea.getRight());
        g.setColour(textColour);
        const auto text = hz >= 1000 ? juce::String(hz / 1000.0f) + "k" : juce::String(hz);
        g.drawText(text, juce::Rectangle<float>(mapArea.getX() - 60, y - 8, 52, 16),
                   juce::Justification::centredRight);
    }
    // Keeps the labels from crowding: 20 s of audio gets one every 2 s, eleven in all.
    const auto timeStep = seconds > 30 ? 5.0 : (seconds > 8 ? 2.0 : (seconds > 2 ? 0.5 : 0.1));
    // The small margin keeps the last label when repeated adding has carried t just past the end.
    for (double t = 0.0; t <= seconds + 1e-9; t += timeStep)
    {
        // With empty input the loop still runs once, for t = 0; the lower bound avoids 0 / 0
        // there.
        const auto x =
            mapArea.getX() + static_cast<float>(t / std::max(seconds, 1e-9)) * mapArea.getWidth();
        g.setColour(textColour);
        g.drawText(juce::String(t, t == std::floor(t) ? 0 : 1) + " s",
                   juce::Rectangle<float>(x - 30, mapArea.getBottom() + 4, 60, 16),
                   juce::Justification::centred);
    }
    g.drawText("Hz", juce::Rectangle<float>(20, mapArea.getY() - 24, 60, 16),
               juce::Justification::centredRight);

    // Colour scale.
    const juce::Rectangle<float> scale(mapArea.getRight() + 30, mapArea.getY(), 18,
                                       mapArea.getHeight());
    // One-pixel rows from the deepest cut at the top towards 0 at the bottom, coloured by the
    // map's own function and full scale. Row 240 of 480 shows half the deepest cut.
    for (int i = 0; i < static_cast<int>(scale.getHeight()); ++i)
    {
        g.setColour(
            cutColour(deepest * (1.0f - static_cast<float>(i) / scale.getHeight()), deepest));
        g.fillRect(juce::Rectangle<float>(scale.getX(), scale.getY() + static_cast<float>(i),
                                          scale.getWidth(), 1.0f));
    }
    g.setColour(textColour);
    g.drawText("cut", juce::Rectangle<float>(scale.getX() - 10, scale.getY() - 24, 40, 16),
               juce::Justification::centred);
    g.drawText(juce::String(deepest, 1) + " dB",
               juce::Rectangle<float>(scale.getRight() + 4, scale.getY() - 2, 70, 16),
               juce::Justification::centredLeft);
    g.drawText("0 dB", juce::Rectangle<float>(scale.getRight() + 4, scale.getBottom() - 14, 70, 16),
               juce::Justification::centredLeft);

    // Spectra.
    g.setColour(panel);
    g.fillRect(spectrumArea);
    drawFrequencyAxis(g, spectrumArea, true);
    const float topDb = 0.0f;
    const float bottomDb = -120.0f;
    // Seven lines from 0 to -120 dB. The limits are the ones passed to spectrumPath, so the curves
    // can be read against this grid.
    for (float db = topDb; db >= bottomDb; db -= 20.0f)
    {
        const auto y =
            juce::jmap(db, topDb, bottomDb, spectrumArea.getY(), spectrumArea.getBottom());
        g.setColour(gridColour);
        g.drawHorizontalLine(juce::roundToInt(y), spectrumArea.getX(), spectrumArea.getRight());
        g.setColour(textColour);
        g.drawText(juce::String(juce::roundToInt(db)) + " dB",
                   juce::Rectangle<float>(spectrumArea.getX() - 70, y - 8, 62, 16),
                   juce::Justification::centredRight);
    }
    // Both curves use the same scaling and limits, so the gap between them is the change in level.
    // The output is drawn second and covers the input where they coincide.
    g.setColour(inputColour);
    g.strokePath(spectrumPath(averageSpectrum(input), sampleRate, spectrumArea, topDb, bottomDb),
                 juce::PathStrokeType(1.5f));
    g.setColour(outputColour);
    g.strokePath(spectrumPath(averageSpectrum(output), sampleRate, spectrumArea, topDb, bottomDb),
                 juce::PathStrokeType(1.5f));

    g.setFont(14.0f);
    g.setColour(inputColour);
    g.drawText(
        "input",
        juce::Rectangle<float>(spectrumArea.getRight() - 160, spectrumArea.getY() + 8, 70, 16),
        juce::Justification::centredRight);
    g.setColour(outputColour);
    g.drawText(
        "output",
        juce::Rectangle<float>(spectrumArea.getRight() - 80, spectrumArea.getY() + 8, 70, 16),
        juce::Justification::centredRight);
    g.setColour(textColour);
    // The 20 kHz label is centred on the panel's right edge and its box reaches 30 pixels beyond,
    // so the unit starts at 34 to clear it.
    g.drawText(
        "Hz",
        juce::Rectangle<float>(spectrumArea.getRight() + 34, spectrumArea.getBottom() + 4, 40, 16),
        juce::Justification::centredLeft);
    return image;
}

} // namespace brisoll::vantrel::tools
