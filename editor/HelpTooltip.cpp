/*
 * Shows tips through a fading picture instead of the tooltip window itself. When the window
 * appears, moves, resizes or gets another text, refreshCard() takes a snapshot and compares it
 * with the card's image. A different picture waits as pending until the card's timer has faded the
 * old one out, then tick() swaps it in and fades it up.
 */
#include "editor/HelpTooltip.h"

#include "editor/MillisecondClock.h"

#include <cmath>
#include <cstring>

namespace brisoll::vantrel
{

namespace
{

// Eases both ends of the fade: a quarter of the time gives 0.0625 * 2.5 = 0.156, half gives 0.5.
float smoothStep(double p)
{
    return static_cast<float>(p * p * (3.0 - 2.0 * p));
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (!a.isValid() || !b.isValid() || a.getWidth() != b.getWidth() ||
        a.getHeight() != b.getHeight() || a.getFormat() != b.getFormat())
        return false;
    const juce::Image::BitmapData left(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData right(b, juce::Image::BitmapData::readOnly);
    // Compares only the pixel bytes of each row, because rows may end in padding with arbitrary
    // content.
    const auto rowBytes = static_cast<size_t>(left.width * left.pixelStride);
    for (int y = 0; y < left.height; ++y)
        if (std::memcmp(left.getLinePointer(y), right.getLinePointer(y), rowBytes) != 0)
            return false;
    return true;
}

} // namespace

HelpTooltip::Card::Card()
{
    setComponentID("tooltip_card");
    setAlwaysOnTop(true);
    setOpaque(false);
    setAlpha(0.0f);
    setInterceptsMouseClicks(false, false);
}

float HelpTooltip::Card::opacityAt(double now) const
{
    if (from == to || !(duration > 0.0))
        return to;
    if (!std::isfinite(now) || !(now > start))
        return from;
    const auto p = juce::jlimit(0.0, 1.0, (now - start) / duration);
    return from + (to - from) * smoothStep(p);
}

void HelpTooltip::Card::setOpacity(float opacity)
{
    // Rounds to 255 steps, so the end of a fade-out is exactly 0, which the alpha tests elsewhere
    // rely on.
    setAlpha(static_cast<float>(juce::jlimit(0, 255, juce::roundToInt(opacity * 255.0f))) / 255.0f);
}

void HelpTooltip::Card::aim(float target)
{
    const auto t = std::isnan(target) ? 0.0f : juce::jlimit(0.0f, 1.0f, target);
    // Repeating the current target leaves a running fade undisturbed instead of restarting its 200
    // ms.
    if (t == to)
        return;
    const auto now = ui::nowMs();
    // Starting from the opacity reached now lets a fade turn round midway without a jump.
    const auto v = juce::jlimit(0.0f, 1.0f, opacityAt(now));
    from = v;
    to = t;
    start = now;
    duration = fadeMs;
    setOpacity(v);
    startTimer(frameMs);
}

void HelpTooltip::Card::tick()
{
    const auto now = ui::nowMs();
    const auto v = juce::jlimit(0.0f, 1.0f, opacityAt(now));
    setOpacity(v);
    if (from != to && now < start + duration)
        return;

    if (!pendingImage.isValid())
    {
        // After a fade-in the card stays visible; only the timer stops.
        if (getAlpha() == 0.0f)
            setVisible(false);
        stopTimer();
        return;
    }
    swapInPending();
}

void HelpTooltip::Card::swapInPending()
{
    image = pendingImage;
    pendingImage = {};
    setBounds(pendingBounds);
    // Clearing the target matters: if it were still 1 from an earlier fade, aim(1.0f) below would
    // return without doing anything.
    from = to = 0.0f;
    start = duration = 0.0;
    setAlpha(0.0f);
    setVisible(true);
    repaint();
    aim(1.0f);
}

void HelpTooltip::Card::dropPending()
{
    pendingImage = {};
}

void HelpTooltip::Card::paint(juce::Graphics& g)
{
    if (!image.isValid())
        return;
    // The snapshot may have more pixels than the card: 400 pixels on a width of 200 are drawn at
    // 0.5.
    const auto sx = image.getWidth() > 0 ? static_cast<float>(getWidth()) / image.getWidth() : 1.0f;
    const auto sy =
        image.getHeight() > 0 ? static_cast<float>(getHeight()) / image.getHeight() : 1.0f;
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImageTransformed(image, juce::AffineTransform::scale(sx, sy));
}

HelpTooltip::HelpTooltip(juce::Component& parent)
    : juce::TooltipWindow(&parent, delayMs)
{
    setComponentID("tooltip");
    setAlwaysOnTop(true);
    setOpaque(false);
    // The card shows what this window draws; the window itself is never seen.
    setAlpha(0.0f);
    parent.addChildComponent(card);
}

HelpTooltip::~HelpTooltip()
{
    // Drops a queued refresh so that it cannot run on a destroyed object.
    cancelPendingUpdate();
}

juce::String HelpTooltip::getTipFor(juce::Component& c)
{
    const auto* parent = getParentComponent();
    juce::String tip;
    if (helpEnabled && parent != nullptr && parent->isParentOf(&c))
        tip = juce::TooltipWindow::getTipFor(c);
    if (tip != currentTip)
    {
        currentTip = tip;
        // The framework asks for the tip before it lays out the new text, so the snapshot has to
        // wait for the message loop.
        if (isVisible())
            triggerAsyncUpdate();
    }
    return tip;
}

void HelpTooltip::visibilityChanged()
{
    cancelPendingUpdate();
    if (isVisible())
        refreshCard();
    else
    {
        card.dropPending();
        card.aim(0.0f);
    }
}

void HelpTooltip::resized()
{
    if (isVisible())
        triggerAsyncUpdate();
}

void HelpTooltip::moved()
{
    if (isVisible())
        triggerAsyncUpdate();
}

void HelpTooltip::refreshCard()
{
    // A queued refresh may arrive when there is nothing to photograph.
    if (!isVisible() || getWidth() < 1 || getHeight() < 1)
        return;

    const auto platformScale = getPeer() != nullptr ? getPeer()->getPlatformScaleFactor() : 1.0;
    // Takes the snapshot at the screen's real pixel density, held between 1 and 4.
    const auto scale =
        juce::jlimit(1.0f, 4.0f,
                     static_cast<float>(platformScale) *
                         juce::Component::getApproximateScaleFactorForComponent(this));
    // The snapshot ignores the component's own alpha, so the transparent window still gives a full
    // picture.
    const auto snapshot = createComponentSnapshot(getLocalBounds(), false, scale);

    if (snapshot.isValid())
    {
        if (samePixels(card.image, snapshot) && card.getBounds() == getBounds())
        {
            card.dropPending();
            card.setVisible(true);
            card.aim(1.0f);
        }
        else
        {
            card.pendingImage = snapshot;
            card.pendingBounds = getBounds();
            // An unseen card has nothing to fade out, so the new picture goes in at once;
            // otherwise tick() swaps it when the fade ends.
            if (!card.isVisible() || card.getAlpha() == 0.0f)
                card.swapInPending();
            else
                card.aim(0.0f);
        }
    }
    card.toBehind(this);
}

} // namespace brisoll::vantrel
