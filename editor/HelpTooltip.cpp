#include "editor/HelpTooltip.h"

namespace brisoll::vantrel
{

HelpTooltip::Card::Card()
{
    setComponentID("tooltip_card");
    setAlwaysOnTop(true);
    setOpaque(false);
    setAlpha(0.0f);
    setInterceptsMouseClicks(false, false);
}

HelpTooltip::HelpTooltip(juce::Component& parent)
    : juce::TooltipWindow(&parent, delayMs)
{
    setComponentID("tooltip");
    parent.addChildComponent(card);
}

juce::String HelpTooltip::getTipFor(juce::Component& c)
{
    const auto* parent = getParentComponent();
    if (!helpEnabled || parent == nullptr || !parent->isParentOf(&c))
        return {};
    return juce::TooltipWindow::getTipFor(c);
}

} // namespace brisoll::vantrel
