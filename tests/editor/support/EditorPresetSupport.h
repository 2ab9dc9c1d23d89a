#pragma once

// The editor's preset list filled straight from its store, for tests of stepping and loading that
// must not depend on how the browser groups and orders the list.

#include "editor/PluginEditor.h"

namespace vyrtest::editor
{
/** Fills the editor's preset list with every preset the store holds, in the store's order. */
inline void useStoredPresetList (VYRAudioProcessorEditor& e)
{
    e.presetList.clear();
    for (const auto& key : e.presetStore->listPresets())
        e.presetList.push_back ({ key, key.fromLastOccurrenceOf ("/", false, false) });
    e.presetListBuilt = true;
}
} // namespace vyrtest::editor
