/*
 * Checks the embedded resource bundle: lookup by generated resource name, how those names are
 * derived from file names, the fonts, images and icons stored after the presets, and the format
 * and content of every shipped preset. shippedPresets parses each preset once into a ShippedPreset
 * record. The helpers countWhere, allWhere, rangeOf, offOrWithin and holds query those records. A
 * VYRAudioProcessor is built only to check that each preset value can be loaded exactly by its
 * parameter.
 */
#include "processor/VYRAudioProcessor.h"
#include "state/EmbeddedResources.h"
#include "state/EmbeddedResourcesPresetTable.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
// The string is built with the reported size rather than stopping at the first zero byte, so font
// and PNG bytes stay whole. An unknown name gives an empty string.
std::string resourceText (const char* name)
{
    int size = 0;
    const char* data = EmbeddedResources::getNamedResource (name, size);
    return data == nullptr ? std::string() : std::string (data, static_cast<size_t> (size));
}

// The name the build gives a file: ' ' and '.' become '_', other characters that are not ASCII
// letters, digits or '_' are dropped, a leading digit gets a '_' in front, a repeat gets "2".
std::vector<std::string> expectedResourceNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < EmbeddedResources::resourceCount; ++i)
    {
        std::string name;
        for (const char* c = EmbeddedResources::fileNames[i]; *c != 0; ++c)
        {
            if (*c == ' ' || *c == '.')
                name += '_';
            else if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_')
                name += *c;
        }
        // For example, "01-Studio Tape Echo.qor" loses its '-' and becomes
        // "01Studio_Tape_Echo_qor", then "_01Studio_Tape_Echo_qor" once the leading digit gets its
        // '_'.
        if (!name.empty() && name[0] >= '0' && name[0] <= '9')
            name = "_" + name;
        // Each earlier name equal to this one appends one "2", so the second of two identical file
        // names ends in "qor2".
        for (const auto& earlier : names)
            if (earlier == name)
                name += "2";
        names.push_back (name);
    }
    return names;
}
} // namespace

