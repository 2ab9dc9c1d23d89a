#include "state/ParameterTreeRules.h"
#include "state/ParameterTable.h"

#include <cmath>
#include <map>

namespace
{
const juce::Identifier kParamType{ "PARAM" };
const juce::Identifier kIdProperty{ "id" };
const juce::Identifier kValueProperty{ "value" };
const juce::Identifier kDampVersionProperty{ "vyrDampDirectionVersion" };
const juce::Identifier kFilterVersionProperty{ "filterOffSentinelsVersion" };
constexpr const char* kDampId = parameterId (rawDelayReverbDamp);
constexpr double kDampCentre = 50.0;
constexpr double kDampMax = 100.0;

bool isAsciiDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}
} // namespace

bool parseStrictNumber (const juce::String& text, double& out)
{
    const auto t = text.trim();
    auto p = t.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    int mantissaDigits = 0;
    while (isAsciiDigit (*p))
    {
        ++p;
        ++mantissaDigits;
    }
    if (*p == '.')
    {
        ++p;
        while (isAsciiDigit (*p))
        {
            ++p;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        int exponentDigits = 0;
        while (isAsciiDigit (*p))
        {
            ++p;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }

    if (!p.isEmpty())
        return false;

    out = t.getDoubleValue();
    return std::isfinite (out);
}

juce::String rootElementProblem (const juce::String& tag, const juce::AudioProcessorValueTreeState& state)
{
    return "its root element is \"" + tag + "\", a preset's is \"" + state.state.getType().toString() + "\"";
}

juce::String presetXmlProblem (const juce::XmlElement& root, const juce::AudioProcessorValueTreeState& state,
                               const juce::StringArray& legacyIds)
{
    if (!root.getTagName().equalsIgnoreCase (state.state.getType().toString()))
        return rootElementProblem (root.getTagName(), state);

    std::map<juce::String, double> seen;
    for (const auto* child = root.getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (child->isTextElement())
            return "it holds text beside its PARAM entries";
        if (!child->getTagName().equalsIgnoreCase ("PARAM"))
            return "it holds a \"" + child->getTagName() + "\" element, where a preset holds only PARAM entries";
        if (child->getNumChildElements() != 0)
            return "a PARAM entry holds elements of its own";
        if (!child->hasAttribute ("id") || !child->hasAttribute ("value"))
            return "a PARAM entry lacks its id or its value";

        const auto id = child->getStringAttribute ("id");
        if (id.isEmpty() || (state.getParameter (id) == nullptr && !legacyIds.contains (id)))
            return "it sets \"" + id + "\", which is not a parameter of the plug-in";

        double value = 0.0;
        if (!parseStrictNumber (child->getStringAttribute ("value"), value))
            return "it gives \"" + id + "\" the value \"" + child->getStringAttribute ("value") +
                   "\", which is not a finite number";

        const auto [entry, inserted] = seen.emplace (id, value);
        if (!inserted && entry->second != value)
            return "it gives \"" + id + "\" two different values";
    }
    return {};
}

bool validatePresetXml (const juce::XmlElement& root, const juce::AudioProcessorValueTreeState& state,
                        const juce::StringArray& legacyIds)
{
    return presetXmlProblem (root, state, legacyIds).isEmpty();
}

float snappedDefaultValue (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue())));
}

bool completeParameterTree (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state,
                            const juce::StringArray& excluded)
{
    if (!tree.isValid() || tree.getType() != state.state.getType())
        return false;

    auto copy = tree.createCopy();
    juce::StringArray kept;

    for (int i = 0; i < copy.getNumChildren();)
    {
        auto child = copy.getChild (i);
        if (child.getType() != kParamType)
        {
            // Validation takes the entry tag in any letter case. JUCE's parameter state binds a child
            // to its parameter by "id" alone, whatever its type, so an entry left under another
            // spelling would keep the parameter away from the entry completed below: the stored value
            // would be overwritten with the default on every load. It becomes a proper entry instead.
            if (!child.getType().toString().equalsIgnoreCase (kParamType.toString()))
            {
                ++i;
                continue;
            }
            juce::ValueTree entry (kParamType);
            entry.copyPropertiesAndChildrenFrom (child, nullptr);
            copy.removeChild (i, nullptr);
            copy.addChild (entry, i, nullptr);
            child = entry;
        }

        const auto id = child.getProperty (kIdProperty).toString();
        auto* parameter = state.getParameter (id);
        if (parameter == nullptr || excluded.contains (id) || kept.contains (id))
        {
            copy.removeChild (i, nullptr);
            continue;
        }

        double number = 0.0;
        if (!parseStrictNumber (child.getProperty (kValueProperty).toString(), number))
            return false;

        const auto& range = parameter->getNormalisableRange();
        const auto clamped = static_cast<float> (
            juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), number));
        child.setProperty (kValueProperty, static_cast<double> (range.snapToLegalValue (clamped)), nullptr);
        kept.add (id);
        ++i;
    }

    for (auto* p : state.processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr || excluded.contains (parameter->paramID) || kept.contains (parameter->paramID))
            continue;
        setParamEntryValue (copy, parameter->paramID, static_cast<double> (snappedDefaultValue (*parameter)));
    }

    tree = copy;
    return true;
}

