// The delay engine's block rendering against its reference (DelayEngineReference), which renders
// every frame on its own and works every ramp, read position and gain out again on every sample: two
// engines given the same input and the same settings records, block by block, one rendered by the
// engine and one by the reference, must write the same output and lanes, bit for bit.

#include "dsp/engine/DelayEngine.h"
#include "dsp/engine/DelayTypes.h"
#include "fixtures/reference/DelayEngineReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Settings of the engine at time t seconds into a rendering.
using Automation = EngineParameterSnapshot (*) (double t);

EngineParameterSnapshot baseValues()
{
    EngineParameterSnapshot v{};
    v[kTimeMs] = 250.0f;
    v[kSyncOn] = 0.0f;
    v[kNote] = 5.0f;
    v[kFeedback] = 60.0f;
    v[kMix] = 50.0f;
    v[kType] = static_cast<float> (kDelayTypeTape);
    v[kStyle] = 0.0f;
    v[kTone] = 50.0f;
    v[kWidth] = 100.0f;
    v[kDrive] = 20.0f;
    v[kMod] = 30.0f;
    v[kDetune] = 0.0f;
    v[kModMode] = 0.0f;
    v[kDuck] = 0.0f;
    v[kWetHpf] = 0.0f;
    v[kWetLpf] = 20001.0f;
    v[kSpreadMs] = 0.0f;
    v[kRateHz] = 0.5f;
    v[kReverbMode] = 0.0f;
    v[kReverbSend] = 0.0f;
    v[kReverbDecay] = 2.0f;
    v[kReverbDamp] = 50.0f;
    return v;
}

// A value that steps through `steps` every `seconds`.
template <size_t N> float stepping (const float (&steps)[N], double t, double seconds)
{
    return steps[static_cast<size_t> (t / seconds) % N];
}

EngineParameterSnapshot steadyDefault (double)
{
    return baseValues();
}

// Settings that stay put for a while, at delays between two samples, with the spread on.
EngineParameterSnapshot steadyBetweenSamples (double t)
{
    auto v = baseValues();
    v[kTimeMs] = stepping ({ 187.31f, 0.37f, 60.013f }, t, 0.3);
    v[kSpreadMs] = stepping ({ 4.1f, -9.77f }, t, 0.25);
    v[kStyle] = stepping ({ 0.0f, 1.0f }, t, 0.35);
    v[kFeedback] = 90.0f;
    return v;
}

// Settings that rest for a while with the reads standing still (no modulation), so that whole
// blocks run at rest: through the types whose reads do not move, straight and ping-pong writes,
// with and without spread, wet filters and reverb send, at delays long and short against the block.
EngineParameterSnapshot restingReads (double t)
{
    auto v = baseValues();
    v[kMod] = 0.0f;
    v[kType] = stepping ({ 1.0f, 8.0f, 0.0f, 11.0f, 4.0f, 10.0f }, t, 0.13);
    v[kStyle] = stepping ({ 0.0f, 1.0f, 2.0f }, t, 0.3);
    v[kSpreadMs] = stepping ({ 0.0f, 6.0f, 0.0f, -2.5f }, t, 0.21);
    v[kTimeMs] = stepping ({ 120.0f, 0.9f, 35.0f }, t, 0.23);
    v[kFeedback] = stepping ({ 85.0f, 115.0f }, t, 0.33);
    v[kTone] = stepping ({ 50.0f, 20.0f, 80.0f }, t, 0.17);
    v[kWetHpf] = stepping ({ 0.0f, 250.0f }, t, 0.19);
    v[kWetLpf] = stepping ({ 6000.0f, 20001.0f, 9000.0f }, t, 0.29);
    v[kReverbSend] = stepping ({ 0.0f, 0.0f, 60.0f }, t, 0.16);
    v[kReverbMode] = stepping ({ 0.0f, 4.0f }, t, 0.37);
    return v;
}

