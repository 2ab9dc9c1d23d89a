// Closing the window while its dialogs show or fade out: no result arrives afterwards and no dialog
// outlives the editor. Also runs under AddressSanitizer, where any touch of a freed dialog fails it.
#include "editor/support/EditorDialogSupport.h"
#include "editor/support/EditorFixture.h"

using namespace vyrtest::editor;
using namespace vyrtest::ui;

namespace
{
using EditorDialogLifetimeTest = EditorFixture;
} // namespace

TEST_F (EditorDialogLifetimeTest, ClosingTheEditorEndsItsDialogsWithoutResults)
{
    enum class Stage
    {
        showing,
        fadingOut,
        fadingOutUnderANewDialog
    };
    struct Case
    {
        const char* name;
        Stage stage;
        int resultsBeforeClosing;
    };
    const Case cases[] = {
        { "dialog showing", Stage::showing, 0 },
        { "dialog fading out", Stage::fadingOut, 1 },
        { "dialog fading out under the one its result opened", Stage::fadingOutUnderANewDialog, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedManualClock clock;
        auto& e = openEditor();
        ASSERT_TRUE (waitForWindowFocus (e));
        int results = 0;
        e.showConfirmDialog ("Title", "Message", "", "Cancel",
                             [&results, &e, stage = c.stage] (int)
                             {
                                 ++results;
                                 if (stage == Stage::fadingOutUnderANewDialog)
                                     e.showPresetNameDialog ("Name", "Prompt", "x",
                                                             [&results] (int, const juce::String&) { ++results; });
                             });

        std::vector<juce::Component::SafePointer<juce::Component>> hosts{ e.topModalHost };
        if (c.stage != Stage::showing)
        {
            clock.advance (100.0); // part-way into the fade-in
            vyrtest::pumpTimerTicks (qorSIG::ui::ModalTransitionHost::tickMs, 2);
            window->pressKey (juce::KeyPress (juce::KeyPress::returnKey));
            hosts.push_back (e.topModalHost);
        }
        EXPECT_EQ (results, c.resultsBeforeClosing);

        closeEditor();
        for (const auto& host : hosts)
            EXPECT_EQ (host, nullptr);

        // A transition timer left running would end its fade now and report a result.
        clock.advance (1000.0);
        vyrtest::pumpTimerTicks (qorSIG::ui::ModalTransitionHost::tickMs, 3);
        EXPECT_EQ (results, c.resultsBeforeClosing);
    }
}
