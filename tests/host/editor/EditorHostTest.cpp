// The plug-in's window as a DAW opens it: the built VST3 loaded through JUCE's VST3 hosting, its
// editor embedded in a host window on the (virtual) X server, clicks sent through the X server.
#include "host/HostFixture.h"
#include "tools/host/PresetState.h"
#include "state/ParameterTable.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <thread>

namespace
{
/** A left click at a point of the screen, made by the X server as if from a real mouse. */
bool clickOnScreen (juce::Point<int> screenPoint)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XTestFakeMotionEvent (display, -1, screenPoint.x, screenPoint.y, 0);
    XFlush (display);
    vyrhost::pumpMessages (50);
    XTestFakeButtonEvent (display, 1, True, 0);
    XFlush (display);
    vyrhost::pumpMessages (50);
    XTestFakeButtonEvent (display, 1, False, 0);
    XFlush (display);
    XCloseDisplay (display);
    return true;
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 3000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!done() && juce::Time::getMillisecondCounter() < deadline)
        vyrhost::pumpMessages (10);
    return done();
}

/** The host's window around a plug-in editor. */
class HostWindow
{
public:
    explicit HostWindow (juce::AudioPluginInstance& plugin) : editor (plugin.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);
        vyrhost::pumpMessages (300);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

class EditorHostTest : public HostTest
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> loadPrepared()
    {
        auto plugin = load();
        if (plugin != nullptr)
            prepare (*plugin, 48000.0, 512);
        return plugin;
    }
};
} // namespace

TEST_F (EditorHostTest, OpensAtTheSavedSizeAndFollowsARestoreWhileOpen)
{
    auto first = loadPrepared();
    ASSERT_NE (first, nullptr);
    juce::MemoryBlock closedState;
    first->getStateInformation (closedState);

    juce::MemoryBlock openState;
    {
        HostWindow window (*first);
        ASSERT_NE (window.editor, nullptr);
        EXPECT_EQ (window.editor->getWidth(), 704);
        EXPECT_EQ (window.editor->getHeight(), 304);

        // "+" sits at the window's lower left corner.
        ASSERT_TRUE (clickOnScreen (window.editor->getScreenPosition() + juce::Point<int> (16, 288)));
        ASSERT_TRUE (pumpUntil ([&] { return window.editor->getHeight() == 704; }));
        // JUCE's X11 embedding posts a call to itself on the resize's configure event: let it run
        // before the window closes.
        vyrhost::pumpMessages (200);
        first->getStateInformation (openState);
    }

    // A project saved with the panel open opens open.
    auto second = loadPrepared();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (openState.getData(), (int)openState.getSize());
    vyrhost::pumpMessages (100);
    HostWindow window (*second);
    ASSERT_NE (window.editor, nullptr);
    EXPECT_EQ (window.editor->getWidth(), 704);
    EXPECT_EQ (window.editor->getHeight(), 704);

    // A restore while the window is open resizes the host's window.
    second->setStateInformation (closedState.getData(), (int)closedState.getSize());
    EXPECT_TRUE (pumpUntil ([&] { return window.editor->getHeight() == 304; }));
}

TEST_F (EditorHostTest, ClickOnBypassReachesTheHost)
{
    auto plugin = loadPrepared();
    ASSERT_NE (plugin, nullptr);
    auto* bypass = vyrhost::findParameter (*plugin, parameterId (rawBypassOn));
    ASSERT_NE (bypass, nullptr);
    ASSERT_LT (bypass->getValue(), 0.5f);

    HostWindow window (*plugin);
    ASSERT_NE (window.editor, nullptr);
    // "BYP" is the 50 x 34 button at (606, 15).
    const auto bypassCentre = window.editor->getScreenPosition() + juce::Point<int> (631, 32);
    ASSERT_TRUE (clickOnScreen (bypassCentre));
    EXPECT_TRUE (pumpUntil ([&] { return bypass->getValue() > 0.5f; }));
    ASSERT_TRUE (clickOnScreen (bypassCentre));
    EXPECT_TRUE (pumpUntil ([&] { return bypass->getValue() < 0.5f; }));
}

TEST_F (EditorHostTest, CloseAndReopenDuringAudio)
{
    auto plugin = loadPrepared();
    ASSERT_NE (plugin, nullptr);

    std::atomic<bool> stop{ false };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            juce::Random random (7);
            while (!stop.load())
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        buffer.setSample (c, i, random.nextFloat() * 0.2f - 0.1f);
                plugin->processBlock (buffer, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    for (int round = 0; round < 3; ++round)
    {
        HostWindow window (*plugin);
        ASSERT_NE (window.editor, nullptr);
        vyrhost::setParameterNormalised (*plugin, parameterId (rawDelayType), (float)round / 11.0f);
        vyrhost::pumpMessages (100);
    }
    stop.store (true);
    audio.join();
    HostWindow again (*plugin);
    EXPECT_EQ (again.editor->getWidth(), 704);
}

TEST_F (EditorHostTest, NextPresetClickLoadsItAsTheHostSees)
{
    const auto currentKey = [] (juce::AudioPluginInstance& plugin)
    {
        const auto bytes = vyrhost::componentState (plugin);
        const auto document = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int)bytes.getSize());
        const auto* ui = document != nullptr ? document->getChildByName ("UI") : nullptr;
        return ui != nullptr ? ui->getStringAttribute ("presetAPath") : juce::String();
    };

    auto plugin = loadPrepared();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (currentKey (*plugin), "Factory/Default");

    HostWindow window (*plugin);
    ASSERT_NE (window.editor, nullptr);
    // ">" is the 34 x 34 button at (480, 15).
    ASSERT_TRUE (clickOnScreen (window.editor->getScreenPosition() + juce::Point<int> (497, 32)));
    juce::String key;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            key = currentKey (*plugin);
            return key != "Factory/Default";
        }));

    // The host sees the values of that preset's file, as a second instance that took the file
    // through a project restore does; mix and output stay, as the mix lock is on.
    auto reference = loadPrepared();
    ASSERT_NE (reference, nullptr);
    juce::String error;
    ASSERT_TRUE (vyrhost::applyPreset (*reference, vyrhost::resolvePreset (key), key, error)) << error;
    for (const auto& id : vyrhost::hostParameterOrder)
    {
        if (id == parameterId (rawBypassOn) || id == parameterId (rawDelayMix) || id == parameterId (rawOutputGain))
            continue;
        SCOPED_TRACE (id);
        EXPECT_NEAR (vyrhost::findParameter (*plugin, id)->getValue(),
                     vyrhost::findParameter (*reference, id)->getValue(), 1.0e-5f);
    }
}
