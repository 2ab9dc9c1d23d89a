#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <memory>

/** Defensive readers for stored state bytes. A project or a clipboard can hand the instance any
    bytes at all; these refuse what no state of this product can be before JUCE's own readers see it,
    so hostile data can neither hang the host, exhaust its stack nor make it allocate without bound. */

/** Largest slot blob accepted from base-64 text, in bytes (a real one is a few kilobytes). */
constexpr size_t kMaxSlotBlobBytes = size_t{ 1 } << 20;

/** Most element tags a stored XML document may open. JUCE's parser recurses once per nesting level,
    and the element count bounds the nesting depth; a stored state holds a few dozen elements. */
constexpr int kMaxStoredXmlElements = 1024;

/** The XML inside JUCE's binary XML wrapper ("VC2!", a 32-bit length, the text), as
    juce::AudioProcessor::getXmlFromBinary reads it; null when the bytes are no such wrapper or the
    text holds what no stored document of this product does and JUCE's parser cannot take safely:
    malformed UTF-8, more than kMaxStoredXmlElements elements, a processing instruction after the
    leading declaration (JUCE's parser never returns from one inside an element), or a DOCTYPE. */
std::unique_ptr<juce::XmlElement> readXmlFromBinary (const void* data, size_t sizeInBytes); // any thread

/** The XML of a stored document given as text (a preset file), under the same checks. */
std::unique_ptr<juce::XmlElement> readStoredXmlText (const juce::String& text); // any thread

/** The same, filling `problem` with why the text is refused ("it is not XML", ...) when it gives null. */
std::unique_ptr<juce::XmlElement> readStoredXmlText (const juce::String& text,
                                                     juce::String& problem); // any thread

/** Decodes JUCE's base-64 form (the byte count, '.', the characters; blanks around it allowed) into
    `out`. False, without allocating, when the byte count is not a plain decimal number, is more than
    the characters can carry, or is more than `maxBytes`. */
bool decodeBase64Block (const juce::String& text, juce::MemoryBlock& out, size_t maxBytes); // any thread