// In the table, expectedSize 0 means the lookup must fail and -1 means any positive size is
// accepted. expectedStart, when set, is compared against the first bytes of the resource.
TEST (EmbeddedResources, LooksUpByResourceNameOnly)
{
    struct Case
    {
        const char* label;
        const char* name;
        int expectedSize; // 0: no resource
        const char* expectedStart;
    };
    const std::string xmlStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<VYRParamsV2 ";
    // The cases show that only the exact generated name resolves. Dotted file names, a different
    // letter case, trailing spaces and an equal hash with different text all miss. "Ping &
    // Pong.qor" becomes "Ping__Pong_qor" because '&' is dropped and both spaces become '_'.
    const Case cases[] = {
        { "default preset", "Default_qor", 1280, xmlStart.c_str() },
        { "file name instead of resource name", "Default.qor", 0, nullptr },
        { "null name", nullptr, 0, nullptr },
        { "empty name", "", 0, nullptr },
        { "wrong letter case", "default_qor", 0, nullptr },
        { "trailing space", "Default_qor ", 0, nullptr },
        { "same hash as Default_qor, other text", "EFfault_qor", 0, nullptr },
        { "name from a file name with a leading digit", "_01Studio_Tape_Echo_qor", -1, xmlStart.c_str() },
        { "name from a file name with ' & '", "Ping__Pong_qor", -1, xmlStart.c_str() },
        { "second of two equal file names", "Ghost_Trails_qor2", -1, xmlStart.c_str() },
        { "Jost Black", "JostBlack_ttf", 61692, nullptr },
        { "Montserrat Bold", "MontserratBold_ttf", 335788, nullptr },
        { "Montserrat Light", "MontserratLight_ttf", 330888, nullptr },
        { "Montserrat Medium", "MontserratMedium_ttf", 330872, nullptr },
        { "main background", "VYR_BG_MAIN_png", -1, "\x89PNG\r\n" },
        { "high-pass icon", "VYR_HPF_svg", -1, "<svg " },
        { "note icon", "VYR_NOTE_CLEAN_svg", -1, "<svg " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // size starts at a nonzero value, so a miss is only accepted if the lookup resets it to 0.
        int size = 12345;
        const char* data = EmbeddedResources::getNamedResource (c.name, size);
        if (c.expectedSize == 0)
        {
            EXPECT_EQ (data, nullptr);
            EXPECT_EQ (size, 0);
            continue;
        }
        ASSERT_NE (data, nullptr);
        if (c.expectedSize > 0)
        {
            EXPECT_EQ (size, c.expectedSize);
        }
        else
        {
            EXPECT_GT (size, 0);
        }
        if (c.expectedStart != nullptr)
        {
            // The comparison length is limited to the smaller of size and the prefix length, so a
            // short resource cannot be read past its end.
            EXPECT_EQ (std::string (data, std::min (static_cast<size_t> (size), std::strlen (c.expectedStart))),
                       c.expectedStart);
        }
    }
}

// For every position, the generated name must match the one derived from the file name, appear
// only once, and resolve to non-empty bytes.
TEST (EmbeddedResources, NameListsFollowTheFileNamesAndEveryNameHasItsBytes)
{
    const auto expected = expectedResourceNames();
    std::set<std::string> seen;
    for (int i = 0; i < EmbeddedResources::resourceCount; ++i)
    {
        SCOPED_TRACE (EmbeddedResources::fileNames[i]);
        EXPECT_EQ (std::string (EmbeddedResources::namedResourceList[i]), expected[static_cast<size_t> (i)]);
        EXPECT_TRUE (seen.insert (EmbeddedResources::namedResourceList[i]).second);
        int size = 0;
        EXPECT_NE (EmbeddedResources::getNamedResource (EmbeddedResources::namedResourceList[i], size), nullptr);
        EXPECT_GT (size, 0);
    }
}

// Positions 160 to 173 follow the 160 presets. Fonts must match their exact size and TrueType tag,
// PNGs their IHDR header fields, and SVGs their root tag and viewBox.
TEST (EmbeddedResources, ArtworkFontsAndIconsSitAfterThePresets)
{
    enum Kind
    {
        png,
        ttf,
        svg
    };
    struct Row
    {
        int position;
        const char* fileName;
        const char* resourceName;
        Kind kind;
        int sizeBytes;       // fonts: exact size of the published file
        int widthPx;         // images
        int heightPx;        // images
        const char* viewBox; // icons
    };
    const Row rows[] = {
        { 160, "VYR_BG_MAIN.png", "VYR_BG_MAIN_png", png, 0, 1408, 608, nullptr },
        { 161, "JostBlack.ttf", "JostBlack_ttf", ttf, 61692, 0, 0, nullptr },
        { 162, "MontserratBold.ttf", "MontserratBold_ttf", ttf, 335788, 0, 0, nullptr },
        { 163, "MontserratLight.ttf", "MontserratLight_ttf", ttf, 330888, 0, 0, nullptr },
        { 164, "MontserratMedium.ttf", "MontserratMedium_ttf", ttf, 330872, 0, 0, nullptr },
        { 165, "TALVE_SLIDER_WHITE.png", "TALVE_SLIDER_WHITE_png", png, 0, 80, 80, nullptr },
        { 166, "PHAT_KNOB_BLACK_BIG.png", "PHAT_KNOB_BLACK_BIG_png", png, 0, 256, 256, nullptr },
        { 167, "PHAT_KNOB_BLACK_SMALL.png", "PHAT_KNOB_BLACK_SMALL_png", png, 0, 128, 128, nullptr },
        { 168, "PHAT_KNOB_WHITE.png", "PHAT_KNOB_WHITE_png", png, 0, 128, 128, nullptr },
        { 169, "VYR_BG_ADVANCED.png", "VYR_BG_ADVANCED_png", png, 0, 1408, 800, nullptr },
        { 170, "VYR HPF.svg", "VYR_HPF_svg", svg, 0, 0, 0, "0 0 77.651 24.578" },
        { 171, "VYR LPF.svg", "VYR_LPF_svg", svg, 0, 0, 0, "0 0 77.651 24.578" },
        { 172, "VYR_NOTE_CLEAN.svg", "VYR_NOTE_CLEAN_svg", svg, 0, 0, 0, "0 0 15.598 36.214" },
        { 173, "VYR_LOGO_CLEAN.svg", "VYR_LOGO_CLEAN_svg", svg, 0, 0, 0, "0 0 192.826 67.774" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.fileName);
        EXPECT_STREQ (EmbeddedResources::fileNames[row.position], row.fileName);
        EXPECT_STREQ (EmbeddedResources::namedResourceList[row.position], row.resourceName);
        const auto bytes = resourceText (row.resourceName);
        ASSERT_FALSE (bytes.empty());

        if (row.kind == ttf)
        {
            EXPECT_EQ (static_cast<int> (bytes.size()), row.sizeBytes);
            // A TrueType file starts with the version word 0x00010000.
            EXPECT_EQ (bytes.substr (0, 4), std::string ("\0\1\0\0", 4));
        }
        else if (row.kind == png)
        {
            // 33 bytes covers the 8-byte signature plus the IHDR chunk: 4 bytes length, 4 type, 13
            // data and 4 CRC. The reads below stop at byte 25.
            ASSERT_GT (bytes.size(), 33u);
            EXPECT_EQ (bytes.substr (0, 8), "\x89PNG\r\n\x1a\n");
            EXPECT_EQ (bytes.substr (12, 4), "IHDR");
            // Reads four bytes as a big-endian integer. For example, 00 00 05 80 at offset 16
            // gives a width of 1408.
            auto be32 = [&] (size_t at)
            {
                const auto byte = [&] (size_t i)
                { return static_cast<unsigned> (static_cast<unsigned char> (bytes[i])); };
                return static_cast<int> ((byte (at) << 24) | (byte (at + 1) << 16) | (byte (at + 2) << 8) |
                                         byte (at + 3));
            };
            EXPECT_EQ (be32 (16), row.widthPx);
            EXPECT_EQ (be32 (20), row.heightPx);
            EXPECT_EQ (static_cast<int> (bytes[24]), 8); // 8 bits per channel
            EXPECT_EQ (static_cast<int> (bytes[25]), 6); // RGBA
        }
        else
        {
            // The SVG bytes are decoded as UTF-8 before XML parsing, and a parse failure gives
            // nullptr.
            auto xml =
                juce::XmlDocument::parse (juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size())));
            ASSERT_NE (xml, nullptr);
            EXPECT_TRUE (xml->hasTagName ("svg"));
            EXPECT_EQ (xml->getStringAttribute ("viewBox"), row.viewBox);
        }
    }
}

