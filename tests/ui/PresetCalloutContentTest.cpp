#include "state/ShippedPresets.h"
#include "ui/PresetCalloutContent.h"
#include "ui/QorGlobalLNF.h"
#include "support/TestSupport.h"
#include "PresetCalloutTestSupport.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace QorDialog;
using namespace vyrtest::ui;
using Row = PresetCalloutContent::Row;

namespace
{
/** Group headers with `sizes[i]` presets each, then the separator and the two actions. The preset
    whose key is `current` is marked as the current one. */
std::vector<Row> makeRows (std::initializer_list<int> sizes, const juce::String& current = {})
{
    std::vector<Row> rows;
    int group = 0;
    for (const int size : sizes)
    {
        const juce::String name ("Group " + juce::String (++group));
        rows.push_back ({ Row::groupHeader, name, name, false });
        for (int i = 1; i <= size; ++i)
        {
            const juce::String key (name + "/Preset " + juce::String (i));
            rows.push_back ({ Row::preset, key, "Preset " + juce::String (i), key == current });
        }
    }
    rows.push_back ({ Row::separator, {}, {}, false });
    rows.push_back ({ Row::savePresetAction, {}, {}, false });
    rows.push_back ({ Row::deletePresetAction, {}, {}, false });
    return rows;
}

/** A preset browser in a real callout box over a stand-in editor in a desktop window, made the way
    the editor makes it. The test owns the content and the box, so a callback can delete them. */
struct OpenCallout
{
    static constexpr int anchorX = 180, anchorY = 40;

    juce::Component editor;
    BorderlessCalloutLookAndFeel lookAndFeel;
    std::unique_ptr<PresetCalloutContent> content;
    std::unique_ptr<juce::CallOutBox> box;
    std::unique_ptr<DesktopWindow> window;
    std::vector<juce::String> calls;

    OpenCallout (std::vector<Row> rows, PresetCalloutContent::GroupState* groups = nullptr, bool canDelete = true,
                 int maxHeight = 260)
    {
        editor.setSize (704, 304);
        window = std::make_unique<DesktopWindow> (editor);
        content = std::make_unique<PresetCalloutContent> (
            std::move (rows), [this] (const juce::String& key) { calls.push_back ("chosen " + key); },
            [this] { calls.push_back ("save"); }, [this] { calls.push_back ("delete"); }, canDelete, groups,
            [this] { calls.push_back ("close"); });
        content->anchorX = anchorX;
        content->anchorY = anchorY;
        content->fixedWidth = 260;
        content->maxHeight = maxHeight;
        box = std::make_unique<juce::CallOutBox> (*content, juce::Rectangle<int> (300, 10, 100, 24), &editor);
        box->setArrowSize (0.0f);
        box->setLookAndFeel (&lookAndFeel);
        content->updateCalloutSize();
    }
    ~OpenCallout()
    {
        if (box != nullptr)
            box->setLookAndFeel (nullptr);
        box.reset();
        content.reset();
        window.reset();
    }

    HoverListBox& list() { return content->getList(); }
    int viewY() { return list().getViewport()->getViewPositionY(); }
    /** Centre of a visible row, in the editor's (and the window's) coordinates. */
    juce::Point<float> rowCentre (int row)
    {
        const auto inList = list().getRowPosition (row, true).getCentre();
        return editor.getLocalPoint (&list(), inList).toFloat();
    }
    void clickRow (int row) { window->click (rowCentre (row)); }
    int indexOfHeader (const juce::String& name)
    {
        const auto& rows = content->getVisibleRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == Row::groupHeader && rows[i].key == name)
                return static_cast<int> (i);
        return -1;
    }
    int indexOfKind (int kind)
    {
        const auto& rows = content->getVisibleRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == kind)
                return static_cast<int> (i);
        return -1;
    }
};

} // namespace

