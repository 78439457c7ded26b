// The editor's threads as hosts run them: the message thread opens and closes the window and
// runs its timers, the audio thread never stops, and a host thread saves and loads states.
// Run under ThreadSanitizer by scripts/tsan.sh and on a display (xvfb-run in ctest).

#include "tests/common/MessagePump.h"
#include "XErrorTolerance.h"

#include "../processor/AudioThread.h"
#include "editor/EditorImpl.h"
#include "editor/PluginEditor.h"
#include "tests/fuzz/StateCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace brisoll::vantrel::testing
{
namespace
{

constexpr double rate = 44100.0;
// At 44100 Hz a block of 256 samples lasts about 5.8 ms.
constexpr int blockSize = 256;

void load(juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

VantrelEditor::Impl& contentOf(juce::AudioProcessorEditor& editor)
{
    // Casting to a reference throws if the editor is of another type, so a wrong editor cannot go
    // on as a null pointer.
    return dynamic_cast<VantrelEditor&>(editor).content();
}

/** The first control that does not show its parameter's value, or an empty string. */
juce::String firstStaleControl(VantrelEditor::Impl& content, VantrelProcessor& processor)
{
    // Parameters store a normalised value from 0 to 1, while the controls show plain units, so the
    // value is converted before the comparison.
    const auto plainOf = [&](const juce::String& id)
    {
        const auto* parameter = processor.parameterState().getParameter(id);
        return parameter->convertFrom0to1(parameter->getValue());
    };
    for (const auto& [id, control] : content.allControls())
    {
        auto plain = static_cast<double>(plainOf(id));
        // The saved value 4 matches no item of the box, so the entry expected is the one derived
        // from the older pair.
        if (id == "timing_curve")
            plain = Control::shownTimingEntry(plainOf(id), plainOf("curve"), plainOf("bio"));
        if (auto* slider = control->getSlider())
        {
            // The tolerance is absolute up to a magnitude of 1 and relative above it: 0.0001 for a
            // value of 0.5, but 0.8 for a value of 8000.
            if (std::abs(slider->getValue() - plain) > 1e-4 * std::max(1.0, std::abs(plain)))
                return id + " shows " + juce::String(slider->getValue()) + ", not " +
                       juce::String(plain);
        }
        else if (auto* button = control->getButton())
        {
            if (button->getToggleState() != (plain >= 0.5))
                return id + " shows the wrong toggle state";
        }
        else if (auto* box = control->getChoiceBox())
        {
            if (box->getSelectedItemIndex() != juce::roundToInt(plain))
                return id + " shows choice " + juce::String(box->getSelectedItemIndex());
        }
    }
    return {};
}

class Concurrency : public ::testing::Test
{
protected:
    Concurrency()
    {
        tolerateXErrors();
        // The processor is prepared here, before a test starts an audio thread on it.
        harness.prepare(rate, blockSize);
    }

    /** Puts the window on screen as a host does. */
    static void showOnDesktop(juce::AudioProcessorEditor& editor)
    {
        editor.addToDesktop(0);
        editor.setTopLeftPosition(0, 0);
        editor.setVisible(true);
    }

    ProcessorHarness harness;
};

TEST_F(Concurrency, TheEditorOpensAndClosesWhileTheAudioThreadRuns)
{
    struct Way
    {
        const char* name;
        bool throughHost;
        bool onDesktop;
        bool waitForViews;
    };
    // Twelve rounds go through these six ways twice. The ways closed at once destroy the editor
    // without waiting for its views, and the others first wait until the views show audio.
    const Way ways[] = {
        {"createEditorIfNeeded, on the desktop", true, true, true},
        {"createEditor, off the desktop", false, false, true},
        {"createEditorIfNeeded, off the desktop, closed at once", true, false, false},
        {"createEditor, on the desktop", false, true, true},
        {"createEditor, on the desktop, closed at once", false, true, false},
        {"createEditorIfNeeded, off the desktop", true, false, true},
    };

    // Started before the first editor and stopped after the last, so each opening and closing
    // happens while blocks are being processed.
    AudioThread audio(*harness, blockSize, true);
    for (int round = 0; round < 12; ++round)
    {
        const auto& way = ways[round % std::size(ways)];
        SCOPED_TRACE(juce::String(way.name) + ", round " + juce::String(round));
        // The pointer owns the editor either way, but only createEditorIfNeeded records it as the
        // processor's active editor. That is why the check below expects null for createEditor.
        std::unique_ptr<juce::AudioProcessorEditor> editor(
            way.throughHost ? harness->createEditorIfNeeded() : harness->createEditor());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(harness->getActiveEditor(), way.throughHost ? editor.get() : nullptr);
        if (way.onDesktop)
            showOnDesktop(*editor);

        if (way.waitForViews)
        {
            auto& content = contentOf(*editor);
            // The views update on this thread, so it has to run messages while it waits. Ten
            // seconds is the limit, not the usual wait.
            EXPECT_TRUE(pumpUntil(10000.0,
                                  [&] {
                                      return content.getSpectrum().isLive() &&
                                             content.getMeter().level(0) > OutputMeter::floorDb;
                                  }))
                << "the spectrum and the meter show the running audio";
        }
        editor.reset();
        EXPECT_EQ(harness->getActiveEditor(), nullptr);
    }

    // Closed for good: once the block running at the close is over, nothing more is published.
    EXPECT_EQ(harness->currentMeterSession() & 1, 0) << "no meter open";
    DisplayFrame frame;
    // The block under way at the close may still publish a frame. Waiting first and then emptying
    // the queue keeps such a frame out of the check below.
    audio.waitForBlocks(2);
    while (harness->popDisplayFrame(frame))
    {
    }
    // Long enough for about four display frames' worth of samples, so a processor that still
    // published would have filled at least one. Multiplying before dividing keeps the rounding
    // loss below one block.
    audio.waitForBlocks(4 * DisplayFrame::samplesPerFrame / blockSize);
    EXPECT_FALSE(harness->popDisplayFrame(frame)) << "display work goes on without a view";

    audio.stop();
    EXPECT_TRUE(audio.outputFinite());
}

TEST_F(Concurrency, StatesSavedAndLoadedOnAnotherThreadWhileTheEditorIsOpen)
{
    // Current, with learned hits, of an older version, and the defaults.
    const char* const names[] = {"tweaked.state", "hits-44100.state", "older-shape-2.state",
                                 "default.state"};
    struct Expected
    {
        juce::MemoryBlock state;
        /** What a save gives right after the load, and once the audio thread has taken the
            loaded hits: either may be seen. */
        juce::MemoryBlock beforeHandOver, afterHandOver;
    };
    std::vector<Expected> states;
    for (const auto* name : names)
    {
        Expected entry;
        ASSERT_TRUE(juce::File(VANTREL_STATE_CORPUS).getChildFile(name).loadFileAsData(entry.state))
            << name;
        // A second processor, with no other thread on it, gives the reference saves. It is
        // prepared with the same rate and block size because the saves are compared byte for byte.
        ProcessorHarness idle;
        idle.prepare(rate, blockSize);
        load(*idle, entry.state);
        entry.beforeHandOver = savedState(*idle);
        // Running one block lets the processor take over the loaded hits, so the next save is the
        // second acceptable result.
        idle.run(noise(2, blockSize, 0.0f), nullptr, blockSize);
        entry.afterHandOver = savedState(*idle);
        states.push_back(std::move(entry));
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor(harness->createEditorIfNeeded());
    showOnDesktop(*editor);
    auto& content = contentOf(*editor);

    AudioThread audio(*harness, blockSize, false);
    std::atomic<bool> done{false};
    // The host thread only counts differences, and the test judges the total after the join.
    std::atomic<int> mismatches{0};
    // Four states give 160 rounds, 40 for each state.
    const int rounds = 40 * static_cast<int>(states.size());
    std::thread host(
        [&]
        {
            for (int round = 0; round < rounds; ++round)
            {
                const auto& expected = states[static_cast<size_t>(round) % states.size()];
                load(*harness, expected.state);
                // Odd rounds let a block pass between load and save, and even rounds save at once,
                // so both sides of the hand-over are exercised. With four states the odd rounds
                // are the second and fourth ones, a pairing that an odd number of states would
                // change.
                if (round % 2 == 1)
                    audio.waitForBlocks(1);
                const auto saved = savedState(*harness);
                if (saved != expected.beforeHandOver && saved != expected.afterHandOver)
                    mismatches.fetch_add(1);
            }
            done.store(true);
        });
    // Messages keep running here while the other thread loads, so the open editor handles its
    // updates in between. The time limit ends only the pumping: the join still waits for the
    // thread, which uses locals of this test.
    pumpUntil(120000.0, [&] { return done.load(); });
    host.join();

    EXPECT_EQ(mismatches.load(), 0) << "a save holds exactly the state last loaded";

    // The editor follows a load from another thread once its messages have run.
    std::thread([&] { load(*harness, states[0].state); }).join();
    EXPECT_TRUE(pumpUntil(5000.0, [&] { return firstStaleControl(content, *harness).isEmpty(); }))
        << firstStaleControl(content, *harness);

    audio.stop();
    EXPECT_TRUE(audio.outputFinite());

    // With the audio stopped and the other threads joined, nothing can change the state between
    // the save and the reload, so the bytes must agree exactly.
    const auto saved = savedState(*harness);
    load(*harness, saved);
    EXPECT_EQ(savedState(*harness), saved) << "the final state reloads as it was";
    EXPECT_TRUE(saved == states[0].beforeHandOver || saved == states[0].afterHandOver);
}

} // namespace
} // namespace brisoll::vantrel::testing
