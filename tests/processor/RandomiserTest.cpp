#include "processor/BlockRoad.h"
#include "processor/VYRAudioProcessor.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{
float realValue (VYRAudioProcessor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue (id)->load();
}

/** Records the order in which parameters change. */
struct ChangeRecorder : juce::AudioProcessorValueTreeState::Listener
{
    explicit ChangeRecorder (juce::AudioProcessorValueTreeState& s) : state (s)
    {
        for (auto* p : state.processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                state.addParameterListener (ranged->getParameterID(), this);
    }
    ~ChangeRecorder() override
    {
        for (auto* p : state.processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                state.removeParameterListener (ranged->getParameterID(), this);
    }
    void parameterChanged (const juce::String& id, float) override { order.add (id); }

    juce::AudioProcessorValueTreeState& state;
    juce::StringArray order;
};

std::map<juce::String, float> snapshot (VYRAudioProcessor& p)
{
    std::map<juce::String, float> values;
    for (const auto* id : BlockRoad::rawParameterIds)
        values[id] = realValue (p, id);
    return values;
}

void setMono (VYRAudioProcessor& p)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p.setBusesLayout (layout));
}
} // namespace

TEST (Randomiser, DrawsStayWithinTheirBoundsOverManyCalls)
{
    VYRAudioProcessor p;
    p.setParameterWithGesture (parameterId (rawDelaySyncOn), 0.0f);
    p.getPresetStore()->mixLevelLocked = false;
    juce::Random random (1234);
    for (int call = 0; call < 300; ++call)
    {
        p.randomiseParameters (random);
        SCOPED_TRACE (call);
        const float feedback = realValue (p, parameterId (rawDelayFeedback));
        EXPECT_LE (feedback, 110.0f);
        EXPECT_EQ (std::fmod (realValue (p, parameterId (rawDelayWidth)), 10.0f), 0.0f);
        if (static_cast<int> (realValue (p, parameterId (rawDelayType))) == 2)
        {
            EXPECT_GE (realValue (p, parameterId (rawDelayTimeMs)), 30.0f);
            EXPECT_LE (realValue (p, parameterId (rawDelayTimeMs)), 250.0f);
        }
        const float hpf = realValue (p, parameterId (rawDelayWetHpf));
        const float lpf = realValue (p, parameterId (rawDelayWetLpf));
        if (hpf >= 10.0f && lpf <= 20000.0f)
        {
            EXPECT_GE (lpf, hpf + 500.0f);
        }
        if (lpf <= 20000.0f)
        {
            EXPECT_GE (lpf, 50.0f);
        }
        EXPECT_LE (hpf, 3000.0f);
    }
}

TEST (Randomiser, LeavesProtectedParametersAloneAndObeysItsConditions)
{
    struct Case
    {
        const char* name;
        bool syncOn;
        bool mono;
        bool mixLocked;
    };
    const Case cases[] = {
        { "sync on, stereo, mix locked", true, false, true },
        { "sync off, mono, mix unlocked", false, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VYRAudioProcessor p;
        if (c.mono)
            setMono (p);
        p.setParameterWithGesture (parameterId (rawDelaySyncOn), c.syncOn ? 1.0f : 0.0f);
        p.setParameterWithGesture (parameterId (rawOutputGain), -6.0f);
        p.setParameterWithGesture (parameterId (rawTubeMix), 33.0f);
        p.getPresetStore()->mixLevelLocked = c.mixLocked;

        bool timeChanged = false, noteChanged = false, widthChanged = false, mixChanged = false;
        juce::Random random (99);
        for (int call = 0; call < 20; ++call)
        {
            const auto before = snapshot (p);
            p.randomiseParameters (random);
            const auto after = snapshot (p);
            for (const auto* id : { parameterId (rawBypassOn), parameterId (rawInputGain), parameterId (rawOutputGain),
                                    parameterId (rawClipMode), parameterId (rawTubeMix), parameterId (rawDelaySyncOn) })
                EXPECT_EQ (after.at (id), before.at (id)) << id;
            timeChanged |= after.at (parameterId (rawDelayTimeMs)) != before.at (parameterId (rawDelayTimeMs));
            noteChanged |= after.at (parameterId (rawDelayNote)) != before.at (parameterId (rawDelayNote));
            widthChanged |= after.at (parameterId (rawDelayWidth)) != before.at (parameterId (rawDelayWidth)) ||
                            after.at (parameterId (rawDelayStyle)) != before.at (parameterId (rawDelayStyle));
            mixChanged |= after.at (parameterId (rawDelayMix)) != before.at (parameterId (rawDelayMix)) ||
                          after.at (parameterId (rawDelayDuck)) != before.at (parameterId (rawDelayDuck));
        }
        EXPECT_EQ (timeChanged, !c.syncOn);
        EXPECT_EQ (noteChanged, c.syncOn);
        EXPECT_EQ (widthChanged, !c.mono);
        EXPECT_EQ (mixChanged, !c.mixLocked);
    }
}

TEST (Randomiser, WritesTheFilterPairInAnOrderThatNeverCrosses)
{
    // Low-pass currently off: the high-pass goes first. Low-pass currently low: the low-pass goes first
    // whenever the new high-pass would sit above it.
    for (const float currentLowpass : { 20001.0f, 1000.0f })
    {
        SCOPED_TRACE (currentLowpass);
        bool sawLowpassFirst = false;
        for (int seed = 0; seed < 40; ++seed)
        {
            VYRAudioProcessor p;
            p.setParameterWithGesture (parameterId (rawDelayWetLpf), currentLowpass);
            juce::Random random (seed);
            ChangeRecorder recorder (p.getParameterTree());
            p.randomiseParameters (random);
            const int hp = recorder.order.indexOf (parameterId (rawDelayWetHpf));
            const int lp = recorder.order.indexOf (parameterId (rawDelayWetLpf));
            const float newHighpass = realValue (p, parameterId (rawDelayWetHpf));
            if (hp < 0 || lp < 0)
                continue; // a write that did not change the value sends no notification
            const bool highpassFirst = currentLowpass > 20000.0f || currentLowpass - 500.0f >= newHighpass;
            EXPECT_EQ (hp < lp, highpassFirst) << "seed " << seed;
            sawLowpassFirst |= lp < hp;
        }
        if (currentLowpass < 20000.0f)
        {
            EXPECT_TRUE (sawLowpassFirst);
        }
    }
}

TEST (Randomiser, SameGeneratorStateGivesTheSameSettings)
{
    VYRAudioProcessor a, b;
    juce::Random ra (4242), rb (4242);
    for (int call = 0; call < 5; ++call)
    {
        a.randomiseParameters (ra);
        b.randomiseParameters (rb);
        EXPECT_EQ (snapshot (a), snapshot (b));
    }
}
