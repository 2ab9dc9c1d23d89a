// The delay-type chain's run form, a run of read-ahead frames in one call, against the stereo form
// called frame by frame with the envelope, modulation phase and control tick stepped as the
// engine steps them: the same samples bit for bit for every type, at the lowest, a common and the
// highest rate, with both saturation curves, in stereo and mono, in runs of 1 to 512 frames with
// held controls that change between runs (overload, compression and peak lift included), ticks
// falling anywhere in a run, every 1 to 8 frames, resets and forgotten settings between runs, and
// non-finite or huge delay reads.
#include "dsp/primitives/DspPrimitives.h"
#include "dsp/engine/DelayTypes.h"
#include "dsp/engine/TypeFilterSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
std::uint32_t bitsOf (float v)
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof (bits));
    return bits;
}

// Delay reads of frame i: noise bursts up to the memory bound and beyond, quiet stretches, and
// (when `hostile`) now and then a non-finite, huge or subnormal value.
float delayRead (juce::Random& signal, int i, int channel, bool hostile)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = { nan, inf, -inf, 1.0e30f, -3.0e38f, 5.0f, -4.5f, 1.0e-40f };
    if (hostile && (i + 13 * channel) % 23 == 11)
        return values[static_cast<std::size_t> ((i / 23 + channel) % 8)];
    const float level = (i / 700) % 4 == 3 ? 0.0f : ((i / 700) % 4 == 2 ? 4.0f : 0.6f);
    return level * (2.0f * signal.nextFloat() - 1.0f) + 0.2f * std::sin (0.02f * static_cast<float> (i));
}

// The held controls of run `run`; a third of the runs are in overload.
void setControls (TypeStageControls& c, int run)
{
    const float r = static_cast<float> (run);
    c.tone = 50.0f + 50.0f * std::sin (0.7f * r);
    c.drive = 50.0f + 50.0f * std::sin (1.3f * r);
    c.fbFinal = run % 3 == 1 ? 1.0f + 0.5f * std::abs (std::sin (0.9f * r)) : 0.6f + 0.3f * std::sin (0.9f * r);
    c.over = std::clamp (2.0f * (c.fbFinal - 1.0f), 0.0f, 1.0f);
    c.depthAmt = 0.5f + 0.5f * std::sin (1.7f * r);
    c.delayTimeMs = 1300.0f + 1250.0f * std::sin (0.5f * r); // "Slap" limits it
}

// The engine's stepping of the frames of a run, frame by frame through the stereo form.
void runFrameByFrame (TypeFilterSet& set, int type, TypeStageRun& run, TypeStageControls c, juce::Random& random)
{
    float modPhase = run.modPhase;
    int countdown = run.controlCountdown;
    for (int i = 0; i < run.numSamples; ++i)
    {
        if (i > 0)
        {
            c.controlTick = --countdown <= 0;
            if (c.controlTick)
                countdown = run.controlTickSamples;
            modPhase += run.modStep;
            if (modPhase >= vyrMath::twoPi<float>)
                modPhase -= vyrMath::twoPi<float>;
        }
        else
        {
            c.controlTick = run.firstTick;
        }
        run.wetEnvelope = nextWetEnvelope (run.wetEnvelope, run.left[i], run.right[i], c.stereoOut);
        c.env = std::clamp (run.wetEnvelope, 0.0f, 1.0f);
        c.modPhase = modPhase;
        const auto out = processTypeStageFrame (set, type, run.left[i], run.right[i], c, random);
        run.wetLeft[i] = out.wetLeft;
        run.wetRight[i] = out.wetRight;
        run.feedbackLeft[i] = out.feedbackLeft;
        run.feedbackRight[i] = out.feedbackRight;
    }
}
} // namespace

