/*
 * Draws the track and key spectra, the ducking window and the engine's band gain reduction over a
 * logarithmic frequency axis. The timer's tick() and the one-off refreshNow() both go through
 * read(), which drains the processor's queued frames into a ring of recent samples with take(),
 * transforms that ring with measure() and moves the shown levels. paint() draws those levels and
 * reads the window and depth parameters at draw time. The view is opened with the processor before
 * the timer starts and closed after it stops.
 */
#include "editor/SpectrumView.h"

#include "editor/EditorColours.h"
#include "editor/MillisecondClock.h"
#include "editor/SmoothPath.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brisoll::vantrel
{

namespace
{

using namespace editorColours;

// The power arrays hold one more entry than this, for the bin at half the sample rate, which also
// lets interpolation read the upper neighbour of the last position.
constexpr int bins = static_cast<int>(Fft::size / 2);

/** 16 x 2^-26: a full-scale sine in both channels of a Hann-windowed transform reads 0 dB. */
const double powerToFullScale = 16.0 * std::pow(2.0, -26.0);

juce::Colour alphaByte(juce::Colour c, int alpha)
{
    return c.withAlpha(static_cast<juce::uint8>(alpha));
}

} // namespace

float SpectrumView::Plot::x(double frequency) const
{
    // Written as negated comparisons so that a NaN also lands on the left edge. A top of 20 Hz or
    // less, as with a sample rate of zero, would make the divisor below zero or undefined.
    if (!(frequency >= 20.0) || !(topFrequency > 20.0))
        return left;
    // Equal ratios take equal widths: with a top of 20 kHz, 632 Hz lies halfway. Frequencies over
    // the top stay on the right edge.
    return left + width * static_cast<float>(std::log(std::min(frequency, topFrequency) / 20.0) /
                                             std::log(topFrequency / 20.0));
}

SpectrumView::Plot SpectrumView::Plot::of(int viewWidth, int viewHeight, double rate)
{
    Plot plot;
    // The margins take 82 pixels of width and 45 of height, so a 1000 x 300 view leaves 918 x 255;
    // a view smaller than its margins gets an empty plot, not a negative one.
    plot.width = static_cast<float>(std::max(std::max(viewWidth - 40, 0) - 42, 0));
    plot.height = static_cast<float>(std::max(std::max(viewHeight - 21, 0) - 24, 0));
    // The axis ends at half the sample rate when that is under 20 kHz: a rate of 32 kHz ends it at
    // 16 kHz.
    plot.topFrequency = std::min(rate / 2.0, 20000.0);
    return plot;
}

int SpectrumView::gridLineCount(double topFrequency)
{
    int count = 0;
    // Stops at the first line over the top, so gridLines has to stay in rising order.
    while (count < static_cast<int>(gridLines.size()) &&
           gridLines[static_cast<size_t>(count)].frequency <= topFrequency)
        ++count;
    return count;
}

int SpectrumView::gainScale(float depth)
{
    // There are just two scales, so the labels do not move with every turn of the knob: a depth of
    // 24 still uses 24, and anything above it uses 48.
    return depth > 24.0f ? 48 : 24;
}

bool SpectrumView::windowShape(const Plot& plot, float lo, float hi, float loSlope, float hiSlope,
                               WindowShape& shape)
{
    // An empty or reversed window leaves shape untouched, so the caller must not draw it after a
    // false result.
    if (!(lo < hi))
        return false;
    // a and b are the shares of the window's width taken by the rising and falling edges: a slope
    // of 100 % gives 0, a hard edge, and 0 % gives the whole window.
    const auto a = 1.0 - juce::jlimit(0.0, 1.0, static_cast<double>(loSlope) / 100.0);
    const auto b = 1.0 - juce::jlimit(0.0, 1.0, static_cast<double>(hiSlope) / 100.0);
    double rise = a;
    double fall = 1.0 - b;
    // Edges that would overlap are shortened in proportion to meet at one full-depth point: slopes
    // of 0 % and 50 % give a = 1 and b = 0.5, so both meet at 0.67. A sum over 1 means neither
    // share is zero, so both divisions below stay defined.
    if (a + b > 1.0)
        rise = fall = a / (a + b);

    const auto xLo = plot.x(static_cast<double>(lo));
    const auto xHi = plot.x(static_cast<double>(hi));
    for (size_t i = 0; i < shape.size(); ++i)
    {
        // Even steps in x are even steps in octaves, because plot.x() is logarithmic.
        const auto u = static_cast<double>(i) / static_cast<double>(shape.size() - 1);
        double amount = 1.0;
        // A raised half-cosine, level at both ends: with rise = 0.5, u = 0.25 gives an amount of
        // 0.5. A hard edge has rise 0 and skips the division.
        if (rise > 0.0 && u < rise)
            amount = std::min(0.5 - 0.5 * std::cos(std::numbers::pi * u / rise), 1.0);
        if (fall < 1.0 && u > fall)
            amount =
                std::min(amount, 0.5 - 0.5 * std::cos(std::numbers::pi * (1.0 - u) / (1.0 - fall)));
        amount = juce::jlimit(0.0, 1.0, amount);
        shape[i] = {xLo + static_cast<float>(u) * (xHi - xLo),
                    plot.bottom() - static_cast<float>(amount) * plot.height};
    }
    return true;
}

double SpectrumView::pointFrequency(int i)
{
    // Points are spaced by a constant ratio from 20 Hz at index 0 to 20 kHz at the last, whatever
    // the sample rate; paint() leaves out those over the axis.
    return 20.0 * std::pow(1000.0, static_cast<double>(i) / (pointCount - 1));
}

juce::Path SpectrumView::smoothPath(const juce::Point<float>* points, int count)
{
    // The qualifier selects the free function; without it the name would find this member and
    // recurse without end.
    return vantrel::smoothPath(points, count);
}

SpectrumView::SpectrumView(VantrelProcessor& owner)
    : processor(owner)
    , analysisWindow(Fft::size)
    , scratch(Fft::size)
    , trackPower(bins + 1)
    , keyPower(bins + 1)
    , bandPoints(static_cast<size_t>(DisplayFrame::maxBands) + 2)
{
    setComponentID("spectrum");
    setTitle("Track and sidechain spectrum, engine band gain reduction");

    statusLabel.setComponentID("sidechain_status");
    statusLabel.setText("No external SC: using track", juce::dontSendNotification);
    statusLabel.setTooltip(
        "Select an external sidechain in your host to duck this track from another track.");
    statusLabel.setFont(juce::Font(12.5f));
    statusLabel.setColour(juce::Label::textColourId, warning);
    statusLabel.setJustificationType(juce::Justification::centredLeft);
    // Added without being made visible: the label stays hidden until a frame arrives that has no
    // sidechain.
    addChildComponent(statusLabel);

    for (auto& lane : history)
        lane.assign(Fft::size, 0.0);
    // A Hann window divided by the size, not size - 1, so it is periodic over the transform.
    for (size_t n = 0; n < Fft::size; ++n)
        analysisWindow[n] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / Fft::size));
    trackSpectrum.fill(floorDb);
    keySpectrum.fill(floorDb);

    // Opened once the buffers are sized and the levels rest at the floor, as the timer may call
    // tick() from then on.
    processor.openSpectrumView();
    startTimer(40);
}

