#include "processor/EngineTestSupport.h"

#include <cmath>

using vyrtest::EngineHarness;
using vyrtest::peakIndex;

TEST (EngineRendering, CleanEchoesAnImpulseAtTheDelayTime)
{
    EngineHarness h;
    h.set ({ { "vyrDelaySyncOn", 0.0f },
             { "vyrDelayTimeMs", 300.0f },
             { "vyrDelayFeedback", 0.0f },
             { "vyrDelayMix", 100.0f },
             { "vyrDelayType", 0.0f },
             { "vyrDelaySpreadMs", 0.0f },
             { "vyrDelayReverbSend", 0.0f },
             { "vyrDelayDuck", 0.0f },
             { "vyrDelayMod", 0.0f } });
    h.render (h.silence (0.2));
    const auto out = h.render (h.impulse (1.0));
    const int peak = peakIndex (out[0], 0, (int)out[0].size());
    EXPECT_NEAR (peak / h.sampleRate * 1000.0, 300.0, 1.0);
    EXPECT_GT (std::abs (out[0][(size_t)peak]), 0.05f);
}
