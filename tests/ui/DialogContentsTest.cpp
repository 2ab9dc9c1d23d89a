#include "ui/DialogContents.h"
#include "ui/Fonts.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace QorDialog;

namespace
{
const juce::String oneLine ("Delete this preset?");
const juce::String veryLong = juce::String::repeatedString (
    "This message goes on and on, far longer than any dialog should ever have to show at once. ", 12);

struct Placed
{
    juce::String what;
    juce::Rectangle<int> actual, expected;
};
struct Text
{
    juce::String what;
    juce::String actual, expected;
};
struct Layout
{
    std::unique_ptr<QorModalContent> content;
    std::vector<Placed> bounds;
    std::vector<Text> texts;
};

/** A dialog host over a 704 x 304 parent, as the editor shows it. */
juce::Rectangle<int> centredInEditor (std::unique_ptr<QorModalContent> content)
{
    juce::Component editor;
    editor.setSize (704, 304);
    EmbeddedDialogHost host (std::move (content), {});
    editor.addAndMakeVisible (host);
    host.setBounds (editor.getLocalBounds());
    return host.getContent()->getBounds();
}

struct Case
{
    const char* name;
    std::function<Layout()> build;
};

const Case layoutCases[] = {
    { "one-line confirmation, one button",
      []
      {
          auto c = std::make_unique<ConfirmContent> ("Preset not loaded", oneLine, "", "");
          auto& r = *c;
          return Layout{ std::move (c),
                         { { "size", r.getLocalBounds(), { 0, 0, 480, 180 } },
                           { "confirm", r.confirmButton.getBounds(), { 176, 126, 128, 32 } },
                           { "message", r.messageLabel.getBounds(), { 14, 46, 452, 68 } } },
                         { { "confirm text", r.confirmButton.getButtonText(), "OK" },
                           { "cancel shown", r.cancelButton.isVisible() ? "yes" : "no", "no" } } };
      } },
    { "one-line confirmation, two buttons in capitals",
      []
      {
          auto c = std::make_unique<ConfirmContent> ("Delete preset", oneLine, "delete", "cancel");
          auto& r = *c;
          return Layout{ std::move (c),
                         { { "size", r.getLocalBounds(), { 0, 0, 480, 180 } },
                           { "confirm", r.confirmButton.getBounds(), { 102, 126, 128, 32 } },
                           { "cancel", r.cancelButton.getBounds(), { 250, 126, 128, 32 } } },
                         { { "confirm text", r.confirmButton.getButtonText(), "DELETE" },
                           { "cancel text", r.cancelButton.getButtonText(), "CANCEL" } } };
      } },
    { "very long message clamps at 360 and scrolls",
      []
      {
          auto c = std::make_unique<ConfirmContent> ("Details", veryLong, "", "");
          auto& r = *c;
          return Layout{ std::move (c),
                         { { "size", r.getLocalBounds(), { 0, 0, 480, 360 } },
                           { "message", r.messageLabel.getBounds(), { 14, 46, 452, 248 } },
                           { "confirm", r.confirmButton.getBounds(), { 176, 306, 128, 32 } } },
                         { { "scrolls", r.messageLabel.getScrollBar().isVisible() ? "yes" : "no", "yes" } } };
      } },
    { "three choices, middle label keeps its case",
      []
      {
          auto c = std::make_unique<ThreeChoiceContent> ("Unsaved changes", oneLine, "save", "Don't save", "cancel");
          auto& r = *c;
          return Layout{ std::move (c),
                         { { "confirm", r.confirmButton.getBounds(), { 28, 126, 128, 32 } },
                           { "third", r.thirdButton.getBounds(), { 176, 126, 128, 32 } },
                           { "cancel", r.cancelButton.getBounds(), { 324, 126, 128, 32 } } },
                         { { "confirm text", r.confirmButton.getButtonText(), "SAVE" },
                           { "third text", r.thirdButton.getButtonText(), "Don't save" },
                           { "cancel text", r.cancelButton.getButtonText(), "CANCEL" } } };
      } },
    { "preset name, the worked example",
      []
      {
          auto c = std::make_unique<PresetNameContent> ("Save preset", "Name your preset.", "My Echo");
          auto& r = *c;
          return Layout{ std::move (c),
                         { { "size", r.getLocalBounds(), { 0, 0, 640, 224 } },
                           { "message", r.messageLabel.getBounds(), { 12, 77, 616, 24 } },
                           { "field", r.editor.getBounds(), { 24, 115, 592, 32 } },
                           { "confirm", r.confirmButton.getBounds(), { 182, 170, 128, 32 } },
                           { "cancel", r.cancelButton.getBounds(), { 330, 170, 128, 32 } } },
                         { { "confirm text", r.confirmButton.getButtonText(), "SAVE" },
                           { "cancel text", r.cancelButton.getButtonText(), "CANCEL" },
                           { "field text", r.editor.getText(), "My Echo" },
                           { "aux shown", r.auxButton.isVisible() ? "yes" : "no", "no" } } };
      } },
    { "multi-line input with its third button",
      []
      {
          auto c = std::make_unique<TextInputContent> ("Notes", oneLine, "", false);
          auto& r = *c;
          return Layout{ std::move (c),
                         { { "size", r.getLocalBounds(), { 0, 0, 640, 384 } },
                           { "aux", r.auxButton.getBounds(), { 108, 330, 128, 32 } },
                           { "confirm", r.confirmButton.getBounds(), { 256, 330, 128, 32 } },
                           { "cancel", r.cancelButton.getBounds(), { 404, 330, 128, 32 } },
                           { "field", r.editor.getBounds(), { 24, 94, 592, 212 } } },
                         { { "confirm text", r.confirmButton.getButtonText(), "OK" },
                           { "aux text", r.auxButton.getButtonText(), "" } } };
      } },
    { "empty content shown at the default size, centred, fitted to the closed window",
      []
      {
          const auto placed = centredInEditor (std::make_unique<QorModalContent>());
          return Layout{ nullptr, { { "placed", placed, { 32, 8, 640, 288 } } }, {} };
      } },
};
} // namespace

