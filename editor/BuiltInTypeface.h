#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace brisoll::vantrel
{

/** While one lives, every sans-serif font drawn or measured, plain or bold, takes the typeface
    built into the plug-in (DejaVu Sans) whatever fonts the system has, so that the editor, its
    snapshots and its tests look and measure the same on every machine. The framework finds a
    font's typeface through its default look-and-feel: the first of these installs one that
    answers with the built-in faces, the last puts the previous default back. */
class BuiltInTypeface
{
public:
    BuiltInTypeface();

    /** The built-in face of a sans-serif font's weight (bold or plain). */
    static juce::Typeface::Ptr faceFor(const juce::Font& font);

private:
    class Default;
    std::shared_ptr<Default> installed;
};

} // namespace brisoll::vantrel
