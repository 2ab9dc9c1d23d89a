// Objects deleted by their own callbacks: the state menu by an entry's action, a dialog host by its
// completion or result callback, and the preset browser by one of its callbacks. These tests also
// run under AddressSanitizer, where any read of the freed objects fails them.
#include "ui/DialogContents.h"
#include "ui/PresetCalloutContent.h"
#include "ui/QorStateMenu.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace QorDialog;
using namespace vyrtest::ui;

namespace
{
struct StandInEditor
{
    juce::Component editor;
    std::unique_ptr<DesktopWindow> window;
    StandInEditor()
    {
        editor.setSize (704, 304);
        window = std::make_unique<DesktopWindow> (editor);
    }
};
} // namespace

TEST (DialogLifetime, StateMenuDeletedByItsActionSkipsTheCommonCallback)
{
    StandInEditor stage;
    QorStateMenu* menu = nullptr;
    int chosen = 0;
    juce::String seenAfterDelete;
    menu = new QorStateMenu (
        "Copy A to B", true,
        [&menu, &seenAfterDelete, note = juce::String ("captured state outlives the menu")]
        {
            delete menu;
            menu = nullptr;
            seenAfterDelete = note;
        },
        {}, {}, {}, [&] { ++chosen; });
    stage.editor.addAndMakeVisible (menu);
    menu->setBounds (0, 0, 160, 128);

    stage.window->click ({ 80.0f, 16.0f });
    EXPECT_EQ (menu, nullptr);
    EXPECT_EQ (seenAfterDelete, "captured state outlives the menu");
    EXPECT_EQ (chosen, 0);
    EXPECT_EQ (stage.editor.getNumChildComponents(), 0);
}

TEST (DialogLifetime, StateMenuDeletedByTheCommonCallback)
{
    StandInEditor stage;
    QorStateMenu* menu = nullptr;
    std::vector<juce::String> calls;
    menu = new QorStateMenu (
        "Copy A to B", true, {}, {}, {}, [&] { calls.push_back ("reset"); },
        [&]
        {
            calls.push_back ("chosen");
            delete menu;
            menu = nullptr;
        });
    stage.editor.addAndMakeVisible (menu);
    menu->setBounds (0, 0, 160, 128);

    stage.window->click ({ 80.0f, 112.0f });
    EXPECT_EQ (menu, nullptr);
    EXPECT_EQ (calls, (std::vector<juce::String>{ "reset", "chosen" }));
}

TEST (DialogLifetime, DialogHostDeletedByItsCallbacks)
{
    struct Case
    {
        const char* name;
        bool byResult;
    };
    for (const Case c : { Case{ "result callback, from Escape", true }, Case{ "completion callback", false } })
    {
        SCOPED_TRACE (c.name);
        StandInEditor stage;
        ScopedManualClock clock;
        EmbeddedDialogHost* host = nullptr;
        std::vector<int> results;
        host = new EmbeddedDialogHost (std::make_unique<ConfirmContent> ("Title", "Message", "", ""),
                                       [&] (int r)
                                       {
                                           results.push_back (r);
                                           if (c.byResult)
                                           {
                                               delete host;
                                               host = nullptr;
                                           }
                                       });
        stage.editor.addAndMakeVisible (host);
        host->setBounds (stage.editor.getLocalBounds());
        host->show();
        host->grabKeyboardFocus();

        if (c.byResult)
        {
            EXPECT_TRUE (stage.window->pressKey (juce::KeyPress (juce::KeyPress::escapeKey)));
        }
        else
        {
            host->dismiss (
                [&]
                {
                    delete host;
                    host = nullptr;
                });
            for (int i = 0; i < 20 && host != nullptr; ++i)
            {
                clock.advance (16.0);
                host->timerCallback();
            }
        }
        EXPECT_EQ (host, nullptr);
        EXPECT_EQ (stage.editor.getNumChildComponents(), 0);
    }
}

TEST (DialogLifetime, CalloutContentDeletedByItsCallbackIsNotAskedToClose)
{
    using Row = PresetCalloutContent::Row;
    StandInEditor stage;
    std::unique_ptr<PresetCalloutContent> content;
    std::unique_ptr<juce::CallOutBox> box;
    std::vector<juce::String> calls;
    const auto closeEverything = [&]
    {
        box.reset();
        content.reset();
    };

    content = std::make_unique<PresetCalloutContent> (
        std::vector<Row>{ { Row::groupHeader, "Factory", "Factory", false },
                          { Row::preset, "Factory/Default", "Default", false },
                          { Row::separator, {}, {}, false },
                          { Row::savePresetAction, {}, {}, false },
                          { Row::deletePresetAction, {}, {}, false } },
        [&] (const juce::String& key)
        {
            calls.push_back (key);
            closeEverything();
        },
        [&]
        {
            calls.push_back ("save");
            closeEverything();
        },
        std::function<void()>(), false, nullptr, [&] { calls.push_back ("close"); });
    content->fixedWidth = 240;
    box = std::make_unique<juce::CallOutBox> (*content, juce::Rectangle<int> (300, 10, 100, 24), &stage.editor);
    content->updateCalloutSize();

    const auto rowCentre = [&] (int row)
    {
        auto& list = content->getList();
        return stage.editor.getLocalPoint (&list, list.getRowPosition (row, true).getCentre()).toFloat();
    };
    stage.window->click (rowCentre (1));
    EXPECT_EQ (content, nullptr);
    EXPECT_EQ (calls, std::vector<juce::String>{ "Factory/Default" });
}
