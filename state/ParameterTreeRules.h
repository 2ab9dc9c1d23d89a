#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The rules every stored parameter state passes before it reaches the live parameters, whether it
    comes from the host's project, a slot blob or a preset file: strict number syntax, structural
    validation, completion to exactly one entry per parameter, the two version migrations and the
    small tree edits the slot code uses.

    A parameter tree is a juce::ValueTree of the state type ("VYRParamsV2") with one "PARAM" child per
    parameter carrying "id" and "value" (the real, not normalised value). None of these functions
    throws for bad content; validation and completion report failure by returning false and leave the
    caller's tree untouched. All run on the message thread, inside the callers' locks. */

/** Reads `text` (blanks around it allowed) as [sign] digits [. digits] [e [sign] digits] with at least
    one mantissa digit; true only when the whole text is such a number and it is finite. */
bool parseStrictNumber (const juce::String& text, double& out); // any thread

/** Checks the XML form of a parameter tree: the root is the state type (any letter case), every
    child is a "PARAM" with a known or legacy "id" and a strict "value", and a repeated identifier
    always carries the same number. Values are not range-checked here. */
bool validatePresetXml (const juce::XmlElement& root, const juce::AudioProcessorValueTreeState& state,
                        const juce::StringArray& legacyIds); // message thread

/** Why validatePresetXml refuses a document, as a clause about it ("its root element is ..."), or ""
    when it passes. */
juce::String presetXmlProblem (const juce::XmlElement& root, const juce::AudioProcessorValueTreeState& state,
                               const juce::StringArray& legacyIds); // message thread

/** The clause that names a root element other than the state type. */
juce::String rootElementProblem (const juce::String& tag,
                                 const juce::AudioProcessorValueTreeState& state); // any thread

/** Rewrites `tree` to hold exactly one entry per parameter (first occurrence wins, values clamped and
    snapped, unknown and excluded identifiers dropped, missing parameters at their defaults). Entries
    tagged "PARAM" in another letter case, which validation accepts, are rewritten as "PARAM". */
bool completeParameterTree (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state,
                            const juce::StringArray& excluded); // message thread

/** Gives every direct "PARAM" entry of a known parameter whose value is not a finite number that
    parameter's default. A host can set a parameter to NaN, and a state written with it would be
    refused when it is read back; the live state passes through this before it is stored. */
void replaceNonFiniteValues (juce::ValueTree& tree,
                             const juce::AudioProcessorValueTreeState& state); // message thread

/** Sets "value" of the first child whose "id" is `id`, or appends a new "PARAM" entry for it. */
void setParamEntryValue (juce::ValueTree& tree, const juce::String& id, double value); // message thread

/** Old states stored damping the other way round: mirrors every damp value once and stamps the tree. */
void migrateDampDirection (juce::ValueTree& tree); // message thread
void flipDampValues (juce::ValueTree& node);       // message thread

/** Stamps the filter-off sentinel version; the stored filter values already mean the same. */
void migrateFilterOffSentinels (juce::ValueTree& tree); // message thread

/** Removes what a stored slot state must not carry: the slot marker, bypass and retired parameters. */
void stripLegacyStateEntries (juce::ValueTree& tree);                    // message thread
void removeParamEntries (juce::ValueTree& tree, const juce::String& id); // message thread

/** Replaces the destination's entries for `id` with a copy of the source's first one; false (and no
    entry left) when the source has none. */
bool copyParamEntry (const juce::ValueTree& source, juce::ValueTree& destination,
                     const juce::String& id); // message thread

/** Adds an entry for `id` (copied from the source, value set to `defaultValue`) when the destination
    lacks one. */
void backfillParamEntry (const juce::ValueTree& source, juce::ValueTree& destination, const juce::String& id,
                         float defaultValue); // message thread

/** Sets every known parameter entry anywhere in the tree to that parameter's default. */
void resetParamValuesToDefaults (juce::ValueTree& tree,
                                 const juce::AudioProcessorValueTreeState& state); // message thread

/** Writes the tree as JUCE's binary XML wrapper; false (and an empty block) when that fails. */
bool serialiseStateTree (const juce::ValueTree& tree, juce::MemoryBlock& block); // message thread

/** The real default value of a parameter, snapped to its legal values. */
float snappedDefaultValue (const juce::RangedAudioParameter& parameter); // any thread
