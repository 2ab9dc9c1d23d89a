#include "tools/host/PresetState.h"

#include "platform/AppDataFolder.h"
#include "platform/FileAttributes.h"
#include "platform/PathStatus.h"
#include "platform/ReplacementFile.h"
#include "state/ShippedPresets.h"
#include "tools/host/CommandLineText.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vyrhost
{
juce::File presetRootFolder()
{
    const auto appData = platform::getUserAppDataFolder();
    if (appData == juce::File())
        return {};
    return appData.getChildFile ("qorSIG").getChildFile ("VYR").getChildFile ("Presets");
}

namespace
{
/** "HOME is \"/\"", "HOME is empty" or "HOME is not set". */
juce::String environmentText (const char* name)
{
    const char* value = std::getenv (name);
    if (value == nullptr)
        return juce::String (name) + " is not set";
    if (*value == 0)
        return juce::String (name) + " is empty";
    if (!platform::isUtf8 (value))
        return juce::String (name) + " is \"" + shownText (value) + "\", which is not UTF-8 text";
    return juce::String (name) + " is \"" + shownText (value) + "\"";
}

/** What the two variables the presets folder comes from hold: "HOME is \"/\" and XDG_CONFIG_HOME is not set". */
juce::String presetFolderEnvironment()
{
    return environmentText ("HOME") + " and " + environmentText ("XDG_CONFIG_HOME");
}

/** Why the presets folder, which does not exist, could not be made: the nearest folder above it that
    exists is closed to this user or cannot take a folder. */
juce::String whyNotCreated (const juce::File& folder)
{
    auto above = folder.getParentDirectory();
    auto status = platform::pathStatus (above);
    while (status.kind == platform::PathKind::missing && above.getParentDirectory() != above)
    {
        above = above.getParentDirectory();
        status = platform::pathStatus (above);
    }
    if (status.kind == platform::PathKind::unreachable)
        return "could not be created: no permission to enter " + status.closedFolder.getFullPathName();
    if (status.kind != platform::PathKind::folder)
        return "could not be created: " + above.getFullPathName() + " is not a folder";
    if (!platform::mayWriteInto (above))
        return "could not be created: no permission to write in " + above.getFullPathName();
    return "does not exist";
}

constexpr const char* kHoldsNoPreset = "holds no preset";

/** Why the plug-in could not write a preset into `folder`, as the system says it, or "" where a preset's
    worth of bytes goes in: found by writing them as the plug-in writes a preset, through a temporary file
    that is never put in place, so nothing is left. A file size limit, a full disk or a file system
    that refuses each show here. */
juce::String whyNoPresetCanBeWritten (const juce::File& folder)
{
    constexpr size_t kPresetBytes = 2048; // a little more than the largest factory preset
    platform::ReplacementFile trial (folder.getChildFile ("Default.qor"),
                                     platform::ReplacementFile::Delivery::replaceFile, -1,
                                     platform::ReplacementFile::Keeper::program);
    const std::vector<char> bytes (kPresetBytes, ' ');
    if (const auto out = trial.createOutputStream())
        out->write (bytes.data(), bytes.size());
    return trial.getError();
}

/** Why the plug-in could not make a bank's folder in `folder`, as the system says it, or "": found by
    making a folder of a name no one can foresee and removing it again. A disk may hold a preset's bytes
    yet no new folder. Not tried in an append-only folder, which would keep it. */
juce::String whyNoFolderCanBeMade (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (platform::lockingAttributeOf (path.toRawUTF8()) != platform::LockingAttribute::none)
        return {};
    auto trial = (path + "/vyr-XXXXXX").toStdString();
    if (::mkdtemp (trial.data()) == nullptr)
        return platform::errorText (errno);
    ::rmdir (trial.c_str());
    return {};
}

/** What is wrong with the presets folder, or "" when it holds presets. */
juce::String whyNoPresets (const juce::File& folder)
{
    const auto status = platform::pathStatus (folder);
    if (status.kind == platform::PathKind::missing)
        return whyNotCreated (folder);
    if (status.kind == platform::PathKind::unreachable)
        return platform::unreachableText (status);
    if (status.kind != platform::PathKind::folder)
        return "is " + platform::kindName (status.kind) + ", not a folder";
    if (!platform::mayRead (folder))
        return "cannot be read: no permission to read it";
    if (!presetKeys().isEmpty())
        return {};
    return platform::mayWriteInto (folder) ? kHoldsNoPreset : "holds no preset: no permission to write in it";
}
} // namespace

juce::String presetFolderProblem()
{
    if (presetRootFolder() != juce::File())
        return {};
    return "there is no presets folder: " + presetFolderEnvironment() +
           ", and neither names, as UTF-8 text, an absolute folder below the top of the file system. Set HOME "
           "to your home folder, or XDG_CONFIG_HOME to an absolute folder";
}

juce::String installedPresetsProblem()
{
    if (const auto problem = presetFolderProblem(); problem.isNotEmpty())
        return problem;
    const auto folder = presetRootFolder();
    const auto why = whyNoPresets (folder);
    if (why.isEmpty())
        return {};
    // A folder the user may write in that holds no preset: the system's reason, where a write shows one,
    // is the cause, and no other folder would help.
    if (why == kHoldsNoPreset)
        if (const auto cause = whyNoPresetCanBeWritten (folder); cause.isNotEmpty())
            return "the presets folder " + folder.getFullPathName() + " " + why +
                   ": the plug-in could not write its factory presets into it: " + cause;
    return "the presets folder " + folder.getFullPathName() + " " + why + ". " + presetFolderEnvironment() +
           "; set HOME to a home folder you can write in, or XDG_CONFIG_HOME to an absolute folder you can write in";
}

juce::String incompleteFactoryPresetsText()
{
    const auto folder = presetRootFolder();
    if (folder == juce::File() || !folder.isDirectory() || folder.getChildFile (kShippedPresetManifestName).exists())
        return {};
    auto cause = whyNoPresetCanBeWritten (folder);
    if (cause.isEmpty())
        cause = whyNoFolderCanBeMade (folder);
    return "the plug-in could not complete its factory presets in " + folder.getFullPathName() +
           ", so some may be missing" + (cause.isEmpty() ? juce::String() : ": " + cause);
}

juce::File resolvePreset (const juce::String& keyOrPath)
{
    if (keyOrPath.endsWithIgnoreCase (".qor"))
        return juce::File::getCurrentWorkingDirectory().getChildFile (keyOrPath);

    const auto root = presetRootFolder();
    if (root == juce::File() || keyOrPath.isEmpty() || juce::File::isAbsolutePath (keyOrPath) ||
        keyOrPath.startsWithChar ('~'))
        return {};
    const auto file = root.getChildFile (keyOrPath + ".qor");
    return file.isAChildOf (root) ? file : juce::File();
}

juce::String presetKeyFor (const juce::File& presetFile)
{
    const auto root = presetRootFolder();
    if (presetFile.isAChildOf (root))
        return presetFile.getRelativePathFrom (root).replaceCharacter ('\\', '/').upToLastOccurrenceOf (".qor", false,
                                                                                                        true);
    return presetFile.getFileNameWithoutExtension();
}

namespace
{
/** One walk of the preset folder, by the bytes of the names it holds. */
class PresetFolderWalk
{
public:
    explicit PresetFolderWalk (const juce::File& root)
    {
        const auto path = root.getFullPathName().toStdString();
        if (struct stat info{}; !path.empty() && ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
        {
            entered.insert ({ info.st_dev, info.st_ino });
            walk (path, {});
        }
    }

    juce::Array<juce::File> presetFiles;
    PresetFolderListing listing;

private:
    /** The names in `folder`, but for hidden ones (as the plug-in's browser hides them), "." and "..". */
    static std::vector<std::string> shownNames (const std::string& folder)
    {
        std::vector<std::string> names;
        if (DIR* const listed = ::opendir (folder.c_str()))
        {
            while (const auto* entry = ::readdir (listed))
                if (entry->d_name[0] != '.')
                    names.emplace_back (entry->d_name);
            ::closedir (listed);
        }
        return names;
    }

    static constexpr size_t kExtensionBytes = 4; // ".qor"

    static bool isPresetName (const std::string& name)
    {
        return name.size() > kExtensionBytes &&
               name.compare (name.size() - kExtensionBytes, kExtensionBytes, ".qor") == 0;
    }

    /** Takes in what `folder` holds; `below` is its path below the preset folder, with a closing slash. */
    void walk (const std::string& folder, const std::string& below)
    {
        for (const auto& name : shownNames (folder))
        {
            const auto path = folder + "/" + name, relative = below + name;
            const bool text = platform::isUtf8 (name.c_str());
            struct stat info
            {
            };
            if (::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
                takeFolder (path, relative, text, info);
            else if (isPresetName (name) && !text)
                listing.nonUtf8Files.add (shownText (relative.substr (0, relative.size() - kExtensionBytes).c_str()));
            else if (isPresetName (name))
                presetFiles.add (juce::File (juce::String::fromUTF8 (path.c_str())));
            else
                listing.otherFiles.add (shownText (relative.c_str()));
        }
    }

    /** A folder is entered once, so that a link to a folder above it ends there. */
    void takeFolder (const std::string& path, const std::string& relative, bool text, const struct stat& info)
    {
        if (!text)
        {
            listing.nonUtf8Folders.add (shownText (relative.c_str()));
            return;
        }
        const juce::File folder (juce::String::fromUTF8 (path.c_str()));
        if (!platform::mayRead (folder))
            listing.closedFolders.add (folder);
        else if (entered.insert ({ info.st_dev, info.st_ino }).second)
            walk (path, relative + "/");
    }

    std::set<std::pair<dev_t, ino_t>> entered;
};
} // namespace

PresetFolderListing listPresetFolder()
{
    PresetFolderWalk walk (presetRootFolder());
    auto listing = walk.listing;
    for (const auto& file : walk.presetFiles)
    {
        const auto key = presetKeyFor (file);
        if (resolvePreset (key) == file)
            listing.keys.addIfNotAlreadyThere (key);
    }
    listing.keys.sortNatural();
    listing.closedFolders.sort();
    listing.nonUtf8Files.sort (false);
    listing.nonUtf8Folders.sort (false);
    listing.otherFiles.sort (false);
    return listing;
}

juce::StringArray presetKeys()
{
    return listPresetFolder().keys;
}

juce::String closedFolderText (const juce::File& folder)
{
    return platform::mayRead (folder) ? juce::String()
           : folder.hasReadAccess()   ? juce::String ("cannot be entered: no permission to enter it")
                                      : juce::String ("cannot be read: no permission to read it");
}

juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto head =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    juce::MemoryBlock bytes;
    if (head != nullptr)
        if (const auto* component = head->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());
    return bytes;
}

void setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& bytes)
{
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (head, hostState);
    plugin.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
}

namespace
{
/** The instance's state document ("VYRStateV2"), or null when it gives none. */
std::unique_ptr<juce::XmlElement> stateDocument (juce::AudioPluginInstance& plugin)
{
    const auto bytes = componentState (plugin);
    return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), static_cast<int> (bytes.getSize()));
}

