#include "state/StateBlobReader.h"

#include <gtest/gtest.h>

#include <cstring>

TEST (StateBlobReader, Base64RefusesDeclaredSizesTheTextCannotCarry)
{
    juce::MemoryBlock original;
    for (int i = 0; i < 300; ++i)
        original.append (&i, 1);
    const auto good = original.toBase64Encoding();

    struct Case
    {
        const char* name;
        juce::String text;
        bool decoded;
    };
    const Case cases[] = {
        { "JUCE's own form", good, true },
        { "blanks around it", "\n  " + good + "  \n", true },
        { "empty block", "0.", true },
        { "negative size", "-1.AAAA", false },
        { "two gigabytes declared", "2000000000.x", false },
        { "more bytes than characters carry", "301." + good.fromFirstOccurrenceOf (".", false, false), false },
        { "size above the cap",
          juce::String (kMaxSlotBlobBytes + 1) + "." + juce::String::repeatedString ("A", 2000000), false },
        { "size with a sign", "+3.AAAA", false },
        { "size with letters", "3x.AAAA", false },
        { "size too long", "00000000001.AAAA", false },
        { "no point", "AAAA", false },
        { "no size", ".AAAA", false },
        { "empty", "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock out;
        EXPECT_EQ (decodeBase64Block (c.text, out, kMaxSlotBlobBytes), c.decoded);
        if (!c.decoded)
        {
            EXPECT_EQ (out.getSize(), 0u);
        }
    }

    juce::MemoryBlock out;
    ASSERT_TRUE (decodeBase64Block (good, out, kMaxSlotBlobBytes));
    EXPECT_EQ (out, original);
}

TEST (StateBlobReader, BinaryXmlRefusesForeignBytesAndDeepNesting)
{
    const auto wrap = [] (const juce::String& text)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), block);
        return block;
    };

    const auto good = wrap (R"(<ROOT a="1"><CHILD/><!-- note --></ROOT>)");
    const auto xml = readXmlFromBinary (good.getData(), good.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("ROOT"));

    // Hand-made wrappers: JUCE's writer would refuse to nest this deep itself.
    const auto wrapText = [] (const juce::String& text, int declaredLength)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (declaredLength);
        out << text;
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    const auto nested = [] (int depth)
    { return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth); };

    const auto shallow = wrapText (nested (500), nested (500).length() + 1);
    EXPECT_NE (readXmlFromBinary (shallow.getData(), shallow.getSize()), nullptr);

    // Deep enough to exhaust the stack in the recursive parser if it ever got there.
    const auto deep = wrapText (nested (200000), nested (200000).length() + 1);
    EXPECT_EQ (readXmlFromBinary (deep.getData(), deep.getSize()), nullptr);

    // JUCE's parser never returns from a processing instruction inside an element, and expands
    // entities a DOCTYPE defines; stored states have neither.
    struct Markup
    {
        const char* name;
        const char* text;
        bool accepted;
    };
    const Markup markup[] = {
        { "leading declaration", R"(<?xml version="1.0"?><ROOT><!-- c --><![CDATA[x]]></ROOT>)", true },
        { "instruction inside an element", "<?\?><2 i=\"\"><?\?>E", false },
        { "instruction after the root opens", R"(<?xml version="1.0"?><ROOT><?pi?>text</ROOT>)", false },
        { "doctype", R"(<!DOCTYPE r [<!ENTITY e "<??><a>x">]><ROOT>&e;</ROOT>)", false },
        { "instruction hidden by a stray continuation byte", "<?\?><V i=\"\"><\xbf?>f", false },
        { "overlong '<'", "<ROOT>\xc0\xbc?x</ROOT>", false },
        { "truncated sequence", "<ROOT>\xe2\x82</ROOT>", false },
        { "well-formed accents and symbols", "<ROOT a=\"\xc3\x81\xe2\x82\xac\xf0\x9f\x8e\xb8\"/>", true },
    };
    for (const auto& m : markup)
    {
        SCOPED_TRACE (m.name);
        const auto block =
            wrapText (juce::String (juce::CharPointer_UTF8 (m.text)), static_cast<int> (std::strlen (m.text)) + 1);
        EXPECT_EQ (readXmlFromBinary (block.getData(), block.getSize()) != nullptr, m.accepted);
    }

    juce::MemoryBlock random (4096);
    juce::Random rng (7);
    rng.fillBitsRandomly (random.getData(), random.getSize());
    EXPECT_EQ (readXmlFromBinary (random.getData(), random.getSize()), nullptr);

    const auto negativeLength = wrapText ("<ROOT/>", -5);
    EXPECT_EQ (readXmlFromBinary (negativeLength.getData(), negativeLength.getSize()), nullptr);
    const auto lengthPastEnd = wrapText ("<ROOT/>", 0x7fffffff);
    EXPECT_NE (readXmlFromBinary (lengthPastEnd.getData(), lengthPastEnd.getSize()), nullptr);

    EXPECT_EQ (readXmlFromBinary (good.getData(), 8), nullptr);
    EXPECT_EQ (readXmlFromBinary (nullptr, 100), nullptr);
}
