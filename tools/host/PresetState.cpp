#include "tools/host/PresetState.h"

#include "platform/AppDataFolder.h"

namespace vyrhost
{
juce::File presetRootFolder()
{
    const auto appData = platform::getUserAppDataFolder();
    if (appData == juce::File())
        return {};
    return appData.getChildFile ("qorSIG").getChildFile ("VYR").getChildFile ("Presets");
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

juce::StringArray presetKeys()
{
    juce::StringArray keys;
    for (const auto& file :
         presetRootFolder().findChildFiles (juce::File::findFiles, true, "*.qor", juce::File::FollowSymlinks::noCycles))
    {
        const auto key = presetKeyFor (file);
        if (resolvePreset (key) == file)
            keys.addIfNotAlreadyThere (key);
    }
    keys.sortNatural();
    return keys;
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

bool applyPreset (juce::AudioPluginInstance& plugin, const juce::File& presetFile, const juce::String& key,
                  juce::String& error)
{
    const auto presetXml = juce::parseXML (presetFile.loadFileAsString());
    if (!presetFile.existsAsFile() || presetXml == nullptr)
    {
        error = "cannot read the preset " + presetFile.getFullPathName();
        return false;
    }

    const auto current = componentState (plugin);
    auto document = juce::AudioProcessor::getXmlFromBinary (current.getData(), static_cast<int> (current.getSize()));
    if (document == nullptr)
    {
        error = "the instance gave no state to start from";
        return false;
    }

    juce::MemoryBlock slotBlob;
    juce::AudioProcessor::copyXmlToBinary (*presetXml, slotBlob);
    const auto slotText = slotBlob.toBase64Encoding();
    for (auto* slotName : { "STATE_A", "STATE_B" })
        if (auto* slot = document->getChildByName (slotName))
        {
            slot->deleteAllTextElements();
            slot->addTextElement (slotText);
        }
    document->setAttribute ("isStateA", 1);
    if (auto* ui = document->getChildByName ("UI"))
        for (auto* attribute : { "presetAPath", "presetBPath", "presetA", "presetB" })
            ui->setAttribute (attribute, key);

    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (*document, bytes);
    setComponentState (plugin, bytes);
    return true;
}
} // namespace vyrhost
