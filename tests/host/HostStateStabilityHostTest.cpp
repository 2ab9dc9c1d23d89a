// What a DAW or a plug-in validator sees of the instance state over save and restore: the saved
// bytes do not change by themselves, every parameter comes back as it was, and the texts a generic
// host view shows carry their unit once.
#include "host/HostFixture.h"
#include "state/ParameterTable.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

juce::MemoryBlock saveState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    return state;
}

void restoreState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state)
{
    plugin.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    HostTest::letThePluginPollerRun();
}

bool isSwitch (const juce::String& id)
{
    return id == parameterId (rawDelaySyncOn) || id == parameterId (rawDelayModMode);
}

int choiceCount (const juce::String& id)
{
    static const std::map<juce::String, int> counts{
        { parameterId (rawDelayNote), 15 },      { parameterId (rawDelayType), 12 }, { parameterId (rawDelayStyle), 3 },
        { parameterId (rawDelayReverbMode), 5 }, { parameterId (rawClipMode), 3 },
    };
    const auto found = counts.find (id);
    return found != counts.end() ? found->second : 0;
}

// The parameters a validator automates: all but bypass, which the host owns, and the input gain,
// which is not automatable.
juce::StringArray automatedParameters()
{
    juce::StringArray ids;
    for (const auto& id : vyrhost::hostParameterOrder)
        if (id != parameterId (rawBypassOn) && id != parameterId (rawInputGain))
            ids.add (id);
    return ids;
}

class HostStateStabilityTest : public HostTest
{
protected:
    void SetUp() override
    {
        plugin = load (kRate, kBlock);
        ASSERT_NE (plugin, nullptr);
        prepare (*plugin, kRate, kBlock);
    }

    float valueOf (const juce::String& id) { return vyrhost::findParameter (*plugin, id)->getValue(); }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST_F (HostStateStabilityTest, SaveRestoreSaveGivesTheSameBytesFromAFreshInstance)
{
    // Fresh instances as hosts meet them: prepared in stereo, prepared with a mono output (another
    // spread default), and saved before any prepare.
    struct Case
    {
        const char* name;
        int outputs; // 0: never prepared
    };
    for (const auto& c : { Case{ "stereo", 2 }, Case{ "mono output", 1 }, Case{ "unprepared", 0 } })
    {
        SCOPED_TRACE (c.name);
        auto fresh = load (kRate, kBlock);
        ASSERT_NE (fresh, nullptr);
        if (c.outputs > 0)
            prepare (*fresh, kRate, kBlock, c.outputs, c.outputs);
        const auto first = saveState (*fresh);
        restoreState (*fresh, first);
        const auto second = saveState (*fresh);
        EXPECT_TRUE (first == second) << "first " << first.getSize() << " bytes, second " << second.getSize();
        restoreState (*fresh, second);
        EXPECT_TRUE (saveState (*fresh) == second);
    }
}

TEST_F (HostStateStabilityTest, AFreshInstanceTracksModificationsLikeAReloadedOne)
{
    // A fresh instance and the same instance after a reload of its own state: changing a parameter
    // marks the slot modified in both, and the saved flag and baseline say so.
    const auto fresh = saveState (*plugin);
    for (const bool reloaded : { false, true })
    {
        SCOPED_TRACE (reloaded ? "reloaded" : "fresh");
        if (reloaded)
            restoreState (*plugin, fresh);
        vyrhost::setParameterText (*plugin, parameterId (rawDelayMix), "61%");
        letThePluginPollerRun();

        const auto xml = juce::AudioProcessor::getXmlFromBinary (fresh.getData(), static_cast<int> (fresh.getSize()));
        juce::MemoryBlock component;
        auto state = saveState (*plugin);
        const auto head = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
        ASSERT_NE (head, nullptr);
        ASSERT_TRUE (component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText()));
        const auto document =
            juce::AudioProcessor::getXmlFromBinary (component.getData(), static_cast<int> (component.getSize()));
        ASSERT_NE (document, nullptr);
        const auto* ui = document->getChildByName ("UI");
        ASSERT_NE (ui, nullptr);
        EXPECT_EQ (ui->getStringAttribute ("dirtyA"), "1");
        EXPECT_EQ (ui->getStringAttribute ("hasBaselineA"), "1");
        EXPECT_EQ (ui->getStringAttribute ("hasBaselineB"), "1");

        vyrhost::setParameterText (*plugin, parameterId (rawDelayMix), "25%");
        letThePluginPollerRun();
    }
}

TEST_F (HostStateStabilityTest, EveryParameterComesBackAfterRestoreInAnyOrderOfSteps)
{
    // A validator's round: set values, save, set other values, restore, read back; the rounds run
    // with raw host values (a switch at 0.4 included) in shuffled parameter orders.
    const auto ids = automatedParameters();
    std::mt19937 random (12);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        std::vector<int> order (static_cast<size_t> (ids.size()));
        std::iota (order.begin(), order.end(), 0);

        std::shuffle (order.begin(), order.end(), random);
        for (const int i : order)
            vyrhost::setParameterNormalised (*plugin, ids[i], isSwitch (ids[i]) && round == 0 ? 0.4f : unit (random));
        std::vector<float> saved;
        for (const auto& id : ids)
            saved.push_back (valueOf (id));
        const auto state = saveState (*plugin);

        std::shuffle (order.begin(), order.end(), random);
        for (const int i : order)
            vyrhost::setParameterNormalised (*plugin, ids[i],
                                             round % 2 == 0 ? unit (random) : saved[static_cast<size_t> (i)] * 0.5f);
        restoreState (*plugin, state);

        for (int i = 0; i < ids.size(); ++i)
        {
            // A switch keeps its exact raw value; a choice or a snapped value comes back to its step.
            const int choices = choiceCount (ids[i]);
            const float tolerance = isSwitch (ids[i]) ? 1.0e-6f
                                    : choices > 1     ? 0.5f / static_cast<float> (choices - 1) + 1.0e-6f
                                                      : 0.02f;
            EXPECT_NEAR (valueOf (ids[i]), saved[static_cast<size_t> (i)], tolerance) << ids[i];
        }
    }
}

TEST_F (HostStateStabilityTest, TextsInAGenericHostViewCarryTheirUnitOnce)
{
    for (const auto& id : vyrhost::hostParameterOrder)
    {
        auto* parameter = vyrhost::findParameter (*plugin, id);
        ASSERT_NE (parameter, nullptr) << id;
        const auto label = parameter->getLabel().trim();
        for (const float v : { 0.0f, 0.3f, 0.5f, 1.0f })
        {
            const auto text = parameter->getText (v, 64).trim();
            EXPECT_TRUE (text.isNotEmpty()) << id;
            if (label.isNotEmpty())
            {
                EXPECT_FALSE (text.endsWithIgnoreCase (label)) << id << " shows \"" << text << " " << label << "\"";
            }
        }
    }
}