// The note icon must be a single path element whose fill, compared without regard to letter case,
// is #231f20.
TEST (EmbeddedResources, NoteIconIsOnePathInTheRecolouredFill)
{
    auto xml = juce::XmlDocument::parse (juce::String (resourceText ("VYR_NOTE_CLEAN_svg")));
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getNumChildElements(), 1);
    EXPECT_TRUE (xml->getChildElement (0)->hasTagName ("path"));
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("fill").toLowerCase(), "#231f20");
}

TEST (EmbeddedResources, LogoThirdElementIsTheSeparateTintedLayer)
{
    // The logo widget hides the third child in one layer and shows only it in the other; both
    // recolour #231f20 (and the first layer also #2d2d2d) to the tint.
    auto xml = juce::XmlDocument::parse (juce::String (resourceText ("VYR_LOGO_CLEAN_svg")));
    ASSERT_NE (xml, nullptr);
    // At least three children are required because child index 2 is read next.
    ASSERT_GE (xml->getNumChildElements(), 3);
    EXPECT_EQ (xml->getChildElement (2)->getStringAttribute ("fill").toLowerCase(), "#231f20");
    // Every child may use only one of the two recoloured fills, and none may carry an opacity
    // attribute.
    for (auto* child : xml->getChildIterator())
    {
        const auto fill = child->getStringAttribute ("fill").toLowerCase();
        EXPECT_TRUE (fill == "#231f20" || fill == "#2d2d2d") << fill;
        EXPECT_FALSE (child->hasAttribute ("opacity"));
    }
}

