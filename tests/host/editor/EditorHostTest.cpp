// The plug-in's window as a DAW opens it: the built VST3 loaded through JUCE's VST3 hosting, its
// editor embedded in a host window on the (virtual) X server, clicks sent through the X server.
#include "host/editor/HostEditorSupport.h"
#include "tools/host/PresetState.h"
#include "state/ParameterTable.h"

#include <atomic>
#include <thread>

using vyrhosttest::HostWindow;
using vyrhosttest::XServer;

namespace
{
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

    XServer server;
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
        ASSERT_TRUE (server.isOpen());
        server.click (window.onScreen ({ 16, 288 }));
        ASSERT_TRUE (vyrtest::pumpMessagesUntil ([&] { return window.editor->getHeight() == 704; }));
        first->getStateInformation (openState);
    }

    // A project saved with the panel open opens open.
    auto second = loadPrepared();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (openState.getData(), static_cast<int> (openState.getSize()));
    HostWindow window (*second);
    ASSERT_NE (window.editor, nullptr);
    EXPECT_EQ (window.editor->getWidth(), 704);
    EXPECT_EQ (window.editor->getHeight(), 704);

    // A restore while the window is open resizes the host's window.
    second->setStateInformation (closedState.getData(), static_cast<int> (closedState.getSize()));
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return window.editor->getHeight() == 304; }));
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
    const auto bypassCentre = window.onScreen ({ 631, 32 });
    ASSERT_TRUE (server.isOpen());
    server.click (bypassCentre);
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return bypass->getValue() > 0.5f; }));
    server.click (bypassCentre);
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return bypass->getValue() < 0.5f; }));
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
        vyrhost::setParameterNormalised (*plugin, parameterId (rawDelayType), static_cast<float> (round) / 11.0f);
        vyrtest::pumpTimerTicks (16, 6); // the window follows the change while the audio runs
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
        const auto document =
            juce::AudioProcessor::getXmlFromBinary (bytes.getData(), static_cast<int> (bytes.getSize()));
        const auto* ui = document != nullptr ? document->getChildByName ("UI") : nullptr;
        return ui != nullptr ? ui->getStringAttribute ("presetAPath") : juce::String();
    };

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin, 48000.0, 512);
    ASSERT_EQ (currentKey (*plugin), "Factory/Default");

    HostWindow window (*plugin);
    ASSERT_NE (window.editor, nullptr);
    // ">" is the 34 x 34 button at (480, 15).
    ASSERT_TRUE (server.isOpen());
    server.click (window.onScreen ({ 497, 32 }));
    juce::String key;
    ASSERT_TRUE (vyrtest::pumpMessagesUntil (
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
