// Screenshots of the dialogs, the preset browser and the state menu over a stand-in editor window,
// at 1x and 2x, written to build/ui-screenshots for a look by eye and checked for the backdrop, the
// card and the rows that only the drawing gives.
#include "state/EmbeddedResources.h"
#include "state/ShippedPresets.h"
#include "ui/DialogContents.h"
#include "ui/Fonts.h"
#include "ui/PresetCalloutContent.h"
#include "ui/QorGlobalLNF.h"
#include "ui/QorStateMenu.h"
#include "PresetCalloutTestSupport.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace QorDialog;
using namespace vyrtest::ui;

namespace
{
juce::Image embeddedImage (const char* name)
{
    int size = 0;
    const char* data = EmbeddedResources::getNamedResource (name, size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

/** The editor's size and background artwork with a few knobs, so the dialogs are seen in place. */
struct StandInEditor : juce::Component
{
    juce::Image background = embeddedImage ("VYR_BG_MAIN_png");
    juce::Image smallKnob = embeddedImage ("PHAT_KNOB_BLACK_SMALL_png");
    juce::Image bigKnob = embeddedImage ("PHAT_KNOB_BLACK_BIG_png");

    StandInEditor() { setSize (704, 304); }

    void paint (juce::Graphics& g) override
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (background, getLocalBounds().toFloat());
        for (const int x : { 88, 200, 504, 616 })
            g.drawImage (smallKnob,
                         juce::Rectangle<float> (70.0f, 70.0f).withCentre ({ static_cast<float> (x), 208.0f }));
        g.drawImage (bigKnob, juce::Rectangle<float> (152.0f, 152.0f).withCentre ({ 352.0f, 168.0f }));
        g.setColour (juce::Colour (0xFFF2F0E9u));
        g.setFont (juce::Font (montserratBoldFont (22.0f)));
        g.drawText ("VYR", 88, 12, 80, 40, juce::Justification::centredLeft);
        g.setColour (juce::Colour (0xFF2D2D2Du));
        g.setFont (juce::Font (montserratMediumFont (14.0f)));
        g.drawText ("Factory/Default", 466, 133, 108, 14, juce::Justification::centred);
    }
};

/** Shows a dialog content over the stand-in editor and lets its fade-in finish. */
EmbeddedDialogHost& showSettled (StandInEditor& editor, std::unique_ptr<QorModalContent> content,
                                 ScopedManualClock& clock)
{
    auto* lookAndFeel = &content->getDialogLookAndFeel();
    auto* host = new EmbeddedDialogHost (std::move (content), {});
    host->setLookAndFeel (lookAndFeel);
    editor.addAndMakeVisible (host);
    host->setBounds (editor.getLocalBounds());
    host->show();
    for (int i = 0; i < 20; ++i)
    {
        clock.advance (16.0);
        host->timerCallback();
    }
    return *host;
}

void removeHosts (StandInEditor& editor)
{
    for (int i = editor.getNumChildComponents(); --i >= 0;)
        delete editor.getChildComponent (i);
}

const juce::String longMessage = juce::String::repeatedString (
    "The preset file could not be read because its contents do not match what VYR expects. ", 16);

const juce::Colour cardColour (0xFF07070A);
const ScreenshotMark cardInTheMiddle{ "the dialog's card", { 346, 146, 12, 12 }, cardColour };

/** A dialog over the stand-in: the backdrop darkens the window, and the title is drawn in white
    high on the left; `content` is the dialog's own. */
std::vector<ScreenshotMark> dialogMarks (const ScreenshotMark& content)
{
    return { { "the backdrop over the window", { 4, 290, 8, 8 }, juce::Colour (0xFF5C5C5A) },
             { "the dialog's title", { 40, 10, 160, 90 }, juce::Colour (0xFFF2F2F2) },
             content };
}
} // namespace

TEST (DialogScreenshots, EveryContentOverTheEditor)
{
    ScopedManualClock clock;
    StandInEditor editor;
    EXPECT_TRUE (saveScreenshot (editor, "dialog-background", juce::Colours::black,
                                 { { "the stand-in's title", { 88, 20, 40, 24 }, juce::Colour (0xFFF2F0E9) } }));

    struct Shot
    {
        const char* name;
        std::function<std::unique_ptr<QorModalContent>()> make;
        ScreenshotMark content = cardInTheMiddle;
    };
    const Shot shots[] = {
        { "dialog-message",
          []
          {
              return std::make_unique<ConfirmContent> ("Preset not loaded",
                                                       "We couldn't load this preset. Please try again.", "", "");
          } },
        { "dialog-confirm",
          []
          {
              return std::make_unique<ConfirmContent> ("Delete preset", "Delete \"Warm Tape\"? This can't be undone.",
                                                       "delete", "cancel");
          } },
        { "dialog-long-message",
          [] { return std::make_unique<ConfirmContent> ("Preset not loaded", longMessage, "", ""); } },
        { "dialog-three-choices",
          []
          {
              return std::make_unique<ThreeChoiceContent> ("Preset exists", "A preset named \"Warm Tape\" exists.",
                                                           "replace", "Keep both", "cancel");
          } },
        { "dialog-text-input",
          []
          {
              auto c = std::make_unique<TextInputContent> ("Notes", "Describe this preset.",
                                                           "Dark tape echo with a slow wobble.", false);
              c->auxButton.setButtonText ("CLEAR");
              return c;
          },
          { "the text field", { 346, 146, 12, 12 }, juce::Colour (0xFF2D2D2D) } },
        { "dialog-preset-name",
          [] { return std::make_unique<PresetNameContent> ("Save preset", "Name your preset.", "Warm Tape"); } },
    };
    for (const auto& shot : shots)
    {
        auto& host = showSettled (editor, shot.make(), clock);
        std::unique_ptr<DesktopWindow> window; // the text field shows its caret while it has the focus
        if (auto* input = dynamic_cast<TextInputContent*> (host.getContent()))
        {
            window = std::make_unique<DesktopWindow> (editor);
            input->editor.grabKeyboardFocus();
        }
        EXPECT_TRUE (saveScreenshot (editor, shot.name, juce::Colours::black, dialogMarks (shot.content)));
        window.reset();
        removeHosts (editor);
    }

    // Two stacked dialogs: one backdrop, the upper dialog above the lower one.
    showSettled (
        editor,
        std::make_unique<ConfirmContent> ("Unsaved changes", "Save the changes to \"Warm Tape\"?", "save", "cancel"),
        clock);
    showSettled (editor, std::make_unique<PresetNameContent> ("Save preset", "Name your preset.", "Warm Tape 2"),
                 clock);
    EXPECT_TRUE (saveScreenshot (editor, "dialog-stacked", juce::Colours::black, dialogMarks (cardInTheMiddle)));
    removeHosts (editor);
}

namespace
{
std::vector<PresetCalloutContent::Row> browserRows()
{
    using Row = PresetCalloutContent::Row;
    std::vector<Row> rows;
    const auto group =
        [&] (const juce::String& name, std::initializer_list<const char*> presets, const juce::String& current = {})
    {
        rows.push_back ({ Row::groupHeader, name, name, false });
        for (const char* preset : presets)
            rows.push_back ({ Row::preset, name + "/" + preset, preset, name + "/" + preset == current });
    };
    group ("Factory", { "Default", "Tape Wobble", "Dub Station", "Ping Pong Wide", "Shimmer Hall" },
           "Factory/Tape Wobble");
    group ("Vintage", { "Old Tape", "BBD Chorus", "Analog Slap" });
    group ("User", { "Warm Tape", "My Vocal Echo" });
    rows.push_back ({ Row::separator, {}, {}, false });
    rows.push_back ({ Row::savePresetAction, {}, {}, false });
    rows.push_back ({ Row::deletePresetAction, {}, {}, false });
    return rows;
}
} // namespace

TEST (DialogScreenshots, PresetBrowserCallout)
{
    ScopedShippedPresetFailureFlag restoreFlag;

    struct Shot
    {
        const char* name;
        bool warning;
        std::vector<juce::String> folded;
        bool canDelete;
        int hoverRow;
        std::vector<ScreenshotMark> marks;
    };
    const ScreenshotMark panelOverTheTopBar{ "the callout's grey over the top bar",
                                             { 650, 4, 20, 8 },
                                             juce::Colour (0xFF7A7A7A) };
    const juce::Colour currentRow (0xFF1C1C1C), hoveredRow (0xFF868686);
    // The current preset, a folded group and a hovered preset; the warning line; the actions with
    // deletion unavailable and the save action hovered.
    for (const Shot& shot :
         { Shot{ "callout-browser",
                 false,
                 { "Vintage" },
                 true,
                 3,
                 { panelOverTheTopBar,
                   { "the current preset's row", { 590, 50, 20, 12 }, currentRow },
                   { "the hovered row", { 590, 80, 20, 8 }, hoveredRow } } },
           Shot{ "callout-warning",
                 true,
                 { "Vintage" },
                 true,
                 4,
                 { panelOverTheTopBar,
                   { "the warning text", { 470, 16, 60, 30 }, juce::Colours::white },
                   { "the current preset's row below the warning", { 590, 98, 20, 8 }, currentRow },
                   { "the hovered row", { 590, 154, 20, 8 }, hoveredRow } } },
           Shot{ "callout-actions",
                 false,
                 { "Factory", "Vintage" },
                 false,
                 6,
                 { panelOverTheTopBar,
                   { "the separator above the actions", { 440, 165, 200, 4 }, juce::Colour (0xFF141414), 20 },
                   { "the hovered save action", { 590, 192, 20, 8 }, juce::Colour (0xFF808080) } } } })
    {
        shippedPresetInstallFailed.store (shot.warning);
        StandInEditor editor;
        DesktopWindow window (editor);
        BorderlessCalloutLookAndFeel lookAndFeel;
        PresetCalloutContent::GroupState groups;
        for (const auto& group : shot.folded)
            groups[group] = false;
        PresetCalloutContent content (browserRows(), {}, {}, {}, shot.canDelete, &groups, {});
        content.anchorX = 412;
        content.anchorY = 10;
        content.fixedWidth = 264;
        content.maxHeight = 284;
        juce::CallOutBox box (content, { 466, 126, 108, 28 }, &editor);
        box.setArrowSize (0.0f);
        box.setLookAndFeel (&lookAndFeel);
        content.updateCalloutSize();
        auto& list = content.getList();
        window.moveMouse (
            editor.getLocalPoint (&list, list.getRowPosition (shot.hoverRow, true).getCentre()).toFloat());
        EXPECT_TRUE (saveScreenshot (editor, shot.name, juce::Colours::black, shot.marks));
        box.setLookAndFeel (nullptr);
    }
}

TEST (DialogScreenshots, StateMenu)
{
    for (const bool pasteEnabled : { true, false })
    {
        ScopedManualClock clock;
        StandInEditor editor;
        DesktopWindow window (editor);
        QorStateMenu menu ("Copy A to B", pasteEnabled, {}, {}, {}, {}, {});
        editor.addAndMakeVisible (menu);
        menu.setBounds (520, 60, 160, 128);
        if (pasteEnabled)
        {
            window.moveMouse ({ 600.0f, 60.0f + 32.0f + 16.0f });
            for (int i = 0; i < 20; ++i)
            {
                clock.advance (16.0);
                menu.copyStateButton.timerCallback();
            }
        }
        const ScreenshotMark menuFill{ "the menu's fill", { 660, 66, 10, 8 }, juce::Colour (0xFF383838) };
        const ScreenshotMark pasteEntry =
            pasteEnabled
                ? ScreenshotMark{ "the paste entry's text", { 540, 132, 60, 16 }, juce::Colour (0xFFF2F2F2) }
                : ScreenshotMark{ "the dimmed paste entry", { 540, 132, 60, 16 }, juce::Colour (0xFF1C1C1C), 4 };
        const ScreenshotMark hoveredEntry{ "the hovered copy entry", { 660, 104, 10, 8 }, juce::Colour (0xFF4C4C4C) };
        auto marks = std::vector<ScreenshotMark>{ menuFill, pasteEntry };
        if (pasteEnabled)
            marks.push_back (hoveredEntry);
        EXPECT_TRUE (saveScreenshot (editor, pasteEnabled ? "state-menu" : "state-menu-paste-disabled",
                                     juce::Colours::black, marks));
    }
}