void replaceNonFiniteValues (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state)
{
    for (auto child : tree)
    {
        if (child.getType() != kParamType)
            continue;
        auto* parameter = state.getParameter (child.getProperty (kIdProperty).toString());
        if (parameter != nullptr && !std::isfinite (static_cast<double> (child.getProperty (kValueProperty))))
            child.setProperty (kValueProperty, static_cast<double> (snappedDefaultValue (*parameter)), nullptr);
    }
}

void setParamEntryValue (juce::ValueTree& tree, const juce::String& id, double value)
{
    for (auto child : tree)
    {
        if (child.getProperty (kIdProperty).toString() == id)
        {
            child.setProperty (kValueProperty, value, nullptr);
            return;
        }
    }
    juce::ValueTree entry (kParamType);
    entry.setProperty (kIdProperty, id, nullptr);
    tree.appendChild (entry, nullptr);
    entry.setProperty (kValueProperty, value, nullptr);
}

void migrateDampDirection (juce::ValueTree& tree)
{
    if (!tree.isValid() || static_cast<int> (tree.getProperty (kDampVersionProperty, 0)) >= 1)
        return;
    flipDampValues (tree);
    tree.setProperty (kDampVersionProperty, 1, nullptr);
}

void flipDampValues (juce::ValueTree& node)
{
    if (node.getProperty (kIdProperty).toString() == kDampId && node.hasProperty (kValueProperty))
    {
        auto v = node.getProperty (kValueProperty).toString().getDoubleValue();
        v = std::isfinite (v) ? juce::jlimit (0.0, kDampMax, v) : kDampCentre;
        node.setProperty (kValueProperty, kDampMax - v, nullptr);
    }
    for (auto child : node)
        flipDampValues (child);
}

void migrateFilterOffSentinels (juce::ValueTree& tree)
{
    if (tree.isValid() && !tree.hasProperty (kFilterVersionProperty))
        tree.setProperty (kFilterVersionProperty, 1, nullptr);
}

void stripLegacyStateEntries (juce::ValueTree& tree)
{
    tree.removeProperty ("isStateA", nullptr);
    for (const auto* id : { parameterId (rawBypassOn), "trafoOn", "toneTilt" })
        removeParamEntries (tree, id);
}

void removeParamEntries (juce::ValueTree& tree, const juce::String& id)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        if (child.getType() == kParamType && child.getProperty (kIdProperty).toString() == id)
            tree.removeChild (i, nullptr);
    }
}

bool copyParamEntry (const juce::ValueTree& source, juce::ValueTree& destination, const juce::String& id)
{
    removeParamEntries (destination, id);
    for (const auto child : source)
    {
        if (child.getType() == kParamType && child.getProperty (kIdProperty).toString() == id)
        {
            destination.appendChild (child.createCopy(), nullptr);
            return true;
        }
    }
    return false;
}

void backfillParamEntry (const juce::ValueTree& source, juce::ValueTree& destination, const juce::String& id,
                         float defaultValue)
{
    for (const auto child : destination)
        if (child.getType() == kParamType && child.getProperty (kIdProperty).toString() == id)
            return;

    if (!copyParamEntry (source, destination, id))
        return;
    destination.getChild (destination.getNumChildren() - 1)
        .setProperty (kValueProperty, static_cast<double> (defaultValue), nullptr);
}

void resetParamValuesToDefaults (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state)
{
    for (auto child : tree)
    {
        if (child.getType() == kParamType)
            if (auto* parameter = state.getParameter (child.getProperty (kIdProperty).toString()))
                child.setProperty (kValueProperty, static_cast<double> (snappedDefaultValue (*parameter)), nullptr);
        resetParamValuesToDefaults (child, state);
    }
}

bool serialiseStateTree (const juce::ValueTree& tree, juce::MemoryBlock& block)
{
    block.reset();
    const auto xml = tree.createXml();
    if (xml == nullptr)
        return false;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return !block.isEmpty();
}