SpectrumView::~SpectrumView()
{
    stopTimer();
    processor.closeSpectrumView();
}

void SpectrumView::resized()
{
    statusLabel.setBounds(410, 2, std::max(getWidth() - 570, 0), 18);
}

void SpectrumView::tick()
{
    read(false);
}

void SpectrumView::refreshNow()
{
    read(true);
}

float SpectrumView::plain(const char* id) const
{
    // Gives the parameter in its own units, not the 0 to 1 range. An unknown id stops a debug
    // build and reads as 0 in others.
    const auto* value = processor.parameterState().getRawParameterValue(id);
    jassert(value != nullptr);
    return value != nullptr ? value->load() : 0.0f;
}

void SpectrumView::take(const DisplayFrame& frame)
{
    // Compared before sampleRate and latestFrame are overwritten below. After sequence 7 only 8
    // continues; the unsigned addition lets the counter wrap past its largest value without signed
    // overflow.
    const auto continues =
        frame.generation == latestFrame.generation && frame.sampleRate == sampleRate &&
        frame.sequence == static_cast<int32_t>(static_cast<uint32_t>(latestFrame.sequence) + 1u);
    if (!continues)
    {
        // After a gap the old samples are cleared, because a transform across the break would show
        // a jump that was never in the audio.
        for (auto& lane : history)
            std::fill(lane.begin(), lane.end(), 0.0);
        writePosition = 0;
    }
    sampleRate = frame.sampleRate;

    // The order matters to measure(), which reads the track from lanes 0 and 1 and the key from
    // lanes 2 and 3.
    const std::array<const std::array<float, DisplayFrame::samplesPerFrame>*, 4> lanes{
        &frame.trackLeft, &frame.trackRight, &frame.keyLeft, &frame.keyRight};
    for (size_t lane = 0; lane < 4; ++lane)
    {
        // Each lane starts from the same position, and writePosition moves on once after the loop,
        // which keeps the four aligned in time.
        auto position = static_cast<size_t>(writePosition);
        for (const auto sample : *lanes[lane])
        {
            history[lane][position] = static_cast<double>(sample);
            position = (position + 1) % Fft::size;
        }
    }
    writePosition = (writePosition + DisplayFrame::samplesPerFrame) % historyLength;
    latestFrame = frame;
}

