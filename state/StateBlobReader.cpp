#include "state/StateBlobReader.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace
{
constexpr uint32_t kBinaryXmlMagic = 0x21324356; // "VC2!" read little-endian
constexpr size_t kBinaryXmlHeaderBytes = 8;
constexpr int kMaxByteCountDigits = 10;

/** Counts element openings ('<' not followed by '/', '!' or '?'), stopping early past `limit`. */
int countElementOpenings (const char* text, size_t length, int limit) noexcept
{
    int count = 0;
    for (size_t i = 0; i < length && text[i] != 0; ++i)
    {
        if (text[i] != '<')
            continue;
        const char next = i + 1 < length ? text[i + 1] : 0;
        if (next != '/' && next != '!' && next != '?' && ++count > limit)
            break;
    }
    return count;
}
} // namespace

std::unique_ptr<juce::XmlElement> readXmlFromBinary (const void* data, size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= kBinaryXmlHeaderBytes || sizeInBytes > (size_t)INT_MAX)
        return {};
    if (juce::ByteOrder::littleEndianInt (data) != kBinaryXmlMagic)
        return {};

    const auto declared = (int)juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declared <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + kBinaryXmlHeaderBytes;
    const auto textLength = std::min (sizeInBytes - kBinaryXmlHeaderBytes, (size_t)declared);
    if (countElementOpenings (text, textLength, kMaxStoredXmlElements) > kMaxStoredXmlElements)
        return {};

    return juce::AudioProcessor::getXmlFromBinary (data, (int)sizeInBytes);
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
        declared = declared * 10 + (uint64_t)(c - '0');
    }

    const auto payloadChars = (uint64_t)(trimmed.length() - dot - 1);
    if (declared > maxBytes || declared > payloadChars * 6 / 8)
        return false;

    return out.fromBase64Encoding (trimmed);
}
