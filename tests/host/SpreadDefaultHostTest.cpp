// The spread a fresh instance gives itself after its first prepare (10 ms on a stereo output, 0 ms on
// a mono one), and the values it must never undo: a host's write before or right after that prepare,
// and a restored project's stored spread.
#include "host/HostFixture.h"
#include "state/ParameterTable.h"

#include <cmath>

namespace
{
enum class Write
{
    nothing,
    beforePrepare,
    rightAfterPrepare,
    restoredBeforePrepare
};

struct SpreadCase
{
    const char* name;
    int outputs;
    Write write;
    const char* writtenMs; // what the host writes or the restored project holds
    const char* expectedText;
};

// The plug-in's poller ticks on the plug-in's own message thread: a write right after the prepare
// lands before or after its tick as the timing falls (the processor's own test fixes the order).
const SpreadCase kSpreadCases[] = {
    { "0 ms written before the first prepare", 2, Write::beforePrepare, "0", "+0ms" },
    { "25 ms written before the first prepare", 2, Write::beforePrepare, "25", "+25ms" },
    { "0 ms written right after the first prepare", 2, Write::rightAfterPrepare, "0", "+0ms" },
    { "25 ms written right after the first prepare", 2, Write::rightAfterPrepare, "25", "+25ms" },
    { "untouched stereo instance", 2, Write::nothing, "", "+10ms" },
    { "untouched mono instance", 1, Write::nothing, "", "+0ms" },
    { "project restored before the first prepare with 25 ms", 2, Write::restoredBeforePrepare, "25", "+25ms" },
};

/** How long the host watches for the spread to move away; the plug-in's poller runs every 16 ms. */
constexpr int kWatchMs = 400;
} // namespace

TEST_F (HostTest, AFreshInstanceKeepsEverySpreadItWasGivenAndDefaultsOnlyWhenUntouched)
{
    for (const auto& c : kSpreadCases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        auto* spread = vyrhost::findParameter (*plugin, parameterId (rawDelaySpreadMs));
        ASSERT_NE (spread, nullptr);

        if (c.write == Write::beforePrepare)
            vyrhost::setParameterText (*plugin, parameterId (rawDelaySpreadMs), c.writtenMs);
        if (c.write == Write::restoredBeforePrepare)
        {
            auto saved = load();
            ASSERT_NE (saved, nullptr);
            vyrhost::setParameterText (*saved, parameterId (rawDelaySpreadMs), c.writtenMs);
            juce::MemoryBlock project;
            saved->getStateInformation (project);
            plugin->setStateInformation (project.getData(), static_cast<int> (project.getSize()));
        }
        prepare (*plugin, 48000.0, 512, c.outputs, c.outputs);
        if (c.write == Write::rightAfterPrepare)
            vyrhost::setParameterText (*plugin, parameterId (rawDelaySpreadMs), c.writtenMs);

        // Every value is in place right away (the prepare waits for an untouched mono instance's
        // default), and the host watches it stay there.
        const juce::String expected (c.expectedText);
        EXPECT_EQ (spread->getCurrentValueAsText(), expected) << "right away";
        vyrtest::pumpMessagesUntil ([spread, &expected] { return spread->getCurrentValueAsText() != expected; },
                                    kWatchMs);
        EXPECT_EQ (spread->getCurrentValueAsText(), expected) << kWatchMs << " ms later";
        plugin->releaseResources();
    }
}
