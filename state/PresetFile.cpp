#include "state/PresetFile.h"

#include "platform/PathStatus.h"
#include "platform/ReplacementFile.h"
#include "state/ParameterTreeRules.h"
#include "state/PresetPaths.h"
#include "state/StateBlobReader.h"
#include "state/ParameterTable.h"

#include <cerrno>
#include <utility>
#include <vector>

namespace
{
/** Largest file the loader reads; a preset of this product is about 1.5 KB. */
constexpr juce::int64 kMaxPresetFileBytes = 1 << 20;
constexpr const char* kDampParameterId = parameterId (rawDelayReverbDamp);

/** Why `file` cannot be read as a preset before its text is looked at, or "". Only a regular file
    this user may read is opened: a FIFO would wait for a writer, and a device never ends. */
juce::String fileProblem (const juce::File& file)
{
    const auto status = platform::pathStatus (file);
    if (status.kind == platform::PathKind::folder)
        return "is a folder, not a preset file";
    if (const auto problem = platform::readProblem (file, status); problem.isNotEmpty())
        return problem;
    if (file.getSize() == 0)
        return "is not a preset file: it is empty";
    if (file.getSize() > kMaxPresetFileBytes)
        return "is not a preset file: it is larger than 1 MB";
    return {};
}

/** The text of `file`; false, with why as a clause that follows its path, when it could not be opened
    (too many open files, say), which would otherwise read as a file of no text. */
bool readText (const juce::File& file, juce::String& text, juce::String& problem)
{
    juce::FileInputStream in (file);
    if (!in.openedOk())
    {
        problem = "cannot be opened: " + platform::errorText (errno); // as the failed open left it
        return false;
    }
    text = in.readEntireStreamAsString();
    return true;
}

bool refuse (const juce::String& contentProblem, juce::String& problem)
{
    problem = "is not a preset file: " + contentProblem;
    return false;
}
} // namespace

namespace PresetFile
{
PresetStoreResult write (juce::AudioProcessorValueTreeState& state, const juce::File& target)
{
    // copyState writes every parameter's current value into the tree under the state's own lock.
    auto copy = state.copyState();
    copy.setProperty ("vyrDampDirectionVersion", 1, nullptr);
    copy.removeProperty ("isStateA", nullptr);
    replaceNonFiniteValues (copy, state); // a host may have set a NaN, which the loader would refuse

    const auto xml = copy.createXml();
    if (xml == nullptr)
        return { 7, "Could not serialise preset state." };

    juce::MemoryOutputStream text;
    xml->writeTo (text, {}); // declaration with UTF-8, CR LF line ends, attributes wrapped after 60 chars

    // A preset lies in the user's own folder and is read back: see ReplacementFile::Keeper::program.
    platform::ReplacementFile file (target, platform::ReplacementFile::Delivery::replaceFile, -1,
                                    platform::ReplacementFile::Keeper::program);
    const auto out = file.createOutputStream();
    if (out == nullptr)
        return { 4, "Failed to open temporary preset file." };
    if (!out->write (text.getData(), text.getDataSize()))
        return { 5, "Failed while writing temporary preset file." };
    if (!file.commit())
        return { 6, "Failed to replace preset target with temporary file." };
    return {};
}

bool read (const juce::File& file, juce::AudioProcessorValueTreeState& state, ParameterValues& values)
{
    juce::String problem;
    return read (file, state, values, problem);
}

bool read (const juce::File& file, juce::AudioProcessorValueTreeState& state, ParameterValues& values,
           juce::String& problem)
{
    values.clear();
    problem = fileProblem (file);
    if (problem.isNotEmpty())
        return false;

    // Parsed from the text alone (no source file, so no external entities), and only when the text
    // holds nothing that would hang or overflow JUCE's parser: preset files travel between users.
    juce::String text, contentProblem;
    if (!readText (file, text, problem))
        return false;
    const auto xml = readStoredXmlText (text, contentProblem);
    if (xml != nullptr)
        contentProblem = presetXmlProblem (*xml, state, { "toneTilt" });
    if (contentProblem.isNotEmpty())
        return refuse (contentProblem, problem);

    auto tree = juce::ValueTree::fromXml (*xml);
    if (!tree.isValid())
        return refuse ("it is not a parameter tree", problem);

    auto damp = tree.getChildWithProperty ("id", kDampParameterId);
    if (damp.isValid())
        damp.setProperty ("value", juce::jlimit (0.0, 100.0, damp["value"].toString().getDoubleValue()), nullptr);

    migrateDampDirection (tree);
    // Validation takes the root's tag in any letter case; completion only the state type itself.
    if (!completeParameterTree (tree, state, { parameterId (rawBypassOn) }))
        return refuse (rootElementProblem (xml->getTagName(), state), problem);

    for (const auto& child : tree)
    {
        auto* parameter = state.getParameter (child["id"].toString());
        if (parameter == nullptr || parameter->getParameterID() == parameterId (rawBypassOn))
            continue;
        const auto& range = parameter->getNormalisableRange();
        const auto value = range.snapToLegalValue (static_cast<float> (child["value"].toString().getDoubleValue()));
        values.emplace_back (parameter, range.convertTo0to1 (value));
    }
    return true;
}
} // namespace PresetFile