TEST (PresetCallout, FoldingMovesTheHeaderToTheTopAndSizesTheCallout)
{
    OpenCallout callout (makeRows ({ 12, 12, 12 }));
    EXPECT_EQ (callout.content->getHeight(), 260) << "42 rows are capped at maxHeight";
    EXPECT_EQ (callout.box->getBounds(), juce::Rectangle<int> (OpenCallout::anchorX, OpenCallout::anchorY, 260, 260));

    const int header = callout.indexOfHeader ("Group 2");
    ASSERT_EQ (header, 13);
    callout.list().getViewport()->setViewPosition (0, (header - 2) * PresetCalloutContent::rowHeight);
    callout.clickRow (header);

    EXPECT_EQ (callout.content->getVisibleRows().size(), 30u);
    EXPECT_EQ (callout.viewY(), 13 * PresetCalloutContent::rowHeight);
    EXPECT_EQ (callout.content->getVisibleRows()[13].kind, Row::groupHeader);
    EXPECT_EQ (callout.content->getVisibleRows()[14].key, "Group 3");
    EXPECT_TRUE (callout.calls.empty()) << "a header click neither chooses nor closes";

    // Without a height limit the callout follows the row count: 28 px per row plus 8.
    OpenCallout unlimited (makeRows ({ 3, 2 }), nullptr, true, 0);
    EXPECT_EQ (unlimited.content->getHeight(), 10 * 28 + 8);
    unlimited.clickRow (unlimited.indexOfHeader ("Group 1"));
    EXPECT_EQ (unlimited.content->getHeight(), 7 * 28 + 8);
    EXPECT_EQ (unlimited.box->getHeight(), 7 * 28 + 8);
}

TEST (PresetCallout, TheBoxStaysPinnedAtItsAnchorAfterAFold)
{
    OpenCallout callout (makeRows ({ 3, 2 }), nullptr, true, 0);
    callout.clickRow (callout.indexOfHeader ("Group 2"));
    EXPECT_EQ (callout.box->getPosition(), juce::Point<int> (OpenCallout::anchorX, OpenCallout::anchorY));
    vyrtest::pumpPostedMessages();
    EXPECT_EQ (callout.box->getPosition(), juce::Point<int> (OpenCallout::anchorX, OpenCallout::anchorY));
    EXPECT_EQ (callout.box->getBounds().withZeroOrigin(), callout.content->getLocalBounds());
}

TEST (PresetCallout, FoldingLivesInTheCallersMapAcrossOpenings)
{
    PresetCalloutContent::GroupState groups{ { "Group 1", false }, { "Retired", true } };
    {
        OpenCallout first (makeRows ({ 4, 3 }), &groups);
        EXPECT_EQ (groups.at ("Group 1"), false);
        EXPECT_EQ (groups.at ("Group 2"), true) << "an unknown group is added as expanded";
        EXPECT_EQ (first.content->getVisibleRows().size(), 1u + 1u + 3u + 3u);
        first.clickRow (first.indexOfHeader ("Group 2"));
        EXPECT_EQ (groups.at ("Group 2"), false);
    }
    OpenCallout reopened (makeRows ({ 4, 3 }), &groups);
    EXPECT_EQ (reopened.content->getVisibleRows().size(), 2u + 3u);
    EXPECT_EQ (groups.size(), 3u);

    // Without a map every content starts fully expanded.
    OpenCallout own (makeRows ({ 4, 3 }));
    EXPECT_EQ (own.content->getVisibleRows().size(), 12u);
}

TEST (PresetCallout, CurrentPresetOnTheEleventhRowOpensAsTheSecondRow)
{
    struct Case
    {
        const char* name;
        juce::String current;
        int expectedRow;
        int expectedViewY;
    };
    for (const Case& c : { Case{ "eleventh row", "Group 1/Preset 10", 10, 252 },
                           Case{ "first row", "Group 1/Preset 1", 1, 0 }, Case{ "none", {}, -1, 0 } })
    {
        SCOPED_TRACE (c.name);
        OpenCallout callout (makeRows ({ 20 }, c.current), nullptr, true, 200);
        EXPECT_EQ (callout.list().getSelectedRow(), c.expectedRow);
        EXPECT_EQ (callout.viewY(), c.expectedViewY);
    }
}

TEST (PresetCallout, WarningTakesAtMostHalfTheInnerHeight)
{
    ScopedShippedPresetFailureFlag restoreFlag;

    struct Case
    {
        const char* name;
        bool failed;
        int width;
    };
    for (const Case c : { Case{ "no failure", false, 260 }, Case{ "wide", true, 360 }, Case{ "narrow", true, 110 } })
    {
        SCOPED_TRACE (c.name);
        shippedPresetInstallFailed.store (c.failed);
        PresetCalloutContent content (makeRows ({ 6 }), {}, {}, {}, true, nullptr, {});
        content.setSize (c.width, 208);
        const auto& warning = content.getWarningLabel();
        const int w8 = c.width - 8, h8 = 200;
        const int expected = c.failed ? juce::jmin (warning.getTextHeightForWidth (w8), h8 / 2) : 0;
        EXPECT_EQ (warning.isVisible(), c.failed);
        if (c.failed)
        {
            EXPECT_EQ (warning.getBounds(), juce::Rectangle<int> (4, 4, w8, expected));
            EXPECT_TRUE (warning.getText().startsWith ("Some factory presets couldn't be updated."));
        }
        EXPECT_EQ (content.getList().getBounds(), juce::Rectangle<int> (4, 4 + expected, w8, h8 - expected));
        if (c.width == 110)
        {
            EXPECT_EQ (expected, 100);
        }
    }
}