TEST (DelayTypesChainRunForm, GivesTheStereoFramesSamplesBitForBit)
{
    const char* const names[kNumDelayTypes] = { "Clean",    "Digital", "Slap", "Analog", "Tape",     "Old Tape",
                                                "Rich Mod", "Phasey",  "BBD",  "Lo-Fi",  "Diffused", "Quartz" };
    const int runLengths[] = { 1, 2, 3, 7, 8, 15, 16, 17, 63, 64, 129, 512 };
    // The engine ticks every 8 frames; ticks on every frame or every second or third one also put
    // filter changes on consecutive frames and on both sides of every frame.
    const int tickIntervals[] = { 8, 1, 8, 3, 2 };

    for (const double fs : { 22050.0, 48000.0, 192000.0 })
        for (const bool rational : { true, false })
            for (const bool stereoOut : { true, false })
            {
                auto runSet = std::make_unique<TypeFilterSet>();
                auto frameSet = std::make_unique<TypeFilterSet>();
                prepareEngineFilters (*runSet, fs);
                prepareEngineFilters (*frameSet, fs);
                juce::Random runRandom (7), frameRandom (7), signal (3);

                TypeStageControls c;
                c.analogCurveRational = rational;
                c.stereoOut = stereoOut;
                c.onePole20ms = 1.0f - std::exp (-1.0f / (0.02f * static_cast<float> (fs)));
                c.onePole1ms = 1.0f - std::exp (-1.0f / (0.001f * static_cast<float> (fs)));

                float envelope = 0.0f, modPhase = 0.0f;
                int countdown = 0, frame = 0, run = 0;
                for (const int length : runLengths)
                    for (int k = 0; k < kNumDelayTypes; ++k, ++run)
                    {
                        const int type = (k * 5 + length) % kNumDelayTypes;
                        if (run % 3 == 2)
                        {
                            prepareTypeFilterSet (*runSet);
                            prepareTypeFilterSet (*frameSet);
                        }
                        if (run % 7 == 4)
                        {
                            forgetCachedSettings (*runSet);
                            forgetCachedSettings (*frameSet);
                        }
                        setControls (c, run);
                        const int tickSamples = tickIntervals[run % 5];

                        // Every fourth run reads non-finite and huge values; the engine's reads
                        // never are, and its envelope, once not finite, would stay so.
                        const bool hostile = run % 4 == 3;
                        if (!std::isfinite (envelope))
                            envelope = 0.0f;
                        std::vector<float> left (static_cast<std::size_t> (length)), right (left.size());
                        for (int i = 0; i < length; ++i, ++frame)
                        {
                            left[static_cast<size_t> (i)] = delayRead (signal, frame, 0, hostile);
                            right[static_cast<size_t> (i)] =
                                stereoOut ? delayRead (signal, frame, 1, hostile) : left[static_cast<size_t> (i)];
                        }

                        // The first frame's tick and phase, as the engine has stepped them.
                        const bool firstTick = --countdown <= 0;
                        if (firstTick)
                            countdown = tickSamples;
                        const float modStep = 0.001f + 0.3f * std::abs (std::sin (1.1f * static_cast<float> (run)));
                        modPhase = std::fmod (modPhase + modStep, vyrMath::twoPi<float>);

                        std::vector<float> outRun (4 * left.size()), outFrames (4 * left.size());
                        const auto makeRun = [&] (std::vector<float>& out)
                        {
                            float* o = out.data();
                            return TypeStageRun{ left.data(), right.data(),   length,        envelope,    modPhase,
                                                 modStep,     firstTick,      countdown,     tickSamples, o,
                                                 o + length,  o + 2 * length, o + 3 * length };
                        };
                        auto a = makeRun (outRun);
                        auto b = makeRun (outFrames);
                        processTypeStageRun (*runSet, type, a, c, runRandom);
                        runFrameByFrame (*frameSet, type, b, c, frameRandom);

                        for (std::size_t i = 0; i < outRun.size(); ++i)
                            ASSERT_EQ (bitsOf (outRun[i]), bitsOf (outFrames[i]))
                                << names[type] << " at " << fs << " Hz, " << (rational ? "rational" : "tanh")
                                << (stereoOut ? ", stereo" : ", mono") << ", tick every " << tickSamples << ", run "
                                << run << " of " << length << " frames, output " << i / static_cast<size_t> (length)
                                << ", frame " << i % static_cast<size_t> (length) << ": " << outRun[i] << " vs "
                                << outFrames[i];
                        ASSERT_EQ (bitsOf (a.wetEnvelope), bitsOf (b.wetEnvelope)) << "run " << run;

                        // The engine's clock after the run.
                        envelope = a.wetEnvelope;
                        for (int i = 1; i < length; ++i)
                        {
                            if (--countdown <= 0)
                                countdown = tickSamples;
                            modPhase += modStep;
                            if (modPhase >= vyrMath::twoPi<float>)
                                modPhase -= vyrMath::twoPi<float>;
                        }
                    }
            }
}
