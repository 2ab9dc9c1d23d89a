#include "state/PresetStore.h"

#include "platform/AppDataFolder.h"
#include "platform/PathStatus.h"
#include "state/EmbeddedResources.h"
#include "state/EmbeddedResourcesPresetTable.h"
#include "state/ParameterTable.h"
#include "state/PresetFile.h"
#include "state/PresetPaths.h"
#include "state/ShippedPresets.h"

namespace
{
constexpr int kMaxPresetNameChars = 64;
const juce::String kPresetExtension{ ".qor" };

juce::String withoutPresetExtension (const juce::String& text)
{
    return text.endsWithIgnoreCase (kPresetExtension) ? text.dropLastCharacters (kPresetExtension.length()) : text;
}

/** The extension as `text` spells it (".QOR", say), or "" when it has none. */
juce::String typedPresetExtension (const juce::String& text)
{
    return text.endsWithIgnoreCase (kPresetExtension) ? text.getLastCharacters (kPresetExtension.length()) : "";
}

bool hasPresetExtension (const juce::File& file)
{
    return file.getFileName().endsWithIgnoreCase (kPresetExtension);
}

/** False for a file that the browser could not load by its key: a link that leads to nothing, or a path
    in another encoding than UTF-8, which the framework's text cannot hold (its key would be cut short or
    name another file). */
bool isLoadableByItsName (const juce::File& file)
{
    return platform::isUtf8 (file.getFullPathName().toRawUTF8()) && file.existsAsFile();
}

/** The preset file `path` (without extension) names below `folder`. Windows ignores letter case in
    file names, so there a key listed as "User/X.QOR" opens X.QOR through "User/X.qor"; where names
    are case-sensitive the file spelled as typed stands in for it when it exists. */
juce::File presetFileInside (const juce::File& folder, const juce::String& path, const juce::String& typedExtension)
{
    if (typedExtension.isNotEmpty() && typedExtension != kPresetExtension)
        if (const auto asTyped = childFileInside (folder, path + typedExtension); asTyped.existsAsFile())
            return asTyped;
    return childFileInside (folder, path + kPresetExtension);
}

juce::String withoutLeadingSlashes (juce::String text)
{
    while (text.startsWithChar ('/'))
        text = text.substring (1);
    return text;
}

/** Trims, then removes trailing dots and spaces (which Windows drops from file names), then trims. */
juce::String trimNameEnd (juce::String name)
{
    name = name.trim();
    while (name.endsWithChar ('.') || name.endsWithChar (' '))
        name = name.dropLastCharacters (1);
    return name.trim();
}

/** Control characters and the characters Windows refuses in file names. */
bool isForbiddenFileNameChar (juce::juce_wchar c)
{
    if (c < 32)
        return true;
    for (const char forbidden : { '"', '*', '/', ':', '<', '>', '?', '\\', '|' })
        if (c == static_cast<juce::juce_wchar> (forbidden))
            return true;
    return false;
}

bool isUnusableName (const juce::String& name)
{
    return name.isEmpty() || name == "." || name == "..";
}

/** Device names Windows reserves in every folder, also with an extension ("con.txt"). */
bool isReservedDeviceName (const juce::String& name)
{
    const auto base = name.toUpperCase().upToFirstOccurrenceOf (".", false, false);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    const auto last = base.getLastCharacter();
    return base.length() == 4 && (base.startsWith ("COM") || base.startsWith ("LPT")) && last >= '1' && last <= '9';
}
} // namespace

PresetStore::PresetStore (juce::AudioProcessorValueTreeState& stateToUse, juce::String productNameToUse) :
    PresetStore (stateToUse, std::move (productNameToUse), platform::getUserAppDataFolder())
{
}

