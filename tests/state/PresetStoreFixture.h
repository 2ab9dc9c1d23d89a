#pragma once

#include "processor/VYRAudioProcessor.h"
#include "state/PresetStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

/** A processor (whose own store lives under the test HOME) and a second store on the same parameters
    whose application-data folder is a fresh folder, so each test sees its own preset root. */
class PresetStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Inside the test process's own home, so parallel test processes never share a folder.
        appData = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                      .getNonexistentChildFile ("appdata-", "", false);
        ASSERT_TRUE (appData.createDirectory().wasOk());
        store = std::make_unique<PresetStore> (processor.getParameterTree(), "VYR", appData);
        root = store->getRootFolder();
        ASSERT_TRUE (root.isDirectory());
    }

    void TearDown() override
    {
        store.reset();
        // Tests may leave read-only files and folders behind.
        for (const auto& f : appData.findChildFiles (juce::File::findFilesAndDirectories, true))
            f.setReadOnly (false);
        appData.deleteRecursively();
    }

    static bool runningAsRoot() { return geteuid() == 0; }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    float real (const juce::String& id) { return processor.getParameterTree().getRawParameterValue (id)->load(); }

    void setReal (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    static void writeText (const juce::File& file, const juce::String& text)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr)) << file.getFullPathName();
    }

    VYRAudioProcessor processor;
    juce::File appData;
    juce::File root;
    std::unique_ptr<PresetStore> store;
};