// ---------------------------------------------------------------------------------------------
// The shipped presets

namespace
{
// Holds one preset: its path split into folder and display name, its raw text, and each PARAM as a
// parsed number, as the exact value text, and in file order.
struct ShippedPreset
{
    std::string path;   // "Folder/Name.qor"
    std::string folder; // "Folder"
    std::string name;   // "Name"
    std::string text;
    std::map<std::string, double> values;
    std::map<std::string, std::string> valueTexts;
    std::vector<std::string> order;

    // Uses at(), so an id the preset does not list throws instead of reading as 0.
    double operator[] (const char* id) const { return values.at (id); }
};

// The 27 parameter ids in the order every preset except Default writes them.
const char* const shippedOrder[] = {
    parameterId (rawBypassOn),         parameterId (rawInputGain),       parameterId (rawOutputGain),
    parameterId (rawClipMode),         parameterId (rawTubeMix),         parameterId (rawDelayTimeMs),
    parameterId (rawDelaySyncOn),      parameterId (rawDelayNote),       parameterId (rawDelayFeedback),
    parameterId (rawDelayMix),         parameterId (rawDelayType),       parameterId (rawDelayStyle),
    parameterId (rawDelayTone),        parameterId (rawDelayWidth),      parameterId (rawDelayDrive),
    parameterId (rawDelayMod),         parameterId (rawDelayModMode),    parameterId (rawDelayDuck),
    parameterId (rawDelayWetHpf),      parameterId (rawDelayWetLpf),     parameterId (rawDelaySpreadMs),
    parameterId (rawDelayRateHz),      parameterId (rawDelayReverbMode), parameterId (rawDelayReverbSend),
    parameterId (rawDelayReverbDecay), parameterId (rawDelayReverbDamp), parameterId (rawDelayDetune)
};

const std::vector<ShippedPreset>& shippedPresets()
{
    // The lambda runs once, on the first call, into a function-local static. Every test after that
    // shares the same parsed list.
    static const std::vector<ShippedPreset> presets = []
    {
        std::vector<ShippedPreset> list;
        for (const auto& row : EmbeddedResources::factoryPresetTable)
        {
            ShippedPreset p;
            p.path = row.relativePath;
            p.folder = p.path.substr (0, p.path.find ('/'));
            // Removes the folder, the '/' and the 4-character ".qor". For example,
            // "Factory/Default.qor" (19 chars, folder 7) gives substr(8, 19 - 7 - 5 = 7) =
            // "Default".
            p.name = p.path.substr (p.folder.size() + 1, p.path.size() - p.folder.size() - 5);
            p.text = resourceText (row.resourceName);
            // If the XML fails to parse, the preset keeps empty values and order, and the later
            // order-size check fails.
            if (auto xml =
                    juce::XmlDocument::parse (juce::String::fromUTF8 (p.text.data(), static_cast<int> (p.text.size()))))
            {
                for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                {
                    const auto id = param->getStringAttribute ("id").toStdString();
                    p.order.push_back (id);
                    p.valueTexts[id] = param->getStringAttribute ("value").toStdString();
                    p.values[id] = param->getDoubleAttribute ("value");
                }
            }
            list.push_back (std::move (p));
        }
        return list;
    }();
    return presets;
}

// Applies the predicate to every shipped preset and counts how many satisfy it.
int countWhere (const std::function<bool (const ShippedPreset&)>& predicate)
{
    int n = 0;
    for (const auto& p : shippedPresets())
        n += predicate (p) ? 1 : 0;
    return n;
}

// True only when the predicate holds for every preset. With no presets it compares 0 to 0 and is
// true.
bool allWhere (const std::function<bool (const ShippedPreset&)>& predicate)
{
    return countWhere (predicate) == static_cast<int> (shippedPresets().size());
}

// Starts from opposite extremes, so the result is the true minimum and maximum over all presets.
// p[id] throws if any preset lacks the id.
std::pair<double, double> rangeOf (const char* id)
{
    double lo = 1.0e9, hi = -1.0e9;
    for (const auto& p : shippedPresets())
    {
        lo = std::min (lo, p[id]);
        hi = std::max (hi, p[id]);
    }
    return { lo, hi };
}

// Every preset has the filter parameter at its off value or inside [lo, hi].
bool offOrWithin (const char* id, double offValue, double lo, double hi)
{
    return allWhere ([&] (const ShippedPreset& p) { return p[id] == offValue || (p[id] >= lo && p[id] <= hi); });
}

bool isDefault (const ShippedPreset& p)
{
    return p.path == "Factory/Default.qor";
}

// Every listed id must be within 1e-9 of its value. A missing id throws rather than returning
// false.
bool holds (const ShippedPreset& p, std::initializer_list<std::pair<const char*, double>> expected)
{
    for (const auto& [id, value] : expected)
        if (std::abs (p[id] - value) > 1.0e-9)
            return false;
    return true;
}
} // namespace

