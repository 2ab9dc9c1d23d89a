#include "state/ShippedPresets.h"

#include "state/EmbeddedResources.h"
#include "state/EmbeddedResourcesPresetTable.h"
#include "state/PresetPaths.h"

#include "platform/ReplacementFile.h"

#include <cstring>

std::atomic<bool> shippedPresetInstallFailed{ false };
std::atomic<int> factoryPresetsRewritten{ 0 };

namespace
{
struct ResourceBytes
{
    const char* data = nullptr;
    int size = 0;
};

ResourceBytes lookUpResource (const juce::String& resourceName)
{
    ResourceBytes bytes;
    if (resourceName.isNotEmpty())
        bytes.data = EmbeddedResources::getNamedResource (resourceName.toRawUTF8(), bytes.size);
    return bytes.data != nullptr && bytes.size > 0 ? bytes : ResourceBytes{};
}

/** The resource by its name or, failing that, by the source file name it was made from. */
ResourceBytes lookUpShippedResource (const juce::String& name)
{
    auto bytes = lookUpResource (name);
    for (int i = 0; bytes.data == nullptr && i < EmbeddedResources::resourceCount; ++i)
        if (name.equalsIgnoreCase (EmbeddedResources::fileNames[i]))
            bytes = lookUpResource (EmbeddedResources::namedResourceList[i]);
    return bytes;
}

bool isWritableFolderOrCreate (const juce::File& folder)
{
    return createFolderIfMissing (folder) && folder.hasWriteAccess();
}

/** Replaces `target` with `data` through a temporary file beside it, which takes the target's place
    only once it holds every byte. The plug-in reads these files back, and they lie in the user's own
    folders: see ReplacementFile::Keeper::program. */
bool replaceWithBytes (const juce::File& target, const void* data, size_t size)
{
    platform::ReplacementFile file (target, platform::ReplacementFile::Delivery::replaceFile, -1,
                                    platform::ReplacementFile::Keeper::program);
    const auto out = file.createOutputStream();
    return out != nullptr && out->write (data, size) && file.commit();
}

juce::StringArray readManifestLines (const juce::File& manifest)
{
    if (!manifest.existsAsFile())
        return {};
    const auto text = manifest.loadFileAsString().replace ("\r\n", "\n").replaceCharacter ('\r', '\n');
    return juce::StringArray::fromLines (text);
}
} // namespace

std::vector<ShippedPresetEntry> makeShippedPresetEntries()
{
    std::vector<ShippedPresetEntry> entries;
    entries.reserve (static_cast<size_t> (EmbeddedResources::factoryPresetCount));
    for (const auto& row : EmbeddedResources::factoryPresetTable)
        entries.push_back ({ row.resourceName, row.relativePath });
    return entries;
}

bool fileMatchesData (const juce::File& file, const void* data, size_t size)
{
    if (file == juce::File() || !file.existsAsFile() || data == nullptr || size == 0 ||
        file.getSize() != static_cast<juce::int64> (size))
        return false;

    juce::MemoryBlock contents;
    if (!file.loadFileAsData (contents) || contents.getSize() != size)
        return false;
    return std::memcmp (contents.getData(), data, size) == 0;
}

bool writeFileViaTemporary (const juce::File& file, const void* data, size_t size)
{
    if (data == nullptr || size == 0 || file == juce::File())
        return false;
    if (!isWritableFolderOrCreate (file.getParentDirectory()))
        return false;
    return replaceWithBytes (file, data, size);
}

bool writeEmbeddedResourceToFile (const juce::String& resourceName, const juce::File& target, bool overwrite)
{
    if (!overwrite && target.existsAsFile())
        return true;

    const auto bytes = lookUpResource (resourceName);
    if (bytes.data == nullptr || target == juce::File())
        return false;
    const auto size = static_cast<size_t> (bytes.size);
    if (fileMatchesData (target, bytes.data, size))
        return true; // a file left as it is cannot be cut short

    const auto parent = target.getParentDirectory();
    if (!createFolderIfMissing (parent))
        return false;
    const auto& toCheck = target.existsAsFile() ? target : parent;
    if (!toCheck.hasWriteAccess())
        return false;

    return replaceWithBytes (target, bytes.data, size);
}

ShippedPresetInstallReport installShippedPresets (const juce::File& root,
                                                  const std::vector<ShippedPresetEntry>& entries)
{
    ShippedPresetInstallReport report;
    const auto finish = [&report]
    {
        shippedPresetInstallFailed.store (report.missingResources > 0 || report.writeFailures > 0 ||
                                          report.deleteFailures > 0 || !report.manifestWritten);
        return report;
    };

    if (root == juce::File() || root.getParentDirectory() == root || !isWritableFolderOrCreate (root))
    {
        report.writeFailures = 1;
        return finish();
    }

    const auto manifest = root.getChildFile (kShippedPresetManifestName);
    const auto oldManifestLines = readManifestLines (manifest);

    juce::StringArray shippedNow;
    for (const auto& entry : entries)
    {
        const auto path = normaliseRelativePresetPath (entry.relativePath);
        if (!isValidShippedPath (path))
        {
            ++report.writeFailures;
            continue;
        }
        shippedNow.addIfNotAlreadyThere (path);

        const auto bytes = lookUpShippedResource (entry.resourceName);
        if (bytes.data == nullptr)
        {
            ++report.missingResources;
            continue;
        }

        const auto target = childFileInside (root, path);
        if (target == juce::File())
        {
            ++report.writeFailures;
            continue;
        }

        const auto size = static_cast<size_t> (bytes.size);
        if (fileMatchesData (target, bytes.data, size))
            continue;
        if (!writeFileViaTemporary (target, bytes.data, size) || !fileMatchesData (target, bytes.data, size))
            ++report.writeFailures;
    }

    // A partial installation keeps the old manifest, so nothing an earlier complete one shipped is lost.
    if (report.missingResources > 0 || report.writeFailures > 0)
        return finish();

    for (const auto& line : oldManifestLines)
    {
        const auto path = normaliseRelativePresetPath (line);
        // A retired path that differs from a shipped one only in letter case may be the same file.
        if (!isValidShippedPath (path) || shippedNow.contains (path, true))
            continue;
        const auto file = childFileInside (root, path);
        // Another instance removing the same file at the same moment is no failure.
        if (file != juce::File() && file.existsAsFile() && !file.deleteFile() && file.exists())
            ++report.deleteFailures;
    }

    if (report.deleteFailures == 0)
    {
        auto sorted = shippedNow;
        sorted.sortNatural();
        const auto text = sorted.joinIntoString ("\n") + "\n";
        report.manifestWritten = fileMatchesData (manifest, text.toRawUTF8(), text.getNumBytesAsUTF8()) ||
                                 writeFileViaTemporary (manifest, text.toRawUTF8(), text.getNumBytesAsUTF8());
        if (!report.manifestWritten)
            ++report.writeFailures;
    }
    return finish();
}
