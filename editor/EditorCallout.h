#pragma once

// The editor's drop-down callouts (the preset browser and the A/B state menu). Each is a
// juce::CallOutBox placed as a child of the editor and kept in its modal state by a callback of our
// own that owns box and content. JUCE's own launcher closes its box whenever the process looks
// inactive, which on Linux is whenever the plug-in's window lacks X focus; these boxes close only on
// a click outside, Escape, or a dismissal the editor asks for. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Shows `content` in a new modal callout on `parent`, pointing at `area` (in `parent`'s
    coordinates). The callout owns the content; both are deleted once the callout leaves its modal
    state (dismissed, hidden, or removed from the parent). */
juce::CallOutBox& launchEditorCallout (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area,
                                       juce::Component& parent);