void SpectrumView::measure(int firstLane, std::vector<double>& power)
{
    std::fill(power.begin(), power.end(), 0.0);
    for (auto lane = static_cast<size_t>(firstLane); lane < static_cast<size_t>(firstLane) + 2;
         ++lane)
    {
        // Reads the ring from writePosition, the oldest sample, so the window fades the true ends
        // of the stretch and not the seam in the ring.
        for (size_t n = 0; n < Fft::size; ++n)
            scratch[n] = {history[lane][(static_cast<size_t>(writePosition) + n) % Fft::size] *
                              static_cast<double>(analysisWindow[n]),
                          0.0};
        fft.transform(scratch.data());
        // Each lane counts half, so the result is the mean power of the pair: a signal in one
        // channel alone reads about 3 dB lower than the same signal in both. Real input has a
        // mirrored upper half, so the bins up to half the rate are enough.
        for (size_t k = 0; k <= static_cast<size_t>(bins); ++k)
            power[k] += 0.5 * std::norm(scratch[k]);
    }
}

void SpectrumView::read(bool settle)
{
    const auto generation = processor.currentDisplayGeneration();
    // Repeats on each read until a frame of the new generation is taken, so bands and status from
    // before the change do not linger.
    if (latestFrame.generation != generation)
    {
        statusLabel.setVisible(false);
        live = false;
        latestFrame.bandCount = 0;
    }

    bool took = false;
    while (processor.popDisplayFrame(incoming))
    {
        // Frames queued before a change are popped and thrown away. The generation is read again
        // for each frame because it can change while the queue drains.
        if (incoming.generation != processor.currentDisplayGeneration())
            continue;
        take(incoming);
        took = true;
    }

    const auto now = ui::nowMs();
    // However many frames came in, the spectra are measured once, from the newest history.
    if (took)
    {
        lastFrameTime = now;
        live = true;
        statusLabel.setVisible(!latestFrame.hasSidechain);

        const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
        measure(0, trackPower);
        measure(2, keyPower);
        for (int i = 0; i < pointCount; ++i)
        {
            // Stops one short of the last bin so that below + 1 stays inside the array.
            const auto position = juce::jlimit(0.0, static_cast<double>(bins - 1),
                                               pointFrequency(i) * Fft::size / rate);
            const auto below = static_cast<size_t>(position);
            const auto fraction = position - static_cast<double>(below);
            const auto levelOf = [&](const std::vector<double>& power)
            {
                // Interpolates power, not decibels, between the two nearest bins.
                const auto p = power[below] + (power[below + 1] - power[below]) * fraction;
                // A non-finite sample in the lanes must not stick in the shown levels: once
                // a level is infinite or not a number, no later ballistics step brings it back.
                if (std::isnan(p))
                    return floorDb;
                // The lower limit makes silence -120 dB instead of minus infinity; the cap in the
                // next line holds an infinite power at ceilingDb.
                const auto db = 10.0 * std::log10(std::max(p * powerToFullScale, 1.0e-12));
                return static_cast<float>(std::min(db, static_cast<double>(ceilingDb)));
            };
            for (auto [spectrum, power] :
                 {std::pair{&trackSpectrum, &trackPower}, std::pair{&keySpectrum, &keyPower}})
            {
                const auto level = levelOf(*power);
                auto& shown = (*spectrum)[static_cast<size_t>(i)];
                // A single render has no later ticks to settle in, so it takes the level at once.
                // Otherwise a rise covers 70 % of the gap and a fall 18 %: from -60 towards 0 dB
                // one step reaches -18, while from 0 towards -60 it reaches -10.8.
                if (settle)
                    shown = level;
                else
                    shown += (level - shown) * (level > shown ? 0.7f : 0.18f);
            }
        }
    }
    else if (now - lastFrameTime > staleMs)
    {
        // Once frames have been missing for longer than staleMs, the band curve goes at once and
        // the spectra sink 3 dB per read, about 75 dB per second on the timer. Shorter gaps leave
        // the picture still.
        latestFrame.bandCount = 0;
        for (auto* spectrum : {&trackSpectrum, &keySpectrum})
            for (auto& shown : *spectrum)
                shown = std::max(shown - 3.0f, floorDb);
    }
    // Repaints even without new frames, because paint() reads the parameters itself and a moved
    // knob has to show.
    repaint();
}