// The 15 folders add up to 20 + 14 × 10 = 160 rows, in table order. Row i must name resource i,
// and its file part must equal file name i, so the presets fill resource positions 0 to 159.
TEST (EmbeddedResources, PresetTableRowsNameTheResourcesInOrder)
{
    const std::pair<const char*, int> folders[] = {
        { "Factory", 20 },
        { "Classics", 10 },
        { "Style Tour", 10 },
        { "Vocal", 10 },
        { "Chorus & Modulation", 10 },
        { "Reverbs & Spaces", 10 },
        { "Guitar", 10 },
        { "Bass", 10 },
        { "Drums", 10 },
        { "Solo", 10 },
        { "Rhythmic", 10 },
        { "Vocal FX", 10 },
        { "Sound Design", 10 },
        { "Feedbackers", 10 },
        { "Creative", 10 },
    };
    ASSERT_EQ (EmbeddedResources::factoryPresetCount, 160);

    int row = 0;
    for (const auto& [folder, count] : folders)
    {
        for (int i = 0; i < count; ++i, ++row)
        {
            const auto& entry = EmbeddedResources::factoryPresetTable[row];
            const std::string path = entry.relativePath;
            SCOPED_TRACE (path);
            EXPECT_EQ (path.substr (0, path.find ('/')), folder);
            EXPECT_EQ (path.substr (path.size() - 4), ".qor");
            EXPECT_STREQ (entry.resourceName, EmbeddedResources::namedResourceList[row]);
            EXPECT_EQ (path.substr (path.find ('/') + 1), EmbeddedResources::fileNames[row]);
        }
    }
    EXPECT_EQ (row, 160);
}