TEST (PresetCallout, HoverLightsOnlyPresetAndActionRows)
{
    OpenCallout callout (makeRows ({ 2 }), nullptr, false, 0);
    const auto probe = [&] (int row)
    {
        const auto image = renderComponent (callout.editor, juce::Colour (0xFF202020u));
        auto point = callout.rowCentre (row).toInt();
        point.x =
            callout.editor.getLocalPoint (&callout.list(), juce::Point<int> (callout.list().getWidth() - 40, 0)).x;
        return pixelAt (image, point.x, point.y);
    };

    struct Case
    {
        const char* name;
        int row;
        bool lights;
    };
    // Rows: header, two presets, separator, save, unavailable delete.
    for (const Case c : { Case{ "header", 0, false }, Case{ "preset", 2, true }, Case{ "separator", 3, false },
                          Case{ "save", 4, true }, Case{ "unavailable delete", 5, true } })
    {
        SCOPED_TRACE (c.name);
        callout.window->moveMouseAway();
        ASSERT_EQ (callout.list().getHoverRow(), -1);
        const auto before = probe (c.row);
        callout.window->moveMouse (callout.rowCentre (c.row));
        EXPECT_EQ (callout.list().getHoverRow(), c.row);
        EXPECT_EQ (colourDistance (probe (c.row), before) > 20, c.lights);
    }
    callout.window->moveMouseAway();
    EXPECT_EQ (callout.list().getHoverRow(), -1);
}

TEST (PresetCallout, ClicksRunTheCallbacksThenClose)
{
    struct Case
    {
        const char* name;
        bool canDelete;
        int kind;
        std::vector<juce::String> calls;
    };
    const Case cases[] = {
        { "preset", true, Row::preset, { "chosen Group 1/Preset 1", "close" } },
        { "save", true, Row::savePresetAction, { "save", "close" } },
        { "delete", true, Row::deletePresetAction, { "delete", "close" } },
        { "unavailable delete only closes", false, Row::deletePresetAction, { "close" } },
        { "separator does nothing", true, Row::separator, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OpenCallout callout (makeRows ({ 2 }), nullptr, c.canDelete, 0);
        callout.clickRow (callout.indexOfKind (c.kind));
        EXPECT_EQ (callout.calls, c.calls);
    }
}

TEST (PresetCallout, OneWheelNotchScrollsOnce)
{
    struct Case
    {
        const char* name;
        bool smooth;
    };
    for (const Case c : { Case{ "notched", false }, Case{ "smooth", true } })
    {
        SCOPED_TRACE (c.name);
        OpenCallout callout (makeRows ({ 30 }), nullptr, true, 200);
        ASSERT_EQ (callout.viewY(), 0);
        juce::MouseWheelDetails wheel{};
        wheel.deltaY = -0.2f;
        wheel.isSmooth = c.smooth;
        callout.window->moveMouse (callout.rowCentre (2));
        callout.window->peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, callout.rowCentre (2),
                                                 juce::Time::currentTimeMillis(), wheel);
        // What the list's viewport makes of the wheel on its own: 0.2 x 14 steps of 28 px (the
        // scroll bars tell the viewport asynchronously).
        EXPECT_TRUE (
            vyrtest::pumpMessagesUntil ([&] { return callout.viewY() == juce::roundToInt (0.2f * 14.0f * 28.0f); }))
            << callout.viewY();
    }
}

TEST (PresetCallout, RowsReadTheirShownTextToAccessibilityClients)
{
    PresetCalloutContent content (makeRows ({ 1 }), {}, {}, {}, false, nullptr, {});
    const juce::StringArray expected{ "Group 1", "Preset 1", "", "Save Preset", "Delete Current Preset" };
    for (int row = 0; row < expected.size(); ++row)
        EXPECT_EQ (content.getNameForRow (row), expected[row]) << "row " << row;
}
