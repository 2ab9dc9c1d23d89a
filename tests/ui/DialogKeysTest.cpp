#include "ui/DialogContents.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace QorDialog;
using namespace vyrtest::ui;

namespace
{
const juce::KeyPress escape (juce::KeyPress::escapeKey);
const juce::KeyPress plainReturn (juce::KeyPress::returnKey);
const juce::KeyPress ctrlReturn (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0);
const juce::KeyPress shiftReturn (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0);
const juce::KeyPress letter ('a');

enum class Dialog
{
    confirm,
    oneLineInput,
    multiLineInput,
    none
};

std::unique_ptr<QorModalContent> make (Dialog kind)
{
    switch (kind)
    {
    case Dialog::confirm:
        return std::make_unique<ConfirmContent> ("Title", "Message", "", "cancel");
    case Dialog::oneLineInput:
        return std::make_unique<PresetNameContent> ("Save preset", "Name it.", "");
    case Dialog::multiLineInput:
        return std::make_unique<TextInputContent> ("Notes", "Write.", "", false);
    case Dialog::none:
        break;
    }
    return nullptr;
}

struct Case
{
    const char* name;
    Dialog dialog;
    juce::KeyPress key;
    bool dismissing;
    bool consumed;
    int result; // -1: no result
};

const Case keyCases[] = {
    { "Escape cancels", Dialog::confirm, escape, false, true, 0 },
    { "Return confirms", Dialog::confirm, plainReturn, false, true, 1 },
    { "Return confirms a one-line input", Dialog::oneLineInput, plainReturn, false, true, 1 },
    { "Return passes a multi-line input by", Dialog::multiLineInput, plainReturn, false, false, -1 },
    { "Shift+Return passes a multi-line input by", Dialog::multiLineInput, shiftReturn, false, false, -1 },
    { "Ctrl+Return confirms a multi-line input", Dialog::multiLineInput, ctrlReturn, false, true, 1 },
    { "Escape cancels a multi-line input", Dialog::multiLineInput, escape, false, true, 0 },
    { "other keys pass by", Dialog::confirm, letter, false, false, -1 },
    { "Return without content passes by", Dialog::none, plainReturn, false, false, -1 },
    { "Escape during the fade-out is swallowed", Dialog::confirm, escape, true, true, -1 },
    { "Return during the fade-out is swallowed", Dialog::confirm, plainReturn, true, true, -1 },
    { "any key during the fade-out is swallowed", Dialog::multiLineInput, letter, true, true, -1 },
};
} // namespace

TEST (EmbeddedDialogHost, KeysGiveResults)
{
    ScopedManualClock clock;
    for (const auto& c : keyCases)
    {
        SCOPED_TRACE (c.name);
        std::vector<int> results;
        EmbeddedDialogHost host (make (c.dialog), [&] (int r) { results.push_back (r); });
        host.setSize (704, 304);
        host.show();
        if (c.dismissing)
            host.dismiss ({});
        EXPECT_EQ (host.keyPressed (c.key), c.consumed);
        EXPECT_EQ (results, c.result < 0 ? std::vector<int>() : std::vector<int>{ c.result });
    }
}

TEST (EmbeddedDialogHost, ResultCallbackMayReplaceItselfWhileRunning)
{
    std::vector<int> results;
    EmbeddedDialogHost host (make (Dialog::confirm), {});
    host.setResultCallback (
        [&] (int r)
        {
            results.push_back (r);
            host.setResultCallback ([&] (int second) { results.push_back (10 + second); });
        });
    host.keyPressed (escape);
    host.keyPressed (plainReturn);
    EXPECT_EQ (results, (std::vector<int>{ 0, 11 }));
}
