/*
 * Checks the switch for hover help and the names under which the editor's parts are found.
 * Toggling the button decides whether the tooltip window answers with a component's tip or with an
 * empty string, which shows nothing. The second test reads the identifiers, titles and meter tip
 * straight from the displays, so it does not depend on help being on.
 */
#include "EditorHarness.h"

#include <gtest/gtest.h>

namespace brisoll::vantrel::testing
{
namespace
{

TEST(HelpButton, SwitchesTheHoverHelpOnAndOff)
{
    EditorHarness harness;
    auto& impl = harness.open();
    auto& help = impl.getHelpButton();
    auto& tooltip = impl.getTooltip();
    auto& attack = *harness.control("attack").getSlider();

    EXPECT_EQ(help.getComponentID(), "help");
    EXPECT_EQ(help.getTitle(), "Help");
    EXPECT_EQ(help.getDescription(), "Show hints when hovering over controls.");
    EXPECT_TRUE(help.getButtonText().isEmpty());
    EXPECT_EQ(tooltip.getComponentID(), "tooltip");
    EXPECT_EQ(tooltip.getCard().getComponentID(), "tooltip_card");
    EXPECT_EQ(tooltip.getCard().getParentComponent(), &impl);
    EXPECT_EQ(tooltip.getParentComponent(), &impl);

    EXPECT_FALSE(help.getToggleState()) << "help is off when the editor opens";
    EXPECT_FALSE(tooltip.isHelpEnabled());
    EXPECT_TRUE(tooltip.getTipFor(attack).isEmpty());

    // The synchronous notification runs the listeners before the call returns, so the next line
    // already sees the change.
    help.setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(tooltip.isHelpEnabled());
    // With help on the framework decides (it also wants the process in the foreground).
    juce::TooltipWindow framework;
    // Compared with a plain tooltip window instead of a fixed text, because the framework returns
    // an empty tip when the process is in the background. Both sides then give the same answer.
    EXPECT_EQ(tooltip.getTipFor(attack), framework.getTipFor(attack));
    EXPECT_EQ(tooltip.getTipFor(impl.getMeter()), framework.getTipFor(impl.getMeter()));

    // It has a tip of its own but no parent, so it lies outside the editor even though help is on.
    juce::Label outsider;
    outsider.setTooltip("not ours");
    EXPECT_TRUE(tooltip.getTipFor(outsider).isEmpty()) << "only components inside the editor";

    help.setToggleState(false, juce::sendNotificationSync);
    EXPECT_FALSE(tooltip.isHelpEnabled());
    EXPECT_TRUE(tooltip.getTipFor(attack).isEmpty());
}

TEST(HelpButton, IdentifiesTheDisplaysForAccessibility)
{
    EditorHarness harness;
    auto& impl = harness.open();
    EXPECT_EQ(impl.getSpectrum().getComponentID(), "spectrum");
    EXPECT_EQ(impl.getSpectrum().getTitle(),
              "Track and sidechain spectrum, engine band gain reduction");
    EXPECT_EQ(impl.getMeter().getComponentID(), "output_meter");
    EXPECT_EQ(impl.getMeter().getTitle(), "Stereo output level");
    EXPECT_EQ(impl.getMeter().getTooltip(), "Final stereo sample peaks after processing, Gain and "
                                            "Mix. This is not true-peak metering.");
}

} // namespace
} // namespace brisoll::vantrel::testing
