#pragma once

#include "tools/OfflineRender.h"

#include <juce_graphics/juce_graphics.h>

namespace brisoll::vantrel::tools
{

/**
 * The picture of a render: band gain reduction over time on a log-frequency axis, above the
 * average spectra of input and output.
 */
juce::Image plotDucking(const BandHistory& bands, const juce::AudioBuffer<float>& input,
                        const juce::AudioBuffer<float>& output, double sampleRate);

} // namespace brisoll::vantrel::tools
