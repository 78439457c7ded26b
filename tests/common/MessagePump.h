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

/** Runs the message loop until done() holds or `ms` have passed, calling watch() after every
    message; whether done() holds. Modal loops are compiled out, so the test dispatches the
    framework's queue itself. */
template <typename Done, typename Watch>
bool pumpUntil(double ms, Done&& done, Watch&& watch)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (!done() && juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        watch();
    }
    return done();
}

/** Runs the message loop until done() holds or `ms` have passed; whether it holds. */
template <typename Done>
bool pumpUntil(double ms, Done&& done)
{
    return pumpUntil(ms, done, [] {});
}

/** Runs the message loop for `ms`, calling watch() after every message. */
template <typename Watch>
void pumpFor(double ms, Watch&& watch)
{
    pumpUntil(
        ms, [] { return false; }, watch);
}

/** Runs the message loop for `ms`. */
inline void pumpFor(double ms)
{
    pumpFor(ms, [] {});
}

} // namespace brisoll::vantrel::testing
