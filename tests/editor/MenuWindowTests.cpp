// Runs on a display (under xvfb-run in ctest), which has no compositor: the choice box opens a
// real menu window, and the framework decides by itself whether that window is opaque.

#include "EditorHarness.h"
#include "XErrorTolerance.h"
#include "tests/common/MessagePump.h"

#include "editor/EditorColours.h"

#include <gtest/gtest.h>

namespace brisoll::vantrel::testing
{
namespace
{

TEST(MenuWindow, ChoiceBoxMenuCornersShowTheBackgroundNotWhite)
{
    tolerateXErrors();
    EditorHarness harness;
    harness.open();
    harness.editor->addToDesktop(0);
    harness.editor->setTopLeftPosition(0, 0);
    harness.editor->setVisible(true);
    pumpFor(200.0);
    if (harness.editor->getPeer() == nullptr)
        GTEST_SKIP() << "no display";

    auto& desktop = juce::Desktop::getInstance();
    const auto menuWindow = [&]() -> juce::Component*
    {
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent(i); c->getName() == "menu" && c->isShowing())
                return c;
        return nullptr;
    };
    harness.control("detect").getChoiceBox()->showPopup();
    // Pictured at once: on a display without a window manager the menu may soon lose focus and
    // close.
    ASSERT_TRUE(pumpUntil(2000.0, [&] { return menuWindow() != nullptr; })) << "the menu opens";
    auto* menu = menuWindow();
    ASSERT_TRUE(menu->isOpaque()) << "a display without a compositor gets an opaque menu window";

    const auto image = menu->createComponentSnapshot(menu->getLocalBounds(), true, 1.0f);
    const auto w = image.getWidth();
    const auto h = image.getHeight();
    ASSERT_GT(w, 20);
    ASSERT_GT(h, 20);
    for (const auto& corner : {juce::Point<int>(0, 0), juce::Point<int>(w - 1, 0),
                               juce::Point<int>(0, h - 1), juce::Point<int>(w - 1, h - 1)})
        EXPECT_EQ(image.getPixelAt(corner.x, corner.y).toString(),
                  editorColours::background.toString())
            << corner.toString() << " (ffffffff is the framework's white)";

    juce::PopupMenu::dismissAllActiveMenus();
    pumpUntil(2000.0, [&] { return menuWindow() == nullptr; });
}

} // namespace
} // namespace brisoll::vantrel::testing
