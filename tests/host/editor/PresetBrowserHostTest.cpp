// The preset browser and the save prompt as a DAW's user reaches them: the built VST3's editor on
// the (virtual) X server, with clicks, wheel turns and keys made by the X server itself.
#include "host/HostFixture.h"
#include "tools/host/PresetState.h"
#include "state/ParameterTable.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
/** Input the X server makes as if from a real mouse and keyboard. */
class FakeInput
{
public:
    FakeInput() : display (XOpenDisplay (nullptr)) {}
    ~FakeInput()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    bool isOpen() const noexcept { return display != nullptr; }

    void moveTo (juce::Point<int> screenPoint)
    {
        XTestFakeMotionEvent (display, -1, screenPoint.x, screenPoint.y, 0);
        settle (30);
    }

    /** Button 1 is the left button. */
    void pressAndRelease (unsigned int button)
    {
        XTestFakeButtonEvent (display, button, True, 0);
        settle (30);
        XTestFakeButtonEvent (display, button, False, 0);
        settle (30);
    }

    /** Turns the wheel towards the user `turns` times in one go. */
    void turnWheelDown (int turns)
    {
        for (int turn = 0; turn < turns; ++turn)
        {
            XTestFakeButtonEvent (display, 5, True, 0);
            XTestFakeButtonEvent (display, 5, False, 0);
        }
        settle (300);
    }

    void click (juce::Point<int> screenPoint)
    {
        moveTo (screenPoint);
        pressAndRelease (1);
    }

    void key (KeySym symbol)
    {
        const auto code = XKeysymToKeycode (display, symbol);
        XTestFakeKeyEvent (display, code, True, 0);
        settle (30);
        XTestFakeKeyEvent (display, code, False, 0);
        settle (30);
    }

private:
    void settle (int milliseconds)
    {
        XFlush (display);
        vyrhost::pumpMessages (milliseconds);
    }

    Display* display;
};

bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 3000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!done() && juce::Time::getMillisecondCounter() < deadline)
        vyrhost::pumpMessages (10);
    return done();
}

/** The text of the state document the host keeps for the plug-in. */
juce::String hostStateText (juce::AudioPluginInstance& plugin)
{
    const auto bytes = vyrhost::componentState (plugin);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int)bytes.getSize()))
        return xml->toString();
    return {};
}

// Where the window's top bar and the browser below it sit, in the editor's coordinates.
const juce::Point<int> presetDisplayCentre (343, 32);
constexpr int browserLeft = 92, browserTop = 55, browserInset = 4, rowHeight = 28;
constexpr int browserHeightClosed = 148;

juce::Point<int> browserRowCentre (int visibleRow)
{
    return { browserLeft + 200, browserTop + browserInset + visibleRow * rowHeight + rowHeight / 2 };
}

class PresetBrowserHostTest : public HostTest
{
protected:
    void SetUp() override
    {
        plugin = load();
        ASSERT_NE (plugin, nullptr);
        prepare (*plugin, 48000.0, 512);
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);
        vyrhost::pumpMessages (300);
        ASSERT_TRUE (input.isOpen());
    }

    void TearDown() override
    {
        editor.reset();
        plugin.reset();
    }

    juce::Point<int> onScreen (juce::Point<int> inEditor) const { return editor->getScreenPosition() + inEditor; }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    FakeInput input;
};
} // namespace

TEST_F (PresetBrowserHostTest, ChoosingAPresetInTheBrowserReachesTheHost)
{
    // The browser opens on "Factory/Default": the FACTORY header, then "Default", then the next one.
    input.click (onScreen (presetDisplayCentre));
    vyrhost::pumpMessages (300);
    input.click (onScreen (browserRowCentre (2)));

    const juce::String key ("Factory/Analog Warmth");
    ASSERT_TRUE (pumpUntil ([&] { return hostStateText (*plugin).contains ("\"" + key + "\""); }))
        << hostStateText (*plugin);

    // Every value the host sees is the preset's, as a second instance restored with it shows
    // (mix and output level stay as they were while the mix lock is on).
    auto reference = load();
    ASSERT_NE (reference, nullptr);
    prepare (*reference, 48000.0, 512);
    juce::String error;
    ASSERT_TRUE (vyrhost::applyPreset (*reference, vyrhost::resolvePreset (key), key, error)) << error;
    vyrhost::pumpMessages (100);
    for (const auto& id : vyrhost::hostParameterOrder)
    {
        if (id == parameterId (rawDelayMix) || id == parameterId (rawOutputGain) || id == parameterId (rawBypassOn))
            continue;
        SCOPED_TRACE (id);
        EXPECT_NEAR (vyrhost::findParameter (*plugin, id)->getValue(),
                     vyrhost::findParameter (*reference, id)->getValue(), 1.0e-4f);
    }
}

TEST_F (PresetBrowserHostTest, SavingThroughTheNameDialogWritesTheFileAndTheKey)
{
    input.click (onScreen (presetDisplayCentre));
    vyrhost::pumpMessages (300);

    // Wheel down to the end of the list, where "Save Preset" sits above the last row.
    input.moveTo (onScreen (browserRowCentre (2)));
    input.turnWheelDown (400);
    const int lastRowCentreY = browserTop + browserHeightClosed - browserInset - rowHeight / 2;
    input.click (onScreen ({ browserLeft + 200, lastRowCentreY - rowHeight }));
    vyrhost::pumpMessages (400);

    // The name dialog proposes "My Preset", selected; typing "host" replaces it and Return saves.
    for (const KeySym symbol : { KeySym{ XK_h }, KeySym{ XK_o }, KeySym{ XK_s }, KeySym{ XK_t } })
        input.key (symbol);
    input.key (XK_Return);

    const auto file = vyrhost::presetRootFolder().getChildFile ("User/host.qor");
    EXPECT_TRUE (pumpUntil ([&] { return file.existsAsFile(); })) << file.getFullPathName();
    EXPECT_TRUE (pumpUntil ([&] { return hostStateText (*plugin).contains ("\"User/host\""); }))
        << hostStateText (*plugin);
}
