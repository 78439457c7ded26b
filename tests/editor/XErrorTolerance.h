#pragma once

namespace brisoll::vantrel::testing
{

/** Lets X errors pass instead of ending the process: a bare test display has no window
    manager, so some of the atoms the framework asks about do not exist there. */
void tolerateXErrors();

} // namespace brisoll::vantrel::testing
