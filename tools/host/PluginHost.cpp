#include "tools/host/PluginHost.h"

#include "platform/PathStatus.h"
#include "state/ParameterTable.h"
#include "tools/host/ModuleHeaders.h"
#include "tools/host/StandardStreams.h"

#include <sys/resource.h>
#include <sys/utsname.h>

namespace vyrhost
{
namespace
{
/** A bundle is a few folders deep: the bundle, Contents, the architecture's folder, the module. */
constexpr int kBundleDepth = 4;

/** How many files the tool must be able to have open at once to host the plug-in: the standard streams,
    the recording and the output, the framework's message queue on each side, the module and the preset
    files the plug-in reads and writes, with room to spare. Below it an open inside the plug-in's
    framework may fail where nothing can say so: its message queue then never runs, and the load waits
    for ever. */
constexpr rlim_t kFilesToHostThePlugIn = 16;

/** Why this process may not open enough files at once to host the plug-in, or "". */
juce::String openFileLimitProblem()
{
    rlimit limit{};
    if (::getrlimit (RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kFilesToHostThePlugIn)
        return {};
    return "too many open files: at most " + juce::String (static_cast<juce::uint64> (limit.rlim_cur)) +
           " files may be open at once here (ulimit -n), and hosting the plug-in needs " +
           juce::String (static_cast<juce::uint64> (kFilesToHostThePlugIn)) + "; raise the limit";
}

/** The first file or folder at or below `item` that this user cannot read (or, for a folder, list
    and enter), or "". */
juce::String firstUnreadable (const juce::File& item, int depth)
{
    if (!platform::mayRead (item))
        return item.getFullPathName();
    if (item.isDirectory() && depth > 0)
        for (const auto& child : item.findChildFiles (juce::File::findFilesAndDirectories, false))
            if (const auto unreadable = firstUnreadable (child, depth - 1); unreadable.isNotEmpty())
                return unreadable;
    return {};
}

/** The file a host loads the plug-in of a bundle from on this machine: the bundle's name on the
    machine's own architecture ("Foo.vst3/Contents/x86_64-linux/Foo.so"). */
juce::File moduleOf (const juce::File& bundle)
{
    utsname machine{};
    const juce::String architecture (::uname (&machine) == 0 ? machine.machine : "");
    return bundle.getChildFile ("Contents")
        .getChildFile (architecture + "-linux")
        .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

/** Why a bundle in which JUCE found no plug-in gives none. */
juce::String noPluginReason (const juce::File& bundle)
{
    const auto named = "no plug-in found in " + bundle.getFullPathName();
    const auto status = platform::pathStatus (bundle);
    if (status.kind == platform::PathKind::missing || status.kind == platform::PathKind::unreachable)
        return bundle.getFullPathName() + " " + platform::readProblem (bundle, status);
    if (const auto unreadable = firstUnreadable (bundle, kBundleDepth); unreadable.isNotEmpty())
        return bundle.getFullPathName() + " cannot be read: no permission to read " + unreadable;
    if (status.kind != platform::PathKind::folder || !bundle.hasFileExtension ("vst3"))
        return named;
    const auto module = moduleOf (bundle);
    if (const auto problem = platform::readProblem (module); problem.isNotEmpty())
        return named + ": a host loads the plug-in of a bundle named " + bundle.getFileName() + " from " +
               module.getRelativePathFrom (bundle) + ", and " + module.getFullPathName() + " " + problem;
    return named;
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& error)
{
    // An instance that went before may have closed a standard stream as it ended.
    reopenClosedStandardStreams();
    if (const auto problem = openFileLimitProblem(); problem.isNotEmpty())
    {
        error = problem;
        return nullptr;
    }
    // Checked before the framework loads the module: a module cut short would end the process.
    const auto module = moduleOf (bundle);
    if (const auto problem = moduleHeadersProblem (module); problem.isNotEmpty())
    {
        error = module.getFullPathName() + " " + problem;
        return nullptr;
    }
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());
    if (descriptions.isEmpty())
    {
        error = noPluginReason (bundle);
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
