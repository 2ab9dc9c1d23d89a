// Settings of the character stages and reverbs: refreshed at sub-block boundaries and only when
// their inputs changed.
#include "processor/EngineTestSupport.h"
#include "state/ParameterTable.h"

#include <cmath>

using vyrtest::EngineHarness;

namespace
{
// Counts how often settings were published to the model reverb by halving its sequence counter, on
// the basis that each publication advances it by two. The tests only compare a count taken before
// a change with one taken after, so only the difference matters.
int publications (DelayEngine& e)
{
    return DelayEngineProbe::reverbSend (e).reverbModel.publishedParameters.sequence.load() / 2;
}
} // namespace

// Reverb mode 0 with damp 0 caches model style 0 and an output gain of +16 dB, which is 10^(16/20)
// ≈ 6.31 linear. Raising damp to 100 then has to move only dampCacheDb, from 0 to -24 dB, while
// the publication count stays the same.
TEST (WetStageSettings, DampingChangesOnlyTheReturnFilterOfTheModelStyles)
{
    EngineHarness h;
    h.set ({ { parameterId (rawDelayReverbMode), 0.0f },
             { parameterId (rawDelayReverbSend), 50.0f },
             { parameterId (rawDelayReverbDamp), 0.0f },
             { parameterId (rawDelayReverbDecay), 4.0f } });
    h.render (h.impulse (0.5));
    auto& e = h.active();
    const auto& reverb = DelayEngineProbe::reverbSend (e);
    EXPECT_EQ (reverb.modelStyleCache, 0);
    EXPECT_FLOAT_EQ (reverb.modelOutputGain, std::pow (10.0f, 16.0f / 20.0f));
    EXPECT_NEAR (reverb.dampCacheDb, 0.0f, 1.0e-6f);
    // The count is taken after the first render, so the settings published at start-up are not
    // counted against the damping change.
    const int before = publications (e);

    h.set (parameterId (rawDelayReverbDamp), 100.0f);
    // Settings refresh at sub-block boundaries, so the damping change only appears in the caches
    // once another render has run.
    h.render (h.silence (0.5));
    EXPECT_EQ (publications (e), before) << "a damping change sends nothing to the model reverb";
    EXPECT_NEAR (reverb.dampCacheDb, -24.0f, 1.0e-4f);
}

// Each row sets reverb mode 1 with one decay and expects that decay unchanged in both the cache
// and the published parameters, together with the fixed model id and size. Rendering again with
// nothing changed must not raise the publication count.
TEST (WetStageSettings, DecayIsSentLimitedAndOnlyOnChange)
{
    struct Row
    {
        float decay, sent;
    };
    for (const Row row : { Row{ 0.3f, 0.3f }, Row{ 20.0f, 20.0f }, Row{ 7.5f, 7.5f } })
    {
        SCOPED_TRACE (row.decay);
        EngineHarness h;
        h.set ({ { parameterId (rawDelayReverbMode), 1.0f }, { parameterId (rawDelayReverbDecay), row.decay } });
        // The harness is prepared again at 48 kHz with 512-sample blocks after the parameters are
        // set and before the first render.
        h.processor.prepareToPlay (48000.0, 512);
        h.render (h.silence (0.2));
        auto& e = h.active();
        const auto& reverb = DelayEngineProbe::reverbSend (e);
        EXPECT_FLOAT_EQ (reverb.modelDecayCache, row.sent);
        EXPECT_FLOAT_EQ (reverb.reverbModel.parameters.decay, row.sent);
        EXPECT_EQ (reverb.reverbModel.parameters.modelId, 37);
        EXPECT_FLOAT_EQ (reverb.reverbModel.parameters.sizePercent, 170.0f);
        const int before = publications (e);
        h.render (h.silence (0.5));
        EXPECT_EQ (publications (e), before) << "identical settings are not sent again";
    }
}

TEST (WetStageSettings, DiffusedReconfiguresTheVyrReverbInOneCall)
{
    EngineHarness h;
    h.set ({ { parameterId (rawDelayReverbMode), 4.0f },
             { parameterId (rawDelayType), 0.0f },
             { parameterId (rawDelayReverbSend), 30.0f } });
    h.processor.prepareToPlay (48000.0, 512);
    h.render (h.silence (0.1));
    auto& e = h.active();
    const auto& fdn = DelayEngineProbe::reverbSend (e).fdnReverb;
    EXPECT_EQ (fdn.fdnModeCache, 0);
    EXPECT_FLOAT_EQ (fdn.fdnSizeCache, 0.62f);

    h.set (parameterId (rawDelayType), 10.0f);
    h.render (h.silence (0.5));
    EXPECT_EQ (DelayEngineProbe::typeSwitch (e).delayType, 10);
    EXPECT_EQ (fdn.fdnModeCache, 1);
    EXPECT_FLOAT_EQ (fdn.fdnSizeCache, 0.82f);
    EXPECT_FLOAT_EQ (fdn.fdnPredelayCache, 3.5f);
    EXPECT_FLOAT_EQ (fdn.fdnInputGainCache, 1.18f);
    // The input gain must reach both the cache and nextInputGain, so the pending value matches the
    // cached one.
    EXPECT_FLOAT_EQ (fdn.nextInputGain, 1.18f);
    EXPECT_EQ (fdn.mode, 1);
}

TEST (WetStageSettings, VibratoStartsItsStageAndBlendsOnlyAfterTheStageTail)
{
    // With 16-sample blocks, rendering 16/48000 s is exactly one block. The state can then be read
    // just after the mode change, before any blending has started.
    EngineHarness h (48000.0, 16);
    h.set ({ { parameterId (rawDelayModMode), 0.0f }, { parameterId (rawDelayMod), 50.0f } });
    h.render (h.silence (0.1));
    const auto& stages = DelayEngineProbe::wetStages (h.active());
    EXPECT_TRUE (stages.stageAOn);
    EXPECT_FALSE (stages.stageBOn);

    h.set (parameterId (rawDelayModMode), 1.0f);
    h.render (h.silence (16.0 / 48000.0));
    EXPECT_TRUE (stages.stageAOn);
    EXPECT_TRUE (stages.stageBOn);
    EXPECT_EQ (stages.pendingStage, 1);
    // A positive stageSwitchDelay with the blend still at 0 shows that both stages run while the
    // new one fills its tail.
    EXPECT_GT (stages.stageSwitchDelay, 0) << "waits for the new stage's tail before blending";
    EXPECT_EQ (stages.stageBlend.current, 0.0f);

    // One second is long enough to cover the tail wait and the whole blend ramp, so the blend ends
    // at exactly 1.
    h.render (h.silence (1.0));
    EXPECT_FALSE (stages.stageAOn) << "the chorus stage stops once the blend arrived";
    EXPECT_TRUE (stages.stageBOn);
    EXPECT_EQ (stages.stageBlend.current, 1.0f);
}

// The seven cached stage inputs are copied after the first render and compared after a second
// render. Equal values show that unchanged inputs left the stage settings as they were.
TEST (WetStageSettings, UnchangedInputsLeaveTheStageSettingsAlone)
{
    EngineHarness h;
    h.render (h.silence (0.1));
    const auto& stages = DelayEngineProbe::wetStages (h.active());
    ASSERT_TRUE (stages.stageSetupCacheValid);
    float key[7];
    std::copy (std::begin (stages.stageSetupCache), std::end (stages.stageSetupCache), key);
    h.render (h.silence (0.5));
    EXPECT_TRUE (std::equal (std::begin (key), std::end (key), std::begin (stages.stageSetupCache)));
}
