/*
 * Serves one shared time source in milliseconds: a replaceable function in a function-local
 * static, consulted on each read, with JUCE's counter as fallback while it is empty.
 */
#include "editor/MillisecondClock.h"

#include <juce_core/juce_core.h>

#include <utility>

namespace brisoll::vantrel::ui
{

namespace
{

std::function<double()>& substitute()
{
    static std::function<double()> clock;
    return clock;
}

} // namespace

double nowMs()
{
    if (const auto& clock = substitute())
        return clock();
    return juce::Time::getMillisecondCounterHiRes();
}

void setClock(std::function<double()> clock)
{
    substitute() = std::move(clock);
}

} // namespace brisoll::vantrel::ui
