#pragma once

namespace brisoll::vantrel
{

/** Marks, on the thread that runs it, a host's call that loads a state into the plug-in, for as
    long as the object lives. Some hosts hold a lock over such a call that their restartComponent
    takes again; the VST3 entry point asks whether a restart comes from inside one. */
class StateLoadScope
{
public:
    StateLoadScope() noexcept { ++depth; }
    ~StateLoadScope() { --depth; }
    StateLoadScope(const StateLoadScope&) = delete;
    StateLoadScope& operator=(const StateLoadScope&) = delete;

    /** A state load is running on this thread. */
    static bool active() noexcept { return depth > 0; }

private:
    static inline thread_local int depth = 0;
};

} // namespace brisoll::vantrel
