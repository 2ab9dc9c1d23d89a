#include "editor/PluginEditor.h"

// The preset list and the preset browser callout.

void VYRAudioProcessorEditor::togglePresetBrowser() {}

bool VYRAudioProcessorEditor::isPresetBrowserClickGuarded() const
{
    return false;
}

void VYRAudioProcessorEditor::armPresetBrowserClickGuard() {}

void VYRAudioProcessorEditor::showPresetBrowser() {}

void VYRAudioProcessorEditor::closePresetBrowser()
{
    presetBrowserCallout = nullptr;
}

void VYRAudioProcessorEditor::updateMenuHoverLock() {}

void VYRAudioProcessorEditor::clearButtonHoverStates() {}

void VYRAudioProcessorEditor::rebuildPresetList()
{
    presetListBuilt = true;
}

PresetGroups VYRAudioProcessorEditor::collectPresetGroups() const
{
    return {};
}
