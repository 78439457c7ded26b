#include "ProcessMaps.h"
#include "RawLv2Host.h"

#include <lv2/atom/atom.h>

#include <gtest/gtest.h>

// After the test framework: Xlib's macros (None, Bool) would rename its names.
#include "tests/common/XServer.h"

// The LV2 editor opened by a host of our own that is not built on the framework, on an X server
// without a window manager (ctest gives it one of its own), with Xlib's default error handler,
// which ends the process on any error, as such a host keeps it; closed, it leaves the process.

namespace brisoll::vantrel::testing
{
namespace
{

TEST(EditorWindow, TheLv2EditorOpensWhereNoWindowManagerRuns)
{
    const HostWindow parent;
    ASSERT_TRUE(parent.open()) << "no X server";
    {
        RawLv2Host host(VANTREL_LV2_BINARY);
        ASSERT_TRUE(host.loaded());
        ASSERT_TRUE(host.instantiate(48000.0, LV2_ATOM__Int, 512));
        EXPECT_TRUE(host.cycleEditor(parent.id(), 20));
    }
    EXPECT_FALSE(mapped(VANTREL_LV2_BINARY)) << "the editor's faces and windows let it unload";
}

} // namespace
} // namespace brisoll::vantrel::testing
