#include "tools/host/PluginHost.h"

#include "state/ParameterTable.h"

namespace vyrhost
{
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());
    if (descriptions.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }
    return format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);
}

void pumpMessages (int milliseconds)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        mm->runDispatchLoopUntil (5);
}

/** Parameter identifiers in the order the plug-in lays them out, which is the host's index order. */
juce::StringArray makeHostParameterOrder()
{
    juce::StringArray ids;
    for (const auto& row : kParameterTable)
        ids.add (row.id);
    return ids;
}

const juce::StringArray hostParameterOrder = makeHostParameterOrder();

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    const int index = hostParameterOrder.indexOf (id);
    const auto& parameters = plugin.getParameters();
    return juce::isPositiveAndBelow (index, parameters.size()) ? parameters[index] : nullptr;
}

void setParameterText (juce::AudioPluginInstance& plugin, const juce::String& id, const juce::String& text)
{
    if (auto* p = findParameter (plugin, id))
        p->setValueNotifyingHost (p->getValueForText (text));
}

void setParameterNormalised (juce::AudioPluginInstance& plugin, const juce::String& id, float normalised)
{
    if (auto* p = findParameter (plugin, id))
        p->setValueNotifyingHost (normalised);
}
} // namespace vyrhost
