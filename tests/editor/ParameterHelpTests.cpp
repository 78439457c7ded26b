/*
 * Checks the help texts behind the tooltips: every control on show has one, its tooltip and label
 * carry it, and the wording suits a user. The texts come from parameterHelp(), looked up by
 * parameter id, and the controls to check come from an opened editor, so a new control is covered
 * without a change here.
 */
#include "EditorHarness.h"

#include "editor/ParameterHelp.h"

#include <gtest/gtest.h>

#include <regex>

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
        // A control holds one of three kinds of widget and gives null for the others, so the first
        // that is not null carries the tooltip.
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

// The words match whole and in either case, with an optional plural for some, so "host" is caught
// but "ghost" is not. The last alternative catches any id with an underscore, such as sc_gain.
TEST(ParameterHelp, SpeaksToTheUserNotToTheDeveloper)
{
    // Ids (snake_case) and the words of the code's own world mean nothing to someone hovering a
    // knob.
    const std::regex developerWording(
        R"(\b(parameters?|editors?|engines?|fields?|original|host|settings record)\b|\w_\w)",
        std::regex::icase);
    EditorHarness harness;
    for (const auto& [id, control] : harness.open().allControls())
    {
        SCOPED_TRACE(id);
        const auto help = parameterHelp(id).toStdString();
        std::smatch found;
        EXPECT_FALSE(std::regex_search(help, found, developerWording)) << found.str();
    }
}

TEST(ParameterHelp, CoversTheOlderTimingParametersAndNothingUnknown)
{
    EXPECT_TRUE(parameterHelp("curve").startsWith("Curve: makes upper bands respond faster."));
    EXPECT_TRUE(parameterHelp("bio").startsWith("Bio: each band's speed"));
    EXPECT_TRUE(parameterHelp("depth").startsWith("Depth Scale: scales every band's cut in dB"));
    // The lookup is exact in case and spacing, and an id without help gives an empty string.
    for (const auto* unknown : {"balance", "route", "stereo_link", "", "Attack", "attack "})
        EXPECT_TRUE(parameterHelp(unknown).isEmpty()) << unknown;
}

} // namespace
} // namespace brisoll::vantrel::testing