PresetStore::PresetStore (juce::AudioProcessorValueTreeState& stateToUse, juce::String productNameToUse,
                          const juce::File& appDataFolder) :
    state (stateToUse),
    productName (std::move (productNameToUse))
{
    const auto appData = platform::usableAppDataFolder (appDataFolder.getFullPathName());
    rootFolder = childFileInside (childFileInside (childFileInside (appData, "qorSIG"), productName), "Presets");

    if (rootFolder != juce::File())
    {
        createFolderIfMissing (rootFolder);
        createFolderIfMissing (rootFolder.getChildFile ("Factory"));
        createFolderIfMissing (rootFolder.getChildFile ("User"));
    }

    // Without a root both installers write nothing; the second one records the failure.
    ensureFactoryPresets();
    installShippedPresets (rootFolder, makeShippedPresetEntries());
}

juce::File PresetStore::resolvePresetFile (const juce::String& keyOrName) const
{
    auto s = keyOrName.trim().replaceCharacter ('\\', '/');
    if (s.isEmpty())
        return {};
    const auto extension = typedPresetExtension (s);
    s = withoutLeadingSlashes (withoutPresetExtension (s).trim());
    if (s.isEmpty() || s.contains ("..") || s.containsChar (':'))
        return {};

    if (!s.containsChar ('/'))
    {
        for (const auto* folder : { "User", "Factory" })
        {
            const auto file = presetFileInside (childFileInside (rootFolder, folder), s, extension);
            if (file.existsAsFile())
                return file;
        }
        return {};
    }
    return presetFileInside (rootFolder, s, extension);
}

juce::File PresetStore::resolvePresetKey (const juce::String& key) const
{
    auto k = key.trim();
    if (k.isEmpty())
        return {};
    const auto extension = typedPresetExtension (k);
    k = withoutLeadingSlashes (withoutPresetExtension (k).replaceCharacter ('\\', '/'));
    if (k.contains ("..") || k.containsChar (':') || !k.containsChar ('/'))
        return {};
    return presetFileInside (rootFolder, k, extension);
}

juce::StringArray PresetStore::listPresets() const
{
    juce::StringArray keys;
    if (rootFolder == juce::File() || !rootFolder.isDirectory())
        return keys;

    // Every file whose name ends in ".qor" in any letter case, as the "*.qor" wildcard finds them on
    // Windows.
    for (const auto& file :
         rootFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::noCycles))
    {
        if (!hasPresetExtension (file) || !isLoadableByItsName (file))
            continue;
        const auto relative = file.getRelativePathFrom (rootFolder).replaceCharacter ('\\', '/');
        const auto extensionAt = relative.lastIndexOf (kPresetExtension);
        const auto key = extensionAt >= 0 ? relative.substring (0, extensionAt) : relative;
        if (key.isNotEmpty() && key.containsChar ('/') && !keys.contains (key))
            keys.add (key);
    }
    keys.sort (true);
    return keys;
}

juce::String PresetStore::sanitisePresetName (const juce::String& typedName)
{
    auto s = typedName.trim();
    if (s.endsWithIgnoreCase (kPresetExtension))
        s = withoutPresetExtension (s).trim();
    if (s.isEmpty())
        return {};

    // Forbidden characters become spaces; white-space runs become one space.
    juce::String cleaned;
    bool inWhiteSpace = false;
    for (auto p = s.getCharPointer(); !p.isEmpty(); ++p)
    {
        auto c = *p;
        if (isForbiddenFileNameChar (c))
            c = ' ';
        const bool space = juce::CharacterFunctions::isWhitespace (c);
        if (space && inWhiteSpace)
            continue;
        cleaned += space ? static_cast<juce::juce_wchar> (' ') : c;
        inWhiteSpace = space;
    }

    auto name = trimNameEnd (cleaned);
    if (isUnusableName (name))
        return {};
    if (name.length() > kMaxPresetNameChars)
        name = trimNameEnd (name.substring (0, kMaxPresetNameChars));
    if (isUnusableName (name) || isReservedDeviceName (name))
        return {};
    return name;
}

