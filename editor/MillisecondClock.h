#pragma once

#include <functional>

namespace brisoll::vantrel::ui
{

/** Monotonic time in milliseconds that the editor's fades run on. */
double nowMs();

/** Replaces the clock behind nowMs(), for tests that step time by hand; an empty function
    restores the system's high-resolution clock. Message thread only. */
void setClock(std::function<double()> clock);

} // namespace brisoll::vantrel::ui