TEST (DialogContents, LayoutFollowsTheSizesAndArithmetic)
{
    for (const auto& c : layoutCases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = c.build();
        for (const auto& p : layout.bounds)
            EXPECT_EQ (p.actual, p.expected) << p.what;
        for (const auto& t : layout.texts)
            EXPECT_EQ (t.actual, t.expected) << t.what;
    }
}

TEST (DialogContents, ShortMessagesStayAtTheMinimumAndTheTitleLineFollowsThePrefix)
{
    ConfirmContent dialog ("Preset saved", "Done.", "", "");
    EXPECT_EQ (dialog.getHeight(), ConfirmContent::minHeight);
    const int prefixWidth = textWidth ("qorSIG  |", juce::Font (montserratBoldFont (16.0f))) + 10;
    EXPECT_EQ (dialog.prefixLabel.getBounds(), juce::Rectangle<int> (12, 6, prefixWidth, 28));
    EXPECT_EQ (dialog.titleLabel.getBounds(), juce::Rectangle<int> (12 + prefixWidth, 6, 456 - prefixWidth, 28));
    EXPECT_EQ (dialog.titleLabel.getText(), "Preset saved");
}

TEST (DialogContents, TextWidthMeasuresVisibleGlyphsOnly)
{
    const juce::Font font (montserratMediumFont (16.0f));
    EXPECT_EQ (textWidth ({}, font), 0);
    const int plain = textWidth ("SAVE", font);
    EXPECT_GT (plain, 20);
    EXPECT_EQ (textWidth ("SAVE   ", font), plain);
    EXPECT_GT (textWidth ("SAVE AS", font), plain);
}

// Every dialog fits the window it opens in, closed (304 px high) or open (704 px), and follows the
// window when it opens or closes under it: the card lies inside the window with its margin, and the
// title, the message, the field and the buttons lie inside the card. A message longer than the card
// has room for scrolls.
TEST (DialogContents, EveryDialogFitsTheWindowAtBothHeights)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<QorModalContent>()> make;
        bool scrolls; // in the closed window
    };
    const Case cases[] = {
        { "short message", [] { return std::make_unique<ConfirmContent> ("Preset saved", oneLine, "", ""); }, false },
        { "longest message", [] { return std::make_unique<ConfirmContent> ("Preset not loaded", veryLong, "", ""); },
          true },
        { "three choices, long message",
          [] {
              return std::make_unique<ThreeChoiceContent> ("Unsaved changes", veryLong, "save", "Don't save", "cancel");
          },
          true },
        { "multi-line input", [] { return std::make_unique<TextInputContent> ("Notes", oneLine, "", false); }, false },
        { "preset name",
          [] { return std::make_unique<PresetNameContent> ("Save preset", "Name your preset.", "My Echo"); }, false },
    };
    const auto checkInside = [] (juce::Component& card, const juce::String& where)
    {
        for (auto* child : card.getChildren())
        {
            if (child->isVisible())
            {
                EXPECT_TRUE (card.getLocalBounds().contains (child->getBounds()))
                    << where << ": " << child->getName() << " " << child->getBounds().toString() << " in "
                    << card.getLocalBounds().toString();
            }
        }
    };
    for (const auto& c : cases)
    {
        juce::Component window;
        window.setSize (704, 304);
        EmbeddedDialogHost host (c.make(), {});
        window.addAndMakeVisible (host);
        host.setBounds (window.getLocalBounds());
        auto& card = *host.getContent();

        for (const int height : { 304, 704, 304 })
        {
            const auto where = juce::String (c.name) + " at " + juce::String (height);
            window.setSize (704, height);
            host.setBounds (window.getLocalBounds());
            const auto room = window.getLocalBounds().reduced (EmbeddedDialogHost::contentMargin);
            EXPECT_TRUE (room.contains (card.getBounds())) << where << ": " << card.getBounds().toString();
            EXPECT_EQ (card.getHeight(), juce::jmin (card.getPreferredSize().getHeight(), room.getHeight())) << where;
            checkInside (card, where);
            if (auto* confirm = dynamic_cast<ConfirmContent*> (&card); confirm != nullptr && height == 304)
            {
                EXPECT_EQ (confirm->messageLabel.getScrollBar().isVisible(), c.scrolls) << where;
            }
        }
    }
}