// Resting reads at one long delay: the reads of the first blocks after a start or a reset reach back
// past it.
EngineParameterSnapshot restingLongReads (double t)
{
    auto v = restingReads (t);
    v[kType] = static_cast<float> (kDelayTypeDigital);
    v[kTimeMs] = 300.0f;
    return v;
}

// Resting reads, with the modulation on and the tone still, through types whose colour follows the
// engine's clock from frame to frame: the phaser's sweep of "Phasey", and "Analog" and "BBD", at
// delays short enough that the runs colour a ringing loop. "Lo-Fi" stays out: each engine draws its
// noise from its own randomly seeded source.
EngineParameterSnapshot restingClocked (double t)
{
    auto v = restingReads (t);
    v[kMod] = stepping ({ 30.0f, 80.0f }, t, 0.27);
    v[kType] = stepping ({ 7.0f, 3.0f, 8.0f }, t, 0.17);
    v[kTimeMs] = stepping ({ 35.0f, 12.5f }, t, 0.31);
    v[kTone] = 50.0f;
    return v;
}

EngineParameterSnapshot movingControls (double t)
{
    auto v = baseValues();
    const float s = static_cast<float> (std::sin (t * 3.1));
    v[kTimeMs] = 180.0f + 120.0f * s; // slow enough to ramp, fast enough to duck
    v[kFeedback] = 70.0f + 45.0f * static_cast<float> (std::sin (t * 1.3));
    v[kMix] = 50.0f + 50.0f * s;
    v[kTone] = 50.0f + 50.0f * static_cast<float> (std::cos (t * 2.0));
    v[kWidth] = 100.0f + 100.0f * s;
    v[kDrive] = 50.0f + 50.0f * s;
    v[kMod] = 50.0f + 50.0f * static_cast<float> (std::sin (t * 0.7));
    v[kRateHz] = 1.0f + 0.9f * s;
    v[kSpreadMs] = stepping ({ 0.0f, 12.0f, -30.0f, 0.4f }, t, 0.09);
    v[kStyle] = stepping ({ 0.0f, 1.0f, 2.0f, 0.0f, 2.0f }, t, 0.11);
    v[kModMode] = stepping ({ 0.0f, 1.0f }, t, 0.13);
    v[kWetHpf] = stepping ({ 0.0f, 300.0f, 120.0f }, t, 0.1);
    v[kWetLpf] = stepping ({ 20001.0f, 4000.0f, 9000.0f }, t, 0.12);
    return v;
}

EngineParameterSnapshot typeChanges (double t)
{
    auto v = baseValues();
    v[kType] = stepping ({ 0.0f, 2.0f, 8.0f, 10.0f, 3.0f, 6.0f, 7.0f, 11.0f, 1.0f, 5.0f, 4.0f }, t, 0.07);
    v[kFeedback] = 95.0f;
    v[kDetune] = stepping ({ 0.0f, 60.0f }, t, 0.17);
    v[kSpreadMs] = stepping ({ 0.0f, 8.0f }, t, 0.19);
    return v;
}

EngineParameterSnapshot glidesAndSync (double t)
{
    auto v = baseValues();
    v[kTimeMs] = stepping ({ 40.0f, 400.0f, 3.0f, 900.0f, 120.0f }, t, 0.05);
    v[kSyncOn] = stepping ({ 0.0f, 0.0f, 1.0f }, t, 0.15);
    v[kNote] = stepping ({ 3.0f, 5.0f, 8.0f }, t, 0.08);
    v[kType] = stepping ({ 4.0f, 2.0f, 3.0f }, t, 0.2);
    v[kFeedback] = 110.0f;
    return v;
}

// Each new time arrives while the glide to the one before has just landed and settles.
EngineParameterSnapshot glidesIntoTheSettling (double t)
{
    auto v = baseValues();
    v[kType] = static_cast<float> (kDelayTypeDigital);
    v[kTimeMs] = stepping ({ 100.0f, 300.5f, 150.25f, 420.0f }, t, 0.0532);
    return v;
}

