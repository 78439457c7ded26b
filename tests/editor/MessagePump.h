#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace brisoll::vantrel::testing
{

/** Runs the message loop until done() holds or `ms` have passed; whether it holds. Modal
    loops are compiled out, so the test dispatches the framework's queue itself. */
template <typename Done>
bool pumpUntil(double ms, Done&& done)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (!done() && juce::Time::getMillisecondCounterHiRes() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

/** Runs the message loop for `ms`. */
inline void pumpFor(double ms)
{
    pumpUntil(ms, [] { return false; });
}

} // namespace brisoll::vantrel::testing
