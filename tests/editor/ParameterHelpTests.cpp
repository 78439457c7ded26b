#include "EditorHarness.h"

#include "editor/ParameterHelp.h"

#include <gtest/gtest.h>

namespace brisoll::vantrel::testing
{
namespace
{

TEST(ParameterHelp, EveryShownControlHasHelpThatItsTooltipCarries)
{
    EditorHarness harness;
    auto& impl = harness.open();
    for (const auto& [id, control] : impl.allControls())
    {
        SCOPED_TRACE(id);
        const auto help = parameterHelp(id);
        ASSERT_TRUE(help.isNotEmpty());
        EXPECT_TRUE(help.upToFirstOccurrenceOf(":", false, false).isNotEmpty());
        juce::SettableTooltipClient* part = control->getSlider();
        if (part == nullptr)
            part = control->getButton();
        if (part == nullptr)
            part = control->getChoiceBox();
        ASSERT_NE(part, nullptr);
        EXPECT_TRUE(part->getTooltip().contains(help));
        EXPECT_EQ(control->getLabel().getTooltip(), part->getTooltip());
    }
}

TEST(ParameterHelp, CoversTheOlderTimingParametersAndNothingUnknown)
{
    EXPECT_TRUE(parameterHelp("curve").startsWith("Curve: makes upper bands respond faster."));
    EXPECT_TRUE(parameterHelp("bio").startsWith("Bio: each band's speed"));
    EXPECT_TRUE(
        parameterHelp("depth").endsWith("A host parameter the original editor did not show."));
    for (const auto* unknown : {"balance", "route", "stereo_link", "", "Attack", "attack "})
        EXPECT_TRUE(parameterHelp(unknown).isEmpty()) << unknown;
}

} // namespace
} // namespace brisoll::vantrel::testing
