/*
 * Turns points into a smooth path in three passes: slopes between neighbours, a tangent at each
 * point, then one Bezier segment per gap.
 */
#include "editor/SmoothPath.h"

#include <vector>

namespace brisoll::vantrel
{

juce::Path smoothPath(const juce::Point<float>* p, int count)
{
    juce::Path path;
    if (count <= 0 || p == nullptr)
        return path;
    path.startNewSubPath(p[0]);
    // The code below needs two points: with one there is no slope for the end tangents to read.
    if (count == 1)
        return path;

    const auto n = static_cast<size_t>(count);
    std::vector<double> h(n - 1);
    std::vector<double> slope(n - 1);
    for (size_t k = 0; k + 1 < n; ++k)
    {
        h[k] = static_cast<double>(p[k + 1].x) - static_cast<double>(p[k].x);
        // Points with equal x get slope 0 instead of a division by zero.
        slope[k] = h[k] > 0.0
                       ? (static_cast<double>(p[k + 1].y) - static_cast<double>(p[k].y)) / h[k]
                       : 0.0;
    }

    std::vector<double> tangent(n);
    tangent[0] = slope[0];
    tangent[n - 1] = slope[n - 2];
    for (size_t k = 1; k + 1 < n; ++k)
    {
        // A peak, a valley or a flat neighbour gets a level tangent, which prevents overshoot
        // there.
        if (slope[k - 1] * slope[k] <= 0.0)
            tangent[k] = 0.0;
        else
        {
            const auto w1 = 2.0 * h[k] + h[k - 1];
            const auto w2 = h[k] + 2.0 * h[k - 1];
            // A weighted harmonic mean leans towards the gentler slope: with equal spacing, slopes
            // 1 and 3 give 1.5, not 2.
            tangent[k] = (w1 + w2) / (w1 / slope[k - 1] + w2 / slope[k]);
        }
    }

    for (size_t k = 0; k + 1 < n; ++k)
    {
        const auto third = h[k] / 3.0;
        const auto x0 = static_cast<double>(p[k].x);
        const auto y0 = static_cast<double>(p[k].y);
        const auto x1 = static_cast<double>(p[k + 1].x);
        const auto y1 = static_cast<double>(p[k + 1].y);
        // Control points a third of the way along each tangent make the Bezier equal to the
        // Hermite segment.
        path.cubicTo(static_cast<float>(x0 + third), static_cast<float>(y0 + tangent[k] * third),
                     static_cast<float>(x1 - third),
                     static_cast<float>(y1 - tangent[k + 1] * third), p[k + 1].x, p[k + 1].y);
    }
    return path;
}

} // namespace brisoll::vantrel
