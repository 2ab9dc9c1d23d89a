// The preset browser and the save prompt as a DAW's user reaches them: the built VST3's editor on
// the (virtual) X server, with clicks, wheel turns and keys made by the X server itself.
#include "host/editor/HostEditorSupport.h"
#include "tools/host/PresetState.h"
#include "state/ParameterTable.h"

#include <X11/keysym.h>

namespace
{
/** The text of the state document the host keeps for the plug-in. */
juce::String hostStateText (juce::AudioPluginInstance& plugin)
{
    const auto bytes = vyrhost::componentState (plugin);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), static_cast<int> (bytes.getSize())))
        return xml->toString();
    return {};
}

// Where the window's top bar and the browser below it sit, in the editor's coordinates.
const juce::Point<int> presetDisplayCentre (343, 32);
constexpr int browserLeft = 92, browserTop = 55, browserWidth = 502, browserInset = 4, rowHeight = 28;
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
        ASSERT_TRUE (server.isOpen());
        plugin = load();
        ASSERT_NE (plugin, nullptr);
        prepare (*plugin, 48000.0, 512);
        window = std::make_unique<vyrhosttest::HostWindow> (*plugin);
        ASSERT_NE (window->editor, nullptr);
    }

    void TearDown() override
    {
        window.reset();
        plugin.reset();
    }

    juce::Point<int> onScreen (juce::Point<int> inEditor) const { return window->onScreen (inEditor); }

    /** Clicks the preset display and waits until the browser under it has opened. */
    void openBrowser()
    {
        const auto before = server.capture (browserOnScreen());
        server.click (onScreen (presetDisplayCentre));
        ASSERT_TRUE (server.waitForChangeToSettle (browserOnScreen(), before)) << "the browser did not open";
    }

    juce::Rectangle<int> browserOnScreen() const
    {
        return window->areaOnScreen (juce::Rectangle<int> (browserLeft, browserTop, browserWidth, browserHeightClosed));
    }

    vyrhosttest::XServer server;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<vyrhosttest::HostWindow> window;
};
} // namespace

TEST_F (PresetBrowserHostTest, ChoosingAPresetInTheBrowserReachesTheHost)
{
    // The browser opens on "Factory/Default": the FACTORY header, then "Default", then the next one.
    ASSERT_NO_FATAL_FAILURE (openBrowser());
    server.click (onScreen (browserRowCentre (2)));

    const juce::String key ("Factory/Analog Warmth");
    ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&] { return hostStateText (*plugin).contains ("\"" + key + "\""); }))
        << hostStateText (*plugin);

    // Every value the host sees is the preset's, as a second instance restored with it shows
    // (mix and output level stay as they were while the mix lock is on).
    auto reference = load();
    ASSERT_NE (reference, nullptr);
    prepare (*reference, 48000.0, 512);
    juce::String error;
    ASSERT_TRUE (vyrhost::applyPreset (*reference, vyrhost::resolvePreset (key), key, error)) << error;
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
    ASSERT_NO_FATAL_FAILURE (openBrowser());

    // Wheel down to the end of the list, where "Save Preset" sits above the last row.
    server.moveTo (onScreen (browserRowCentre (2)));
    const auto listBefore = server.capture (browserOnScreen());
    server.turnWheelDown (400);
    ASSERT_TRUE (server.waitForChangeToSettle (browserOnScreen(), listBefore)) << "the list did not scroll";
    const int lastRowCentreY = browserTop + browserHeightClosed - browserInset - rowHeight / 2;

    // The name dialog darkens the whole window, the top bar's left end (away from its text field) too.
    const auto corner = window->areaOnScreen (juce::Rectangle<int> (0, 0, 40, 40));
    const auto cornerBefore = server.capture (corner);
    server.click (onScreen ({ browserLeft + 200, lastRowCentreY - rowHeight }));
    ASSERT_TRUE (server.waitForChangeToSettle (corner, cornerBefore)) << "the name dialog did not open";

    // The name dialog proposes "My Preset", selected; typing "host" replaces it and Return saves.
    for (const KeySym symbol : { KeySym{ XK_h }, KeySym{ XK_o }, KeySym{ XK_s }, KeySym{ XK_t } })
        server.key (symbol);
    server.key (XK_Return);

    const auto file = vyrhost::presetRootFolder().getChildFile ("User/host.qor");
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return file.existsAsFile(); })) << file.getFullPathName();
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return hostStateText (*plugin).contains ("\"User/host\""); }))
        << hostStateText (*plugin);
}
