#include "engine/MainEngine.h"

#include <cmath>

namespace brisoll::vantrel
{

int MainEngine::alignmentAt(double rate, bool margin, bool hd)
{
    const double plain = (hd ? 1370.0 : 848.0) * rate / 44100.0;
    return static_cast<int>(std::lround(plain + (margin ? 0.01 * rate : 0.0)));
}

int MainEngine::leadSamplesAt(double rate)
{
    return static_cast<int>(std::lround(0.06 * rate / 64.0)) * 64;
}

void MainEngine::prepare(double rate, bool)
{
    learnedCapacity = static_cast<int>(std::lround(0.5 * rate));
}

} // namespace brisoll::vantrel
