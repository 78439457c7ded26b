#include "RawVst3Host.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <gtest/gtest.h>

// After the test framework: Xlib's macros (None, Bool) would rename its names.
#include "tests/common/XServer.h"

// A state loaded into the built VST3 once its editor has been open, by a host of our own that
// lends it a run loop: the framework then tells the host what the load changed from inside the
// load, on the host's thread.

namespace brisoll::vantrel::testing
{
namespace
{

TEST(Vst3EditorState, APresetThatMovesTheLatencyIsToldWhereTheHostCanTakeIt)
{
    // Ardour 7.3 holds a lock over the load that its restartComponent takes: told from inside,
    // on the thread that holds the lock, it would never return from the preset. Other hosts
    // are told from inside, as the framework tells them. The preset's 2 ms Lookahead moves the
    // latency.
    const HostWindow parent;
    ASSERT_TRUE(parent.open()) << "no X server";
    const auto state = componentStateOfPreset(std::string(VANTREL_VST3_PRESETS_DIR) +
                                              "/Kick under bass.vstpreset");
    ASSERT_FALSE(state.empty());
    using namespace Steinberg::Vst;
    for (const bool ardour : {true, false})
    {
        SCOPED_TRACE(ardour ? "Ardour" : "Bitwig Studio");
        const auto load = loadVst3StateWithEditor(VANTREL_VST3_BINARY, state,
                                                  ardour ? "Ardour" : "Bitwig Studio", parent.id());
        ASSERT_TRUE(load.loaded);
        int inside = 0;
        for (const int flags : load.restartsInside)
            inside |= flags;
        int after = 0;
        for (const int flags : load.restartsAfter)
            after |= flags;
        const int told = ardour ? after : inside;
        EXPECT_NE(told & kLatencyChanged, 0);
        EXPECT_NE(told & kParamValuesChanged, 0);
        EXPECT_EQ(ardour ? inside : after, 0);
        // On the host's own thread, the one that loaded and runs the loop.
        EXPECT_FALSE(load.afterOnAnotherThread);
    }
}

} // namespace
} // namespace brisoll::vantrel::testing