/** The parameter state of the compare slot the document has in use, or null. */
std::unique_ptr<juce::XmlElement> currentSlotState (const juce::XmlElement& document)
{
    const auto* slot = document.getChildByName (document.getBoolAttribute ("isStateA", true) ? "STATE_A" : "STATE_B");
    juce::MemoryBlock blob;
    if (slot == nullptr || !blob.fromBase64Encoding (slot->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
}

/** The key the document names for the compare slot it has in use, or "". */
juce::String currentSlotKey (const juce::XmlElement& document)
{
    const auto* ui = document.getChildByName ("UI");
    return ui == nullptr
               ? juce::String()
               : ui->getStringAttribute (document.getBoolAttribute ("isStateA", true) ? "presetAPath" : "presetBPath");
}

/** Puts `presetXml` into both compare slots of `document` under `key`, with slot A in use. */
void putPresetInBothSlots (juce::XmlElement& document, const juce::XmlElement& presetXml, const juce::String& key)
{
    juce::MemoryBlock slotBlob;
    juce::AudioProcessor::copyXmlToBinary (presetXml, slotBlob);
    const auto slotText = slotBlob.toBase64Encoding();
    for (auto* slotName : { "STATE_A", "STATE_B" })
        if (auto* slot = document.getChildByName (slotName))
        {
            slot->deleteAllTextElements();
            slot->addTextElement (slotText);
        }
    document.setAttribute ("isStateA", 1);
    if (auto* ui = document.getChildByName ("UI"))
        for (auto* attribute : { "presetAPath", "presetBPath", "presetA", "presetB" })
            ui->setAttribute (attribute, key);
}
} // namespace

juce::String presetNotTaken (juce::AudioPluginInstance& plugin, const PresetReading& reading, const juce::String& key)
{
    const auto document = stateDocument (plugin);
    const auto slot = document != nullptr ? currentSlotState (*document) : nullptr;
    if (slot == nullptr)
        return "it gives back no state of its compare slot";
    if (const auto difference = reading.differenceFrom (*slot); difference.isNotEmpty())
        return difference;
    if (const auto named = currentSlotKey (*document); named != key)
        return "it names \"" + named + "\" in its slot, not \"" + key + "\"";
    return {};
}

bool applyPreset (juce::AudioPluginInstance& plugin, const juce::File& presetFile, const juce::String& key,
                  juce::String& error)
{
    const PresetReading reading (presetFile);
    if (reading.getProblem().isNotEmpty())
    {
        error = presetFile.getFullPathName() + " " + reading.getProblem();
        return false;
    }
    const auto presetXml = juce::parseXML (presetFile.loadFileAsString());
    auto document = stateDocument (plugin);
    if (presetXml == nullptr || document == nullptr)
    {
        error = presetXml == nullptr ? "cannot read the preset " + presetFile.getFullPathName()
                                     : juce::String ("the instance gave no state to start from");
        return false;
    }

    putPresetInBothSlots (*document, *presetXml, key);
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (*document, bytes);
    setComponentState (plugin, bytes);

    if (const auto why = presetNotTaken (plugin, reading, key); why.isNotEmpty())
    {
        error = "the plug-in did not take the preset " + presetFile.getFullPathName() + ": " + why;
        return false;
    }
    return true;
}

juce::String currentPresetKey (juce::AudioPluginInstance& plugin)
{
    const auto document = stateDocument (plugin);
    return document != nullptr ? currentSlotKey (*document) : juce::String();
}
} // namespace vyrhost