// Every preset must have the same header and footer, no carriage returns, a size of 1275 to 1283
// bytes, and exactly 27 PARAM entries.
TEST (EmbeddedResources, EveryPresetHasTheShippedForm)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
                             "<VYRParamsV2 filterOffSentinelsVersion=\"1\" vyrDampDirectionVersion=\"1\">\n";
    for (const auto& p : shippedPresets())
    {
        SCOPED_TRACE (p.path);
        EXPECT_EQ (p.text.compare (0, head.size(), head), 0);
        EXPECT_EQ (p.text.find ('\r'), std::string::npos);
        const std::string tail = "\n</VYRParamsV2>\n";
        ASSERT_GE (p.text.size(), tail.size());
        EXPECT_EQ (p.text.substr (p.text.size() - tail.size()), tail);
        EXPECT_GE (p.text.size(), 1275u);
        EXPECT_LE (p.text.size(), 1283u);
        ASSERT_EQ (p.order.size(), 27u);

        std::vector<std::string> expectedOrder (std::begin (shippedOrder), std::end (shippedOrder));
        if (isDefault (p))
        {
            // The start-up preset lists detune right after drive and writes it "0.0".
            expectedOrder.pop_back();
            // Index 15 is just after drive in shippedOrder, so detune moves from last place to
            // before mod.
            expectedOrder.insert (expectedOrder.begin() + 15, parameterId (rawDelayDetune));
            EXPECT_EQ (p.valueTexts.at (parameterId (rawDelayDetune)), "0.0");
        }
        else
        {
            EXPECT_EQ (p.valueTexts.at (parameterId (rawDelayDetune)), "0");
        }
        EXPECT_EQ (p.order, expectedOrder);

        // One PARAM per line: two spaces, the id, then the value, as an empty element.
        std::vector<std::string> lines;
        // Only lines ending in '\n' are collected. Header, blank line, root tag, 27 PARAM lines
        // and closing tag make 31, and the PARAM lines start at index 3.
        for (size_t start = 0, end; (end = p.text.find ('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back (p.text.substr (start, end - start));
        ASSERT_EQ (lines.size(), 31u);
        for (size_t i = 0; i < expectedOrder.size(); ++i)
            EXPECT_EQ (lines[i + 3], "  <PARAM id=\"" + expectedOrder[i] + "\" value=\"" +
                                         p.valueTexts.at (expectedOrder[i]) + "\"/>");

        for (const auto& [id, text] : p.valueTexts)
        {
            if (id == parameterId (rawDelayDetune))
                continue;
            // Every value other than detune must have one or two decimals. "0.25" has 2 and
            // "250.0" has 1, while a bare "0" has none and fails.
            const auto point = text.find ('.');
            const auto decimals = point == std::string::npos ? 0 : text.size() - point - 1;
            EXPECT_TRUE (decimals == 1 || decimals == 2) << id << " = " << text;
        }
    }
}

// The Default text must be exactly 1280 bytes, the same size the lookup test expects for
// Default_qor, and must hold all 27 listed values.
TEST (EmbeddedResources, DefaultPresetIsTheStartUpState)
{
    const auto& all = shippedPresets();
    const auto it = std::find_if (all.begin(), all.end(), isDefault);
    ASSERT_NE (it, all.end());
    EXPECT_EQ (it->text.size(), 1280u);
    EXPECT_TRUE (holds (*it, { { parameterId (rawBypassOn), 0 },        { parameterId (rawInputGain), 0 },
                               { parameterId (rawOutputGain), 0 },      { parameterId (rawClipMode), 1 },
                               { parameterId (rawTubeMix), 0 },         { parameterId (rawDelayTimeMs), 250 },
                               { parameterId (rawDelaySyncOn), 1 },     { parameterId (rawDelayNote), 5 },
                               { parameterId (rawDelayFeedback), 50 },  { parameterId (rawDelayMix), 25 },
                               { parameterId (rawDelayType), 4 },       { parameterId (rawDelayStyle), 0 },
                               { parameterId (rawDelayTone), 50 },      { parameterId (rawDelayWidth), 100 },
                               { parameterId (rawDelayDrive), 0 },      { parameterId (rawDelayDetune), 0 },
                               { parameterId (rawDelayMod), 10 },       { parameterId (rawDelayModMode), 0 },
                               { parameterId (rawDelayDuck), 0 },       { parameterId (rawDelayWetHpf), 0 },
                               { parameterId (rawDelayWetLpf), 20001 }, { parameterId (rawDelaySpreadMs), 10 },
                               { parameterId (rawDelayRateHz), 0.25 },  { parameterId (rawDelayReverbMode), 0 },
                               { parameterId (rawDelayReverbSend), 0 }, { parameterId (rawDelayReverbDecay), 4 },
                               { parameterId (rawDelayReverbDamp), 50 } }));
}

// Each fact pairs a description with a predicate over the whole preset list. The descriptions are
// printed only for facts that fail.
TEST (EmbeddedResources, ShippedPresetsHoldTheSetFacts)
{
    using Range = std::pair<double, double>;
    struct Fact
    {
        const char* description;
        std::function<bool()> holds;
    };
    const Fact facts[] = {
        { "bypass off, limiter SAFE, detune 0 everywhere",
          []
          {
              return allWhere (
                  [] (auto& p)
                  {
                      return p[parameterId (rawBypassOn)] == 0 && p[parameterId (rawClipMode)] == 1 &&
                             p[parameterId (rawDelayDetune)] == 0;
                  });
          } },
        { "reverb style VYR in all but Default, which has SMOOTH",
          [] {
              // Default must have reverb mode 0 and every other preset mode 4.
              return allWhere ([] (auto& p) { return p[parameterId (rawDelayReverbMode)] == (isDefault (p) ? 0 : 4); });
          } },
        { "tempo sync on in 116",
          [] { return countWhere ([] (auto& p) { return p[parameterId (rawDelaySyncOn)] == 1; }) == 116; } },
        { "low-pass off (20001) in 30",
          [] { return countWhere ([] (auto& p) { return p[parameterId (rawDelayWetLpf)] == 20001; }) == 30; } },
        { "other low-pass values 2100 .. 13000",
          [] { return offOrWithin (parameterId (rawDelayWetLpf), 20001, 2100, 13000); } },
        { "high-pass off (0) in 20",
          [] { return countWhere ([] (auto& p) { return p[parameterId (rawDelayWetHpf)] == 0; }) == 20; } },
        { "other high-pass values 10 .. 650", [] { return offOrWithin (parameterId (rawDelayWetHpf), 0, 10, 650); } },
        { "feedback 5 .. 132", [] { return rangeOf (parameterId (rawDelayFeedback)) == Range (5, 132); } },
        { "feedback above 100 in 11",
          [] { return countWhere ([] (auto& p) { return p[parameterId (rawDelayFeedback)] > 100; }) == 11; } },
        { "width 0 .. 200", [] { return rangeOf (parameterId (rawDelayWidth)) == Range (0, 200); } },
        { "mix 16 .. 96", [] { return rangeOf (parameterId (rawDelayMix)) == Range (16, 96); } },
        { "time 34 .. 820 ms", [] { return rangeOf (parameterId (rawDelayTimeMs)) == Range (34, 820); } },
        { "input gain -1.5 .. 0 dB",
          [] {
              // rangeOf is called twice, and each call scans every preset again.
              return rangeOf (parameterId (rawInputGain)).first >= -1.5 &&
                     rangeOf (parameterId (rawInputGain)).second <= 0;
          } },
        { "output gain -1.5 .. 0 dB",
          [] {
              return rangeOf (parameterId (rawOutputGain)).first >= -1.5 &&
                     rangeOf (parameterId (rawOutputGain)).second <= 0;
          } },
        { "first Classics preset is the tape echo at 250 ms on a quarter note",
          []
          {
              const auto& all = shippedPresets();
              // Finds the first Classics preset in table order. Its name must start with "01-" and
              // it must hold every listed value.
              auto first = std::find_if (all.begin(), all.end(), [] (auto& p) { return p.folder == "Classics"; });
              return first != all.end() && first->name.rfind ("01-", 0) == 0 &&
                     holds (*first, { { parameterId (rawDelayType), 4 },
                                      { parameterId (rawDelayTimeMs), 250 },
                                      { parameterId (rawDelaySyncOn), 1 },
                                      { parameterId (rawDelayNote), 5 },
                                      { parameterId (rawDelayFeedback), 62 },
                                      { parameterId (rawDelayMix), 55 },
                                      { parameterId (rawDelayWidth), 110 },
                                      { parameterId (rawDelayDrive), 14 },
                                      { parameterId (rawDelayWetHpf), 20 },
                                      { parameterId (rawDelayWetLpf), 9200 },
                                      { parameterId (rawDelayReverbSend), 4 },
                                      { parameterId (rawDelayReverbDecay), 2 },
                                      { parameterId (rawDelayReverbDamp), 40 } });
          } },
        { "a Feedbackers preset runs feedback 128 through Rich Mod",
          []
          {
              // It is enough that at least one Feedbackers preset holds all of these values.
              return countWhere (
                         [] (auto& p)
                         {
                             return p.folder == "Feedbackers" &&
                                    holds (p, { { parameterId (rawDelayFeedback), 128 },
                                                { parameterId (rawDelayMix), 82 },
                                                { parameterId (rawDelayWidth), 170 },
                                                { parameterId (rawDelayMod), 60 },
                                                { parameterId (rawDelayType), 6 },
                                                { parameterId (rawDelayReverbSend), 14 },
                                                { parameterId (rawDelayReverbDecay), 5 } });
                         }) >= 1;
          } },
        { "Classics names numbered 01 to 10",
          []
          {
              // n is incremented before it is formatted, so the k-th Classics preset in table
              // order must start with k padded to two digits. For example, the 7th must start with
              // "07-". Exactly ten must exist.
              int n = 0;
              for (const auto& p : shippedPresets())
                  if (p.folder == "Classics" &&
                      p.name.rfind (juce::String (++n).paddedLeft ('0', 2).toStdString() + "-", 0) != 0)
                      return false;
              return n == 10;
          } },
        { "one display name in two folders, Guitar and Vocal FX",
          []
          {
              std::map<std::string, std::set<std::string>> foldersByName;
              for (const auto& p : shippedPresets())
                  foldersByName[p.name].insert (p.folder);
              int shared = 0;
              for (const auto& [name, folders] : foldersByName)
                  if (folders.size() > 1)
                      shared += folders == std::set<std::string>{ "Guitar", "Vocal FX" } ? 1 : 100;
              return shared == 1;
          } },
    };

    ASSERT_EQ (shippedPresets().size(), 160u);
    for (const auto& fact : facts)
        EXPECT_TRUE (fact.holds()) << fact.description;
}

TEST (EmbeddedResources, EveryPresetValueIsLegalForItsParameter)
{
    // A legal value comes back unchanged from the parameter's own mapping and snapping, so a shipped
    // preset loads to exactly the values it lists.
    VYRAudioProcessor processor;
    for (const auto& p : shippedPresets())
    {
        SCOPED_TRACE (p.path);
        for (const auto& [id, value] : p.values)
        {
            // Every id in a preset must name a parameter of the processor's tree.
            auto* parameter = processor.getParameterTree().getParameter (id);
            ASSERT_NE (parameter, nullptr) << id;
            const auto& range = parameter->getNormalisableRange();
            EXPECT_GE (value, range.start) << id;
            EXPECT_LE (value, range.end) << id;
            // The value goes to the normalised 0 to 1 range and back, so any snapping or rounding
            // in the range shows up as a difference above 1e-4.
            const float back = parameter->convertFrom0to1 (parameter->convertTo0to1 (static_cast<float> (value)));
            EXPECT_NEAR (back, value, 1.0e-4) << id;
        }
    }
}

// The PNGs must decode through JUCE at their listed sizes with an alpha channel, and each SVG icon
// must build a Drawable with non-empty bounds.
TEST (EmbeddedResources, ImagesDecodeAndIconsTakeTheTint)
{
    struct Picture
    {
        const char* name;
        int widthPx;
        int heightPx;
    };
    const Picture pictures[] = {
        { "VYR_BG_MAIN_png", 1408, 608 },        { "TALVE_SLIDER_WHITE_png", 80, 80 },
        { "PHAT_KNOB_BLACK_BIG_png", 256, 256 }, { "PHAT_KNOB_BLACK_SMALL_png", 128, 128 },
        { "PHAT_KNOB_WHITE_png", 128, 128 },     { "VYR_BG_ADVANCED_png", 1408, 800 },
    };
    for (const auto& picture : pictures)
    {
        SCOPED_TRACE (picture.name);
        const auto bytes = resourceText (picture.name);
        const auto image = juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size());
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), picture.widthPx);
        EXPECT_EQ (image.getHeight(), picture.heightPx);
        EXPECT_TRUE (image.hasAlphaChannel());
    }

    // The icon widgets recolour #231f20 to their tint; every icon must carry it.
    for (const char* name : { "VYR_HPF_svg", "VYR_LPF_svg", "VYR_NOTE_CLEAN_svg", "VYR_LOGO_CLEAN_svg" })
    {
        SCOPED_TRACE (name);
        const auto bytes = resourceText (name);
        auto drawable = juce::Drawable::createFromImageData (bytes.data(), bytes.size());
        ASSERT_NE (drawable, nullptr);
        EXPECT_FALSE (drawable->getDrawableBounds().isEmpty());
        // replaceColour returns true only if at least one #231f20 element was recoloured, which
        // shows the icon uses the tint colour.
        EXPECT_TRUE (drawable->replaceColour (juce::Colour (0xFF231F20), juce::Colours::red));
    }
}
