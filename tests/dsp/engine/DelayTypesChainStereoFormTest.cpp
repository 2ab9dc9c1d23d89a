// The delay-type chain's stereo form, both channels side by side in vector lanes, against the plain
// reference, one channel after the other: the same samples bit for bit for every type, at the lowest,
// a common and the highest rate, with both saturation curves, in runs of 1 to 512 frames whose
// controls hold or move, with type changes, resets and forgotten settings between runs, mono
// stretches and non-finite or huge delay reads.
#include "dsp/engine/DelayTypes.h"
#include "dsp/engine/TypeFilterSet.h"
#include "fixtures/reference/TypeStageReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
constexpr float kTwoPi = 6.28318530717958647692f;

std::uint32_t bitsOf (float v)
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof (bits));
    return bits;
}

// The controls of frame `i` of run `run`: held at the run's values, or moving every frame.
void setControls (TypeStageControls& c, int run, int i, bool moving)
{
    const float r = static_cast<float> (run);
    const float t = moving ? static_cast<float> (i) : 0.0f;
    c.tone = 50.0f + 50.0f * std::sin (0.7f * r + 0.013f * t);
    c.drive = 50.0f + 50.0f * std::sin (1.3f * r + 0.021f * t);
    c.fbFinal = 0.75f + 0.75f * std::sin (0.9f * r + 0.017f * t);
    c.over = std::clamp (2.0f * (c.fbFinal - 1.0f), 0.0f, 1.0f);
    c.env = 0.3f + 0.3f * std::sin (2.1f * r + 0.05f * t); // above 1 / 2.4 the envelope is full
    c.depthAmt = 0.5f + 0.5f * std::sin (1.7f * r + 0.011f * t);
    c.delayTimeMs = 1300.0f + 1250.0f * std::sin (0.5f * r + 0.003f * t); // "Slap" limits it
    c.modPhase = std::fmod (0.9f * r + 0.37f * t, kTwoPi);
    c.stereoOut = run % 5 != 3;
}

// Delay reads of frame i: noise bursts up to the memory bound and beyond, quiet stretches, and
// now and then a non-finite, huge or subnormal value.
float delayRead (juce::Random& signal, int i, int channel)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float hostile[] = { nan, inf, -inf, 1.0e30f, -3.0e38f, 5.0f, -4.5f, 1.0e-40f };
    if ((i + 13 * channel) % 97 == 41)
        return hostile[static_cast<std::size_t> ((i / 97 + channel) % 8)];
    const float level = (i / 300) % 4 == 3 ? 0.0f : ((i / 300) % 4 == 2 ? 4.0f : 1.2f);
    return level * (2.0f * signal.nextFloat() - 1.0f) + 0.3f * std::sin (0.02f * static_cast<float> (i));
}
} // namespace

TEST (DelayTypesChainStereoForm, GivesThePlainReferencesSamplesBitForBit)
{
    const char* const names[kNumDelayTypes] = { "Clean",    "Digital", "Slap", "Analog", "Tape",     "Old Tape",
                                                "Rich Mod", "Phasey",  "BBD",  "Lo-Fi",  "Diffused", "Quartz" };
    const int runLengths[] = { 1, 2, 3, 7, 8, 15, 16, 17, 64, 129, 512 };

    for (const double fs : { 22050.0, 48000.0, 192000.0 })
        for (const bool rational : { true, false })
        {
            auto stereo = std::make_unique<TypeFilterSet>();
            auto plain = std::make_unique<TypeStageReference>();
            prepareEngineFilters (*stereo, fs);
            plain->prepare (fs);
            juce::Random stereoRandom (7), plainRandom (7), signal (3);

            TypeStageControls c;
            c.analogCurveRational = rational;
            c.onePole20ms = 1.0f - std::exp (-1.0f / (0.02f * static_cast<float> (fs)));
            c.onePole1ms = 1.0f - std::exp (-1.0f / (0.001f * static_cast<float> (fs)));

            int frame = 0, run = 0;
            for (const int length : runLengths)
                for (int k = 0; k < kNumDelayTypes; ++k, ++run)
                {
                    // Each length visits every type; consecutive runs change type. Between runs,
                    // now and then what the engine does to a set: a switch's reset, forgotten
                    // settings, the left phaser copied to the right.
                    const int type = (k * 5 + length) % kNumDelayTypes;
                    if (run % 3 == 2)
                    {
                        prepareTypeFilterSet (*stereo);
                        plain->reset();
                    }
                    if (run % 7 == 4)
                    {
                        forgetCachedSettings (*stereo);
                        plain->forgetSettings();
                    }
                    if (run % 11 == 6)
                    {
                        copyLeftPhaserToRight (*stereo);
                        plain->copyLeftPhaserToRight();
                    }

                    const bool moving = run % 2 == 0;
                    for (int i = 0; i < length; ++i, ++frame)
                    {
                        setControls (c, run, i, moving);
                        c.controlTick = frame % 8 == 0;
                        const float dL = delayRead (signal, frame, 0);
                        const float dR = c.stereoOut ? delayRead (signal, frame, 1) : dL;

                        const auto a = processTypeStageFrame (*stereo, type, dL, dR, c, stereoRandom);
                        const auto b = plain->frame (type, dL, dR, c, plainRandom);
                        const float outA[4] = { a.wetLeft, a.wetRight, a.feedbackLeft, a.feedbackRight };
                        const float outB[4] = { b.wetLeft, b.wetRight, b.feedbackLeft, b.feedbackRight };
                        for (int o = 0; o < 4; ++o)
                            ASSERT_EQ (bitsOf (outA[o]), bitsOf (outB[o]))
                                << names[type] << " at " << fs << " Hz, " << (rational ? "rational" : "tanh")
                                << ", run " << run << " of " << length << " frames (" << (moving ? "moving" : "held")
                                << "), frame " << i << ", output " << o << ": " << outA[o] << " vs " << outB[o];
                    }
                }
        }
}
