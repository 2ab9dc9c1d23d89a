#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

/** The shipped presets on disk. The plug-in carries 160 preset files (see factoryPresetTable); each
    store construction makes every shipped file under the preset root byte-identical to the embedded
    data, removes files that an earlier version shipped and this one does not, and records what it
    shipped in a manifest in the root, so that a later version can do the same. */

/** One shipped preset: the embedded resource and the path below the preset root it is installed as. */
struct ShippedPresetEntry
{
    juce::String resourceName;
    juce::String relativePath;
};

/** What one installation run could not do; all zero (and the manifest written) when it did all. */
struct ShippedPresetInstallReport
{
    int missingResources = 0;
    int writeFailures = 0;
    int deleteFailures = 0;
    bool manifestWritten = false;
};

/** The manifest file in the preset root: one shipped path per LF-terminated line, natural order. */
constexpr const char* kShippedPresetManifestName = ".qorSIG-shipped-presets-v1.txt";

/** Whether the last installation run in this process failed; the preset browser shows a warning
    while it is set. Written on the thread that builds a processor, read on the message thread. */
extern std::atomic<bool> shippedPresetInstallFailed;

/** 0 until the first ensureFactoryPresets of the process claims the full rewrite (sets it to 1). */
extern std::atomic<int> factoryPresetsRewritten;

/** The 160 entries of factoryPresetTable, in table order. */
std::vector<ShippedPresetEntry> makeShippedPresetEntries(); // any thread

/** Makes the shipped files under `root` match the embedded data (writing only those that differ),
    deletes what the old manifest lists and `entries` no longer ship (only after a run without missing
    data or failed writes), rewrites the manifest where it differs (only when nothing failed), and sets
    shippedPresetInstallFailed. */
ShippedPresetInstallReport installShippedPresets (const juce::File& root,
                                                  const std::vector<ShippedPresetEntry>& entries); // any thread

/** Writes an embedded resource to `target` through a temporary file beside it; with `overwrite` false
    an existing target is kept, and one that holds the resource already is never written. True when the
    target holds the resource afterwards (or was kept). */
bool writeEmbeddedResourceToFile (const juce::String& resourceName, const juce::File& target,
                                  bool overwrite); // any thread

/** True when `file` holds exactly `size` bytes equal to `data`. */
bool fileMatchesData (const juce::File& file, const void* data, size_t size); // any thread

/** Replaces `file` with `data` through a temporary file beside it, keeping its permissions; true when
    the file then holds exactly `size` bytes. A failed or short write leaves an existing file untouched. */
bool writeFileViaTemporary (const juce::File& file, const void* data, size_t size); // any thread
