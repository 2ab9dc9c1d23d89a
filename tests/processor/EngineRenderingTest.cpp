#include "processor/EngineTestSupport.h"
#include "state/ParameterTable.h"

#include <cmath>

using vyrtest::EngineHarness;
using vyrtest::peakIndex;

TEST (EngineRendering, CleanEchoesAnImpulseAtTheDelayTime)
{
    EngineHarness h;
    h.set ({ { parameterId (rawDelaySyncOn), 0.0f },
             { parameterId (rawDelayTimeMs), 300.0f },
             { parameterId (rawDelayFeedback), 0.0f },
             { parameterId (rawDelayMix), 100.0f },
             { parameterId (rawDelayType), 0.0f },
             { parameterId (rawDelaySpreadMs), 0.0f },
             { parameterId (rawDelayReverbSend), 0.0f },
             { parameterId (rawDelayDuck), 0.0f },
             { parameterId (rawDelayMod), 0.0f } });
    h.render (h.silence (0.2));
    const auto out = h.render (h.impulse (1.0));
    const int peak = peakIndex (out[0], 0, static_cast<int> (out[0].size()));
    EXPECT_NEAR (peak / h.sampleRate * 1000.0, 300.0, 1.0);
    EXPECT_GT (std::abs (out[0][static_cast<size_t> (peak)]), 0.05f);
}