EngineParameterSnapshot reverbSends (double t)
{
    auto v = baseValues();
    v[kReverbMode] = stepping ({ 4.0f, 0.0f, 2.0f }, t, 0.15);
    v[kReverbSend] = stepping ({ 100.0f, 0.0f, 50.0f }, t, 0.1);
    v[kReverbDecay] = 1.0f + 3.0f * static_cast<float> (t - std::floor (t));
    v[kReverbDamp] = stepping ({ 0.0f, 80.0f }, t, 0.12);
    v[kType] = stepping ({ 4.0f, 10.0f }, t, 0.25);
    v[kSpreadMs] = 20.0f;
    return v;
}

// Reverb sends at rest (no modulation, a settled decay and damping) through every style: whole
// sub-blocks send into a running reverb, sends stop long enough for short tails to die out, and
// the damping changes while the return rings.
EngineParameterSnapshot restingReverbSends (double t)
{
    auto v = baseValues();
    v[kMod] = 0.0f;
    v[kType] = static_cast<float> (kDelayTypeDigital);
    v[kTimeMs] = 40.0f;
    v[kFeedback] = 30.0f;
    v[kReverbMode] = stepping ({ 2.0f, 4.0f, 0.0f, 3.0f, 1.0f }, t, 0.9);
    v[kReverbSend] = stepping ({ 100.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 35.0f,  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                               t, 0.2);
    v[kReverbDecay] = stepping ({ 0.3f, 0.3f, 0.3f, 4.0f }, t, 0.7);
    v[kReverbDamp] = stepping ({ 0.0f, 80.0f, 30.0f }, t, 0.45);
    v[kDetune] = stepping ({ 0.0f, 0.0f, 70.0f }, t, 0.55);
    return v;
}

// Wet filters that settle on each combination of the high-pass and the low-pass switched in and
// out, with the rest of the controls put.
EngineParameterSnapshot settledWetFilters (double t)
{
    auto v = baseValues();
    v[kWetHpf] = stepping ({ 0.0f, 180.0f, 900.0f }, t, 0.23);
    v[kWetLpf] = stepping ({ 20001.0f, 2500.0f, 12000.0f, 20001.0f }, t, 0.31);
    v[kFeedback] = 95.0f;
    return v;
}

struct Case
{
    const char* name;
    double rate;
    int maxBlock;
    std::vector<int> blockSizes; // cycled
    int channels;
    Automation automation;
    bool bypassToggles;
    bool fade; // a crossfade lane as while two engines crossfade
    double seconds = 0.7;
};

struct Rendering
{
    std::unique_ptr<DelayEngine> engine = std::make_unique<DelayEngine>();
    VectorWidth width = widestVectorWidth(); // handed to the engine's prepare
    juce::AudioBuffer<float> buffer;
    std::vector<float> dryLeft, dryRight, wetGain;
};

// Noise with bursts of silence, a spike and, for a few blocks, values that are not finite.
float inputSample (juce::Random& random, int index, double rate)
{
    const double t = index / rate;
    if (std::fmod (t, 0.3) > 0.2)
        return 0.0f;
    if (index % 9973 == 17)
        return 1.0e6f;
    if (t > 0.41 && t < 0.415)
        return (index % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                : (index % 3 == 1 ? std::numeric_limits<float>::infinity()
                                                  : -std::numeric_limits<float>::infinity());
    return random.nextFloat() * 1.6f - 0.8f;
}

bool sameBits (const float* a, const float* b, int n)
{
    return std::memcmp (a, b, sizeof (float) * static_cast<size_t> (n)) == 0;
}
} // namespace

TEST (DelayEngineRenderReference, BlockRenderingMatchesTheReferenceBitForBit)
{
    const std::vector<int> odd{ 1, 7, 16, 33, 5, 64, 13, 100 };
    const Case cases[] = {
        { "steady default, 48 kHz, 64", 48000.0, 64, { 64 }, 2, steadyDefault, false, false },
        { "steady default, 48 kHz, odd sizes", 48000.0, 100, odd, 2, steadyDefault, false, false },
        { "steady between samples, 48 kHz, odd sizes", 48000.0, 100, odd, 2, steadyBetweenSamples, false, false },
        { "steady between samples, mono, 192 kHz, 512", 192000.0, 512, { 512 }, 1, steadyBetweenSamples, false, false },
        { "resting reads, 48 kHz, 64", 48000.0, 64, { 64 }, 2, restingReads, false, false },
        { "resting reads, 48 kHz, odd sizes, fading", 48000.0, 100, odd, 2, restingReads, true, true },
        { "resting reads, 22.05 kHz, 512", 22050.0, 512, { 512 }, 2, restingReads, false, false },
        { "resting reads, mono, 192 kHz, 1 and 64", 192000.0, 64, { 1, 64, 17 }, 1, restingReads, false, false },
        { "resting long reads, 48 kHz, 64", 48000.0, 64, { 64 }, 2, restingLongReads, false, false },
        { "resting clocked, 48 kHz, 64", 48000.0, 64, { 64 }, 2, restingClocked, false, false },
        { "resting clocked, 48 kHz, odd sizes, fading", 48000.0, 100, odd, 2, restingClocked, true, true },
        { "resting clocked, mono, 192 kHz, 1/64", 192000.0, 64, { 1, 64, 17 }, 1, restingClocked, false, false },
        { "resting clocked, 22.05 kHz, 512", 22050.0, 512, { 512 }, 2, restingClocked, false, false },
        { "resting long reads, 48 kHz, odd sizes", 48000.0, 100, odd, 2, restingLongReads, false, false },
        { "moving controls, 48 kHz, odd sizes", 48000.0, 100, odd, 2, movingControls, false, true },
        { "moving controls, 22.05 kHz, 512", 22050.0, 512, { 512 }, 2, movingControls, false, false },
        { "moving controls, 192 kHz, 16", 192000.0, 16, { 16 }, 2, movingControls, true, false },
        { "moving controls, mono, 48 kHz, odd", 48000.0, 100, odd, 1, movingControls, false, false },
        { "type changes, 48 kHz, odd sizes", 48000.0, 100, odd, 2, typeChanges, false, false },
        { "type changes, 192 kHz, 512", 192000.0, 512, { 512 }, 2, typeChanges, true, false },
        { "glides and sync, 48 kHz, 1 and 64", 48000.0, 64, { 1, 64, 3 }, 2, glidesAndSync, false, false },
        { "glides and sync, 22.05 kHz, odd", 22050.0, 100, odd, 2, glidesAndSync, false, false },
        { "glides into the settling, 48 kHz, 16", 48000.0, 16, { 16 }, 2, glidesIntoTheSettling, false, false },
        { "glides into the settling, 48 kHz, odd", 48000.0, 100, odd, 2, glidesIntoTheSettling, false, false },
        { "reverb sends, 48 kHz, odd sizes", 48000.0, 100, odd, 2, reverbSends, true, true },
        { "resting reverb sends, 48 kHz, 64", 48000.0, 64, { 64 }, 2, restingReverbSends, false, false, 4.5 },
        { "resting reverb sends, 48 kHz, odd sizes", 48000.0, 100, odd, 2, restingReverbSends, false, false, 4.5 },
        { "resting reverb sends, 22.05 kHz, 512", 22050.0, 512, { 512 }, 2, restingReverbSends, false, true, 4.5 },
        { "resting sends, 192 kHz, 1/16/61", 192000.0, 64, { 1, 16, 61 }, 2, restingReverbSends, true, false, 4.5 },
        { "resting reverb sends, mono, 48 kHz, odd", 48000.0, 100, odd, 1, restingReverbSends, false, false, 4.5 },
        { "reverb sends, 192 kHz, 16", 192000.0, 16, { 16 }, 2, reverbSends, false, false },
        { "reverb sends, 22.05 kHz, 512", 22050.0, 512, { 512 }, 2, reverbSends, false, false },
        { "settled wet filters, 48 kHz, odd sizes", 48000.0, 100, odd, 2, settledWetFilters, false, false },
        { "settled wet filters, 22.05 kHz, 512", 22050.0, 512, { 512 }, 2, settledWetFilters, false, true },
        { "settled wet filters, mono, 192 kHz, 1/16", 192000.0, 64, { 1, 16, 2 }, 1, settledWetFilters, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int total = static_cast<int> (c.seconds * c.rate);
        // twoOperand: the block rendering with the settled wet filters in their SSE2 build.
        Rendering product, twoOperand, reference;
        twoOperand.width = VectorWidth::sse2;
        EngineBlockSettings first;
        first.values = c.automation (0.0);
        first.delayTimeMs = first.values[kTimeMs];
        for (auto* r : { &product, &twoOperand, &reference })
        {
            r->engine->prepare (c.rate, c.maxBlock, first, r->width);
            r->buffer.setSize (2, c.maxBlock);
            r->dryLeft.assign (static_cast<size_t> (c.maxBlock), 0.0f);
            r->dryRight.assign (static_cast<size_t> (c.maxBlock), 0.0f);
            r->wetGain.assign (static_cast<size_t> (c.maxBlock), 0.0f);
        }
        std::vector<float> fadeLane (static_cast<size_t> (c.maxBlock));

        juce::Random random (7);
        int blockIndex = 0;
        for (int start = 0; start < total; ++blockIndex)
        {
            const int n =
                std::min (c.blockSizes[static_cast<size_t> (blockIndex) % c.blockSizes.size()], total - start);
            const double t = start / c.rate;
            EngineBlockSettings settings;
            settings.values = c.automation (t);
            settings.delayTimeMs = settings.values[kTimeMs];
            settings.stereoInput = c.channels == 2 && std::fmod (t, 0.5) < 0.3;
            settings.bypassed = c.bypassToggles && std::fmod (t, 0.23) > 0.18;
            for (int i = 0; i < n; ++i)
                fadeLane[static_cast<size_t> (i)] = static_cast<float> (std::fmod ((start + i) / c.rate * 3.0, 1.0));
            settings.fadeLane = c.fade ? fadeLane.data() : nullptr;

            juce::Random inputRandom = random;
            for (auto* r : { &product, &twoOperand, &reference })
            {
                inputRandom = random;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        r->buffer.setSample (ch, i, inputSample (inputRandom, start + i + ch * 131, c.rate));
                auto s = settings;
                s.dryLanes[0] = r->dryLeft.data();
                s.dryLanes[1] = r->dryRight.data();
                s.wetLane = r->wetGain.data();
                if (r != &reference)
                    r->engine->renderBlock (r->buffer, c.channels, n, s);
                else
                    DelayEngineReference (*r->engine).renderBlock (r->buffer, c.channels, n, s);
            }
            random = inputRandom;

            for (int ch = 0; ch < c.channels; ++ch)
            {
                ASSERT_TRUE (sameBits (product.buffer.getReadPointer (ch), reference.buffer.getReadPointer (ch), n))
                    << "channel " << ch << ", block " << blockIndex << " at sample " << start;
                ASSERT_TRUE (sameBits (twoOperand.buffer.getReadPointer (ch), reference.buffer.getReadPointer (ch), n))
                    << "SSE2 wet filters, channel " << ch << ", block " << blockIndex << " at sample " << start;
            }
            ASSERT_TRUE (sameBits (product.dryLeft.data(), reference.dryLeft.data(), n)) << "block " << blockIndex;
            ASSERT_TRUE (sameBits (product.dryRight.data(), reference.dryRight.data(), n)) << "block " << blockIndex;
            ASSERT_TRUE (sameBits (product.wetGain.data(), reference.wetGain.data(), n)) << "block " << blockIndex;
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE (std::isfinite (product.buffer.getSample (ch, i)));

            // A partial and a full reset part way through.
            if (blockIndex == 200 || blockIndex == 400)
                for (auto* r : { &product, &twoOperand, &reference })
                    r->engine->reset (blockIndex == 200, settings);
            start += n;
        }
    }
}

// A burst and then silence with the loop below unity: the loop gate closes part way through a
// resting block, fades the feedback out over the runs after it and stays closed. The block form
// must follow the reference through every state of the gate.
TEST (DelayEngineRenderReference, RestingRunsFollowTheLoopGateBitForBit)
{
    struct GateCase
    {
        const char* name;
        double rate;
        std::vector<int> blockSizes; // cycled
        int type;
        float feedback;
    };
    const GateCase cases[] = {
        { "Tape, 48 kHz, odd sizes", 48000.0, { 64, 7, 16, 1, 33 }, kDelayTypeTape, 50.0f },
        { "Digital, 22.05 kHz, 512", 22050.0, { 512 }, kDelayTypeDigital, 70.0f },
        { "BBD, 192 kHz, 16 and 61", 192000.0, { 16, 61 }, kDelayTypeBbd, 40.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineBlockSettings settings;
        settings.values = baseValues();
        settings.values[kMod] = 0.0f;
        settings.values[kTimeMs] = 15.0f;
        settings.values[kType] = static_cast<float> (c.type);
        settings.values[kFeedback] = c.feedback;
        settings.delayTimeMs = settings.values[kTimeMs];
        const int maxBlock = 512;
        Rendering product, reference;
        for (auto* r : { &product, &reference })
        {
            r->engine->prepare (c.rate, maxBlock, settings);
            r->buffer.setSize (2, maxBlock);
            r->dryLeft.assign (static_cast<size_t> (maxBlock), 0.0f);
            r->dryRight.assign (static_cast<size_t> (maxBlock), 0.0f);
            r->wetGain.assign (static_cast<size_t> (maxBlock), 0.0f);
        }

        juce::Random random (11);
        const int total = static_cast<int> (2.5 * c.rate), burst = static_cast<int> (0.2 * c.rate);
        bool silentAtEnd = false;
        for (int start = 0, blockIndex = 0; start < total; ++blockIndex)
        {
            const int n =
                std::min (c.blockSizes[static_cast<size_t> (blockIndex) % c.blockSizes.size()], total - start);
            juce::Random inputRandom = random;
            for (auto* r : { &product, &reference })
            {
                inputRandom = random;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        r->buffer.setSample (ch, i, start + i < burst ? inputRandom.nextFloat() - 0.5f : 0.0f);
                auto s = settings;
                s.dryLanes[0] = r->dryLeft.data();
                s.dryLanes[1] = r->dryRight.data();
                s.wetLane = r->wetGain.data();
                if (r == &product)
                    r->engine->renderBlock (r->buffer, 2, n, s);
                else
                    DelayEngineReference (*r->engine).renderBlock (r->buffer, 2, n, s);
            }
            random = inputRandom;

            silentAtEnd = true;
            for (int ch = 0; ch < 2; ++ch)
            {
                ASSERT_TRUE (sameBits (product.buffer.getReadPointer (ch), reference.buffer.getReadPointer (ch), n))
                    << "channel " << ch << ", block " << blockIndex << " at sample " << start;
                for (int i = 0; i < n; ++i)
                    silentAtEnd = silentAtEnd && product.buffer.getSample (ch, i) == 0.0f;
            }
            ASSERT_TRUE (sameBits (product.wetGain.data(), reference.wetGain.data(), n)) << "block " << blockIndex;
            start += n;
        }
        EXPECT_TRUE (silentAtEnd); // the tail has ended in exact zeros
    }
}

namespace
{
// Settings to resume with after a bypass: the engine comes back with its gain fading in and a glide
// to where its reads already stand, while the memory refills from silence.
EngineParameterSnapshot resumeLong (double)
{
    auto v = baseValues();
    v[kType] = static_cast<float> (kDelayTypeDigital);
    v[kMod] = 0.0f;
    v[kTimeMs] = 300.0f;
    return v;
}

// Shorter than the glide: midway through it the reads reach samples written since the reset. At
// 48 kHz the read lies half a sample short of 1024 samples, so in blocks of 64 the newer sample of
// the read is written in the last sample of a block.
EngineParameterSnapshot resumeShort (double)
{
    auto v = resumeLong (0.0);
    v[kType] = static_cast<float> (kDelayTypeTape);
    v[kTimeMs] = 21.3229f;
    v[kFeedback] = 95.0f;
    return v;
}

// Between two samples, with a spread that moves the two channels' reads apart (the right one within
// the glide's reach), ping-pong writes.
EngineParameterSnapshot resumeSpreadPingPong (double)
{
    auto v = resumeLong (0.0);
    v[kTimeMs] = 63.37f;
    v[kSpreadMs] = 17.3f;
    v[kStyle] = 2.0f;
    v[kWetLpf] = 7000.0f;
    return v;
}

// "Slap" holds its gliding reads to its range; the modulation on with a steady depth.
EngineParameterSnapshot resumeSlap (double)
{
    auto v = resumeLong (0.0);
    v[kType] = static_cast<float> (kDelayTypeSlap);
    v[kTimeMs] = 450.0f;
    v[kMod] = 40.0f;
    return v;
}

// Delay times that change during the bypass, so that the glide after a resume runs between two
// places, and again while it runs.
EngineParameterSnapshot resumeIntoTimeChanges (double t)
{
    auto v = resumeLong (t);
    v[kTimeMs] = stepping ({ 300.0f, 31.0f, 260.5f }, t, 0.11);
    return v;
}

// A tone that moves at the resumes.
EngineParameterSnapshot resumeMovingTone (double t)
{
    auto v = resumeLong (t);
    v[kTone] = stepping ({ 50.0f, 50.0f, 70.0f }, t, 0.053);
    return v;
}

// Reverb send and "Phasey" with its sweep on: the frames run through the reverb after the resume.
EngineParameterSnapshot resumeReverbPhasey (double)
{
    auto v = resumeLong (0.0);
    v[kType] = static_cast<float> (kDelayTypePhasey);
    v[kMod] = 60.0f;
    v[kTimeMs] = 140.0f;
    v[kReverbSend] = 70.0f;
    v[kReverbMode] = 2.0f;
    return v;
}

struct ResumeCase
{
    const char* name;
    double rate;
    std::vector<int> blockSizes; // cycled
    int channels;
    Automation automation;
    bool fade;
};
} // namespace

// The road's bypass, as the engine sees it: rendered bypassed while the bypass fades, reset and put
// on its settings once it is silent, its controls moved on while the road passes the input, and
// rendered again when the bypass ends. The block form must follow the reference through every
// resume, whatever the block sizes and wherever the bypass starts and ends.
TEST (DelayEngineRenderReference, ResumingAfterABypassMatchesTheReferenceBitForBit)
{
    const std::vector<int> odd{ 7, 64, 1, 33, 16, 5, 100, 13 };
    const ResumeCase cases[] = {
        { "long delay, 48 kHz, 64", 48000.0, { 64 }, 2, resumeLong, false },
        { "long delay, 48 kHz, odd sizes", 48000.0, odd, 2, resumeLong, false },
        { "long delay, mono, 192 kHz, 512", 192000.0, { 512 }, 1, resumeLong, false },
        { "long delay, 22.05 kHz, 1 and 16", 22050.0, { 1, 16 }, 2, resumeLong, true },
        { "short delay, 48 kHz, 64", 48000.0, { 64 }, 2, resumeShort, false },
        { "short delay, 48 kHz, odd sizes", 48000.0, odd, 2, resumeShort, false },
        { "short delay, 192 kHz, 64", 192000.0, { 64 }, 2, resumeShort, false },
        { "spread and ping-pong, 48 kHz, odd sizes", 48000.0, odd, 2, resumeSpreadPingPong, true },
        { "spread and ping-pong, 22.05 kHz, 512", 22050.0, { 512 }, 2, resumeSpreadPingPong, false },
        { "Slap, mono, 48 kHz, 16", 48000.0, { 16 }, 1, resumeSlap, false },
        { "Slap, 192 kHz, odd sizes", 192000.0, odd, 2, resumeSlap, false },
        { "time changes, 48 kHz, odd sizes", 48000.0, odd, 2, resumeIntoTimeChanges, false },
        { "time changes, 22.05 kHz, 64", 22050.0, { 64 }, 2, resumeIntoTimeChanges, true },
        { "moving tone, 48 kHz, odd sizes", 48000.0, odd, 2, resumeMovingTone, false },
        { "reverb and Phasey, 48 kHz, 64 and 13", 48000.0, { 64, 13 }, 2, resumeReverbPhasey, false },
    };
    constexpr int maxBlock = 512;
    constexpr double cycleSeconds = 0.29, processedSeconds = 0.17, fadeSeconds = 0.03, totalSeconds = 1.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rendering product, reference;
        EngineBlockSettings first;
        first.values = c.automation (0.0);
        first.delayTimeMs = first.values[kTimeMs];
        for (auto* r : { &product, &reference })
        {
            r->engine->prepare (c.rate, maxBlock, first);
            r->buffer.setSize (2, maxBlock);
            r->dryLeft.assign (static_cast<size_t> (maxBlock), 0.0f);
            r->dryRight.assign (static_cast<size_t> (maxBlock), 0.0f);
            r->wetGain.assign (static_cast<size_t> (maxBlock), 0.0f);
        }
        std::vector<float> fadeLane (static_cast<size_t> (maxBlock));

        juce::Random random (23);
        const int total = static_cast<int> (totalSeconds * c.rate);
        bool settledInBypass = false;
        for (int start = 0, blockIndex = 0; start < total; ++blockIndex)
        {
            const int n =
                std::min (c.blockSizes[static_cast<size_t> (blockIndex) % c.blockSizes.size()], total - start);
            const double t = start / c.rate;
            const double intoCycle = std::fmod (t, cycleSeconds);
            EngineBlockSettings settings;
            settings.values = c.automation (t);
            settings.delayTimeMs = settings.values[kTimeMs];
            settings.stereoInput = c.channels == 2;
            settings.bypassed = intoCycle >= processedSeconds;
            for (int i = 0; i < n; ++i)
                fadeLane[static_cast<size_t> (i)] =
                    0.5f + 0.5f * static_cast<float> (std::sin ((start + i) / c.rate * 40.0));
            settings.fadeLane = c.fade ? fadeLane.data() : nullptr;

            for (auto* r : { &product, &reference })
                r->engine->runNextDeferredReset();

            if (settings.bypassed && intoCycle >= processedSeconds + fadeSeconds)
            {
                // Silent in bypass: reset and configured once, then only the controls move on.
                for (auto* r : { &product, &reference })
                {
                    if (!settledInBypass)
                    {
                        r->engine->reset (false, settings);
                        r->engine->configure (settings);
                    }
                    r->engine->setTargets (settings);
                    r->engine->advanceControls (n, settings);
                }
                settledInBypass = true;
                start += n;
                continue;
            }
            settledInBypass = false;

            juce::Random inputRandom = random;
            for (auto* r : { &product, &reference })
            {
                inputRandom = random;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        r->buffer.setSample (ch, i, inputSample (inputRandom, start + i + ch * 131, c.rate));
                auto s = settings;
                s.dryLanes[0] = r->dryLeft.data();
                s.dryLanes[1] = r->dryRight.data();
                s.wetLane = r->wetGain.data();
                if (r == &product)
                    r->engine->renderBlock (r->buffer, c.channels, n, s);
                else
                    DelayEngineReference (*r->engine).renderBlock (r->buffer, c.channels, n, s);
            }
            random = inputRandom;

            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_TRUE (sameBits (product.buffer.getReadPointer (ch), reference.buffer.getReadPointer (ch), n))
                    << "channel " << ch << ", block " << blockIndex << " at sample " << start;
            ASSERT_TRUE (sameBits (product.dryLeft.data(), reference.dryLeft.data(), n)) << "block " << blockIndex;
            ASSERT_TRUE (sameBits (product.dryRight.data(), reference.dryRight.data(), n)) << "block " << blockIndex;
            ASSERT_TRUE (sameBits (product.wetGain.data(), reference.wetGain.data(), n)) << "block " << blockIndex;
            start += n;
        }
    }
}
