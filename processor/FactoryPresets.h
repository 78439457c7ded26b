#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <utility>
#include <vector>

namespace brisoll::vantrel
{

/** A named starting point for one of the jobs the plug-in is for. */
struct FactoryPreset
{
    /** Shown by hosts and the renderer. */
    const char* name;
    /** A short id for files and URIs: lower case, digits and hyphens. */
    const char* slug;
    /** One line on what it is for. */
    const char* description;
    /** Parameters that differ from their defaults, by id, in plain units (a choice by index). */
    std::vector<std::pair<const char*, float>> changes;
};

/** The factory presets, in the order hosts list them. */
const std::vector<FactoryPreset>& factoryPresets();

/** The preset of a name or slug (any case, spaces ignored), or nullptr. */
const FactoryPreset* findFactoryPreset(const juce::String& nameOrSlug);

/** The complete state a fresh instance saves with the preset's parameters: what a host stores,
    so that every format loads a preset as it loads a project. */
juce::MemoryBlock factoryPresetState(const FactoryPreset& preset);

} // namespace brisoll::vantrel