juce::File PresetStore::getUserPresetFile (const juce::String& typedName) const
{
    const auto clean = sanitisePresetName (typedName);
    if (clean.isEmpty())
        return {};
    return childFileInside (childFileInside (rootFolder, "User"), clean + kPresetExtension);
}

PresetStoreResult PresetStore::saveUserPreset (const juce::String& typedName, juce::String& savedKey,
                                               juce::String& savedPath)
{
    savedKey.clear();
    savedPath.clear();

    const auto clean = sanitisePresetName (typedName);
    if (clean.isEmpty())
        return { 1, "Preset name cannot be empty." };

    // Without an application-data folder there is nowhere to save; the name itself is fine.
    if (rootFolder == juce::File())
        return { 2, "Failed to create preset parent directory." };

    const auto key = "User/" + clean;
    const auto target = resolvePresetKey (key);
    if (target == juce::File())
        return { 1, "Invalid user preset path." };

    const auto written = writePresetFile (target);
    if (written.code != 0)
        return written;

    if (target.existsAsFile() && target.getSize() > 0)
    {
        savedKey = key;
        savedPath = target.getFullPathName();
        return {};
    }
    return { 6, "We couldn't save your preset. Please try again." };
}

bool PresetStore::deleteUserPreset (const juce::String& key)
{
    if (!key.startsWithIgnoreCase ("User/"))
        return false;

    // "user/x" names the same preset as "User/x", also where file names are case-sensitive.
    const auto file = resolvePresetKey ("User/" + key.substring (5));
    const auto userFolder = childFileInside (rootFolder, "User");
    if (file == juce::File() || userFolder == juce::File() || !file.isAChildOf (userFolder) || !file.existsAsFile())
        return false;
    return file.deleteFile();
}

PresetStoreResult PresetStore::prepareTargetFile (const juce::File& target) const
{
    const auto parent = target.getParentDirectory();
    if (target == juce::File() || !createFolderIfMissing (parent))
        return { 2, "Failed to create preset parent directory." };

    const auto& toCheck = target.existsAsFile() ? target : parent;
    if (!toCheck.hasWriteAccess())
        return { 3, "Write access denied for preset target." };
    return {};
}

PresetStoreResult PresetStore::writePresetFile (const juce::File& target)
{
    const auto prepared = prepareTargetFile (target);
    if (prepared.code != 0)
        return prepared;
    return PresetFile::write (state, target);
}

bool PresetStore::loadPresetFile (const juce::File& file)
{
    // Everything is checked and converted before the first parameter changes.
    PresetFile::ParameterValues values;
    if (!PresetFile::read (file, state, values))
        return false;

    const bool mixLocked = mixLevelLocked.load();
    for (const auto& [parameter, normalised] : values)
    {
        const auto& id = parameter->getParameterID();
        if (mixLocked && (id == parameterId (rawDelayMix) || id == parameterId (rawOutputGain)))
            continue;
        parameter->setValueNotifyingHost (normalised);
    }

    loadGeneration.fetch_add (1);
    return true;
}

bool PresetStore::ensureFactoryPresets()
{
    int unclaimed = 0;
    const bool first = factoryPresetsRewritten.compare_exchange_strong (unclaimed, 1);

    if (rootFolder == juce::File() || !createFolderIfMissing (rootFolder))
        return false;
    for (const auto* folder : { "Factory", "User" })
        createFolderIfMissing (rootFolder.getChildFile (folder));

    bool defaultWritten = false;
    for (const auto& row : EmbeddedResources::factoryPresetTable)
    {
        const auto target = childFileInside (rootFolder, row.relativePath);
        const bool overwrite = first || target == juce::File() || !target.existsAsFile();
        const bool ok = writeEmbeddedResourceToFile (row.resourceName, target, overwrite);
        if (juce::String (row.relativePath).equalsIgnoreCase ("Factory/Default.qor"))
            defaultWritten = ok || target.existsAsFile();
    }
    return defaultWritten && rootFolder.getChildFile ("Factory/Default.qor").existsAsFile();
}