void SpectrumView::paint(juce::Graphics& g)
{
    g.fillAll(background);

    const auto plot = Plot::of(getWidth(), getHeight(), sampleRate);
    const auto top = plot.top;
    const auto bottom = plot.bottom();
    const auto right = plot.right();
    const auto gain = gainScale(plain("range"));

    if (windowShape(plot, plain("window_lo"), plain("window_hi"), plain("lo_slope"),
                    plain("hi_slope"), windowPoints))
    {
        juce::Path outline;
        outline.startNewSubPath(windowPoints.front());
        for (size_t i = 1; i < windowPoints.size(); ++i)
            outline.lineTo(windowPoints[i]);
        // The fill is a copy closed along the bottom; the outline stays open, so its stroke draws
        // no line down the sides or along the base.
        auto filled = outline;
        filled.lineTo(windowPoints.back().x, bottom);
        filled.lineTo(windowPoints.front().x, bottom);
        filled.closeSubPath();
        g.setColour(alphaByte(accent, 0x0E));
        g.fillPath(filled);
        g.setColour(alphaByte(key, 0xB2));
        g.strokePath(outline, juce::PathStrokeType(0.8f, juce::PathStrokeType::mitered,
                                                   juce::PathStrokeType::butt));
    }

    g.setFont(juce::Font(13.0f));

    static const char* const dbLabels[] = {"0", "-20", "-40", "-60", "-80", "-100"};
    for (int q = 0; q <= 5; ++q)
    {
        const auto y = top + 0.2f * static_cast<float>(q) * plot.height;
        if (plot.width > 0.0f)
        {
            g.setColour(alphaByte(border, 0x73));
            g.fillRect(plot.left, y, plot.width, 1.0f);
        }
        g.setColour(muted);
        g.drawText(dbLabels[q], juce::Rectangle<float>(1.0f, y - 8.0f, 34.0f, 16.0f),
                   juce::Justification::centredRight, false);
    }

    const auto lines = gridLineCount(plot.topFrequency);
    for (int line = 0; line < lines; ++line)
    {
        const auto [f, label] = gridLines[static_cast<size_t>(line)];
        // Rounded down to a whole coordinate so that the one-pixel line does not straddle two
        // columns.
        const auto x = std::floor(plot.x(f));
        if (plot.height > 0.0f)
        {
            g.setColour(alphaByte(border, 0x59));
            g.fillRect(x, top, 1.0f, plot.height);
        }
        g.setColour(muted);
        g.drawText(label, juce::Rectangle<float>(x - 20.0f, bottom + 5.0f, 40.0f, 16.0f),
                   juce::Justification::centred, false);
    }

    g.setColour(muted);
    g.drawText("dBFS", juce::Rectangle<float>(7.0f, 0.0f, 40.0f, 16.0f),
               juce::Justification::centredLeft, false);
    g.drawText("GR dB",
               juce::Rectangle<float>(static_cast<float>(getWidth()) - 43.0f, 0.0f, 40.0f, 16.0f),
               juce::Justification::centredRight, false);
    for (int step = 0; step <= 4; ++step)
    {
        // Both scales divide evenly by 4: 24 gives 0, -6, -12, -18, -24 and 48 gives steps of 12.
        const auto v = -gain * step / 4;
        g.drawText(juce::String(v),
                   juce::Rectangle<float>(
                       right + 5.0f,
                       top + plot.height * static_cast<float>(-v) / static_cast<float>(gain) - 8.0f,
                       35.0f, 16.0f),
                   juce::Justification::centredLeft, false);
    }

    // Shown until the first frame and again after a generation change; audio that merely stops
    // does not bring it back.
    if (!live)
        g.drawText("Play audio to see the spectrum",
                   juce::Rectangle<float>(plot.left, top, plot.width, plot.height),
                   juce::Justification::centred, false);

    std::array<juce::Point<float>, pointCount> points;
    const auto spectrumCurve =
        [&](const std::array<float, pointCount>& levels, juce::Colour colour, float thickness)
    {
        int count = 0;
        for (int i = 0; i < pointCount; ++i)
        {
            const auto f = pointFrequency(i);
            // Frequencies rise with i, so nothing after the first one over the axis can fit.
            if (f > plot.topFrequency)
                break;
            // 0 dB is the top edge and -100 dB the bottom; louder levels stay on the top edge.
            points[static_cast<size_t>(count++)] = {
                plot.x(f),
                top + juce::jlimit(0.0f, 1.0f, -levels[static_cast<size_t>(i)] / 100.0f) *
                          plot.height};
        }
        g.setColour(colour);
        g.strokePath(smoothPath(points.data(), count),
                     juce::PathStrokeType(thickness, juce::PathStrokeType::curved));
    };
    spectrumCurve(trackSpectrum, muted, 1.3f);
    spectrumCurve(keySpectrum, key, 1.2f);

    // Slot 0 is kept free for the point that carries the curve to the left edge.
    auto* bands = bandPoints.data();
    int count = 0;
    const auto bandCount = juce::jlimit(0, DisplayFrame::maxBands, latestFrame.bandCount);
    for (int b = 0; b < bandCount; ++b)
    {
        const auto f = static_cast<double>(latestFrame.bandFrequencies[static_cast<size_t>(b)]);
        // Bands off the axis are skipped, not clamped, as clamping would pile them up at an edge;
        // a NaN fails the test too. The rest need to come in rising frequency, because
        // smoothPath() expects ascending x.
        if (!(f >= 20.0 && f <= plot.topFrequency))
            continue;
        const auto gainValue = std::max(latestFrame.bandGains[static_cast<size_t>(b)], 1.0e-6f);
        const auto db =
            gainValue > 0.0f ? std::max(20.0f * std::log10(gainValue), -100.0f) : -100.0f;
        // A gain of 0.5 is about 6 dB of reduction, a quarter of the way down on the 24 scale.
        // Gains over 1 stay on the top line and cuts deeper than the scale stay on the bottom.
        bands[1 + count++] = {
            plot.x(f), top + plot.height * std::min(std::max(-db, 0.0f), static_cast<float>(gain)) /
                                 static_cast<float>(gain)};
    }
    if (count > 0)
    {
        auto* first = bands + 1;
        // The end bands' values are carried level to both plot edges. If the first band already
        // sits on the left edge, slot 0 stays unused and the curve starts at slot 1.
        if (first->x > plot.left)
        {
            bands[0] = {plot.left, first->y};
            first = bands;
            ++count;
        }
        // A copy, as its height is written to the slot after it. With all bands in use, this is
        // the last of the maxBands + 2 slots.
        const auto last = first[count - 1];
        if (last.x < right)
            first[count++] = {right, last.y};
        g.setColour(accent);
        g.strokePath(smoothPath(first, count), juce::PathStrokeType(1.8f));
    }
}

} // namespace brisoll::vantrel
