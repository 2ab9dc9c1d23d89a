#include "state/StateBlobReader.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace
{
constexpr uint32_t kBinaryXmlMagic = 0x21324356; // "VC2!" read little-endian
constexpr size_t kBinaryXmlHeaderBytes = 8;
constexpr int kMaxByteCountDigits = 10;

/** True when the bytes up to `length` (or the first zero byte) are well-formed UTF-8: no stray or
    missing continuation bytes, no overlong forms, no surrogates, nothing above U+10FFFF. JUCE's
    decoder reads malformed sequences leniently (a lone 0xBF reads as '?'), so only well-formed text
    lets the markup check below see exactly the characters the parser will see. */
bool isWellFormedUtf8 (const uint8_t* text, size_t length) noexcept
{
    size_t i = 0;
    while (i < length && text[i] != 0)
    {
        const uint8_t lead = text[i];
        int extra = 0;
        uint8_t low = 0x80, high = 0xbf; // allowed range of the first continuation byte
        if (lead < 0x80)
            extra = 0;
        else if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (extra > 0 && (length - i - 1 < static_cast<size_t> (extra) || text[i + 1] < low || text[i + 1] > high))
            return false;
        for (int k = 2; k <= extra; ++k)
            if ((text[i + static_cast<size_t> (k)] & 0xc0) != 0x80)
                return false;
        i += static_cast<size_t> (extra) + 1;
    }
    return true;
}

/** Why well-formed `text` holds markup that JUCE's parser does not handle safely, or more than
    kMaxStoredXmlElements element openings; nullptr when it holds neither. JUCE's parser recurses once
    per nesting level, loops forever on a processing instruction inside an element (it rolls back over
    it and finds it again), and expands DTD entities; a document this product writes has at most the
    leading XML declaration, comments and CDATA besides elements. */
const char* unsafeStoredXmlMarkup (const char* text, size_t length) noexcept
{
    int elements = 0;
    bool sawMarkup = false;
    for (size_t i = 0; i < length && text[i] != 0; ++i)
    {
        if (text[i] != '<')
            continue;

        const auto startsWith = [rest = text + i, remaining = length - i] (const char* prefix)
        {
            const auto n = std::strlen (prefix);
            return remaining >= n && std::memcmp (rest, prefix, n) == 0;
        };

        if (startsWith ("<?"))
        {
            if (sawMarkup)
                return "it holds a processing instruction after its start";
        }
        else if (startsWith ("<!"))
        {
            if (!startsWith ("<!--") && !startsWith ("<![CDATA["))
                return "it holds a document type or another declaration";
        }
        else if (!startsWith ("</") && ++elements > kMaxStoredXmlElements)
        {
            return "it holds more elements than any stored document of the plug-in";
        }
        sawMarkup = true;
    }
    return nullptr;
}
} // namespace

std::unique_ptr<juce::XmlElement> readXmlFromBinary (const void* data, size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= kBinaryXmlHeaderBytes || sizeInBytes > static_cast<size_t> (INT_MAX))
        return {};
    if (juce::ByteOrder::littleEndianInt (data) != kBinaryXmlMagic)
        return {};

    const auto declared = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (declared <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + kBinaryXmlHeaderBytes;
    const auto textLength = std::min (sizeInBytes - kBinaryXmlHeaderBytes, static_cast<size_t> (declared));
    if (!isWellFormedUtf8 (reinterpret_cast<const uint8_t*> (text), textLength) ||
        unsafeStoredXmlMarkup (text, textLength) != nullptr)
        return {};

    return juce::AudioProcessor::getXmlFromBinary (data, static_cast<int> (sizeInBytes));
}

std::unique_ptr<juce::XmlElement> readStoredXmlText (const juce::String& text, juce::String& problem)
{
    const auto* bytes = text.toRawUTF8();
    const auto length = text.getNumBytesAsUTF8();
    if (!isWellFormedUtf8 (reinterpret_cast<const uint8_t*> (bytes), length))
        problem = "it is not UTF-8 text";
    else if (const auto* unsafe = unsafeStoredXmlMarkup (bytes, length); unsafe != nullptr)
        problem = unsafe;
    else if (auto xml = juce::parseXML (text); xml != nullptr)
        return xml;
    else
        problem = "it is not XML";
    return {};
}

std::unique_ptr<juce::XmlElement> readStoredXmlText (const juce::String& text)
{
    juce::String problem;
    return readStoredXmlText (text, problem);
}

bool decodeBase64Block (const juce::String& text, juce::MemoryBlock& out, size_t maxBytes)
{
    const auto trimmed = text.trim();
    const int dot = trimmed.indexOfChar ('.');
    if (dot <= 0 || dot > kMaxByteCountDigits)
        return false;

    uint64_t declared = 0;
    for (int i = 0; i < dot; ++i)
    {
        const auto c = trimmed[i];
        if (c < '0' || c > '9')
            return false;
        declared = declared * 10 + static_cast<uint64_t> (c - '0');
    }

    const auto payloadChars = static_cast<uint64_t> (trimmed.length() - dot - 1);
    if (declared > maxBytes || declared > payloadChars * 6 / 8)
        return false;

    return out.fromBase64Encoding (trimmed);
}
