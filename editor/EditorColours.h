#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's shared palette (ARGB). */
namespace brisoll::vantrel::editorColours
{

/** Window and idle choice boxes. */
inline const juce::Colour background{0xFF0C181Bu};
/** Buttons, open choice boxes, popup menus, tooltips. */
inline const juce::Colour surface{0xFF14272Bu};
/** Text entry background. */
inline const juce::Colour field{0xFF081113u};
/** Outlines, dividers, knob tracks. */
inline const juce::Colour border{0xFF2B3E42u};
/** Main text. */
inline const juce::Colour text{0xFFF1EDE4u};
/** Labels and secondary text. */
inline const juce::Colour muted{0xFF9EAFB0u};
/** Values, highlights, section headers. */
inline const juce::Colour accent{0xFF64D8FFu};
/** The off indicator, the key spectrum and the window outline. */
inline const juce::Colour key{0xFF567174u};
/** The sidechain status text. */
inline const juce::Colour warning{0xFFD8AA63u};

} // namespace brisoll::vantrel::editorColours
