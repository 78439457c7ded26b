#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisoll::vantrel::lv2
{

/** The symbol of the port group that the framework's LV2 description gives an input bus. */
juce::String inputGroupSymbol(int busIndex);

/** Corrects what the framework's generated LV2 plug-in description (dsp.ttl) tells hosts:
    - a choice's scale points carry the plain values the parameter is set with (the framework
      writes normalised ones beside plain ranges, so a host picking "10 ms" would set 2 ms);
    - every channel of an input bus after the main one is a sidechain a host may leave
      unconnected (lv2:isSideChain, lv2:connectionOptional), so hosts route a key there;
    - the maintainer's address is a mailto: URI, not a path inside the bundle;
    - a float parameter's unit is declared, so that hosts show it beside the value;
    - a float parameter's range, default and scale points are float literals;
    - a choice is an atom:Int, a choice of two an atom:Bool, with whole-number bounds, default
      and scale points and the properties lv2:integer and lv2:enumeration (and lv2:toggled),
      so that hosts step its automation instead of ramping it;
    - the plug-in has its classes (dynamics, equaliser) and the licence (`licenceUri`).
    Text already correct stays as it is. Fails, leaving `turtle` untouched, when the text does
    not have the shape these corrections rest on. */
juce::Result correctDspTurtle(juce::String& turtle, juce::AudioProcessor& processor);

/** The URI of the terms the plug-in is licensed under, which the description gives hosts. */
juce::String licenceUri(const juce::String& pluginUri);

/** The URI of a factory preset in the bundle. */
juce::String presetUri(const juce::String& pluginUri, const char* slug);

/** Lists the factory presets in the framework's generated manifest.ttl (their states live in
    presets.ttl), in place of the one unnamed preset the framework makes of the one program.
    Fails, leaving `turtle` untouched, when the text does not have the shape expected. */
juce::Result correctManifestTurtle(juce::String& turtle, const juce::String& pluginUri);

/** presets.ttl: each factory preset's label, comment and complete state. */
juce::String presetsTurtle(const juce::String& pluginUri);

} // namespace brisoll::vantrel::lv2
