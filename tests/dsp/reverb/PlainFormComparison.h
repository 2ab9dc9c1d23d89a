#pragma once

// Plays one script through a family's process and, on its own object, through the family's plain
// reference (fixtures/reference), and reports the first frame where the two differ in any bit.
// The script changes the parameters at every block boundary, for block sizes from 1 to 512, and
// between blocks glides the size, resets, and switches the model; its input is noise with
// stretches of NaN, infinities and huge values.

#include "dsp/reverb/shared/ReverbFamilyParams.h"
#include "dsp/reverb/shared/ReverbOutputFrame.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"
#include "dsp/simd/VectorWidth.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

namespace familytest
{
// What happens before a block of the script.
enum class BlockEvent
{
    none,
    sizeGlide,                  // setSize (new size, false)
    sizeGlideKeepingParameters, // the same, with the parameters of the block before
    sizeJump,                   // setSize (new size, true)
    reset,                      // reset
    otherModel,                 // setModel (second model)
    firstModel,                 // setModel (first model)
    badInput,                   // the block's input is NaN, +-infinity and +-1e30 in turn
};

struct ScriptBlock
{
    int size;
    BlockEvent event;
};

// Block sizes 1 to 512 and every event, in an order that lets most events land on settled lines.
// clang-format off
inline constexpr ScriptBlock kPlainFormScript[] = {
    { 1, BlockEvent::none },       { 1, BlockEvent::none },        { 7, BlockEvent::none },
    { 16, BlockEvent::none },      { 64, BlockEvent::none },       { 512, BlockEvent::none },
    { 13, BlockEvent::sizeGlide }, { 512, BlockEvent::none },      { 512, BlockEvent::none },
    { 64, BlockEvent::badInput },  { 16, BlockEvent::none },       { 1, BlockEvent::none },
    { 33, BlockEvent::sizeJump },  { 512, BlockEvent::none },      { 64, BlockEvent::reset },
    { 512, BlockEvent::none },     { 7, BlockEvent::otherModel },  { 512, BlockEvent::none },
    { 16, BlockEvent::badInput },  { 512, BlockEvent::sizeGlide }, { 512, BlockEvent::none },
    { 1, BlockEvent::firstModel }, { 512, BlockEvent::none },      { 99, BlockEvent::none },
    { 512, BlockEvent::none },     { 512, BlockEvent::none },
    // A new size while nothing else moves, and long enough after it for the lines to play back
    // what their decay filters gave since.
    { 64, BlockEvent::sizeGlideKeepingParameters },
    { 512, BlockEvent::none },     { 512, BlockEvent::none },      { 512, BlockEvent::none },
    { 512, BlockEvent::none },     { 512, BlockEvent::none },      { 512, BlockEvent::none },
    { 512, BlockEvent::none },     { 512, BlockEvent::none },      { 512, BlockEvent::none },
    { 512, BlockEvent::none },     { 512, BlockEvent::none },      { 512, BlockEvent::none },
    { 512, BlockEvent::none },     { 512, BlockEvent::none },      { 512, BlockEvent::none },
    { 512, BlockEvent::none },
};
// clang-format on

// The parameters of block b: every field the families read moves from block to block, a few
// blocks hold them (so that the families' settled paths run), and some reach their limits.
inline ReverbFamilyParams scriptParams (int b)
{
    auto p = productParams (2.0f + 0.37f * static_cast<float> (b % 5));
    if (b % 4 == 3)
        return p;
    const auto f = static_cast<float> (b);
    p.modRate = 0.2f + 0.9f * static_cast<float> (b % 7);
    p.modDepth = b % 6 == 0 ? 4.0f : 0.1f * static_cast<float> (b % 9);
    p.drive = b % 5 == 0 ? 0.0f : 0.25f * static_cast<float> (b % 8);
    p.decay = b % 11 == 10 ? 0.0f : 0.3f + 0.71f * f;
    p.lowDecayMultiplier = 0.5f + 0.1f * static_cast<float> (b % 6);
    p.highDecayMultiplier = 0.3f + 0.05f * static_cast<float> (b % 10);
    p.lowCrossover = 200.0f + 37.0f * f;
    p.highCrossover = 3000.0f + 211.0f * f;
    return p;
}

inline bool sameBits (const ReverbOutputFrame& a, const ReverbOutputFrame& b)
{
    return std::memcmp (&a, &b, sizeof (ReverbOutputFrame)) == 0;
}

// "" when the family and its Reference (which takes the same prepare, setModel, setSize and reset,
// and gives a frame by process) agree on every frame, else where and how they first part. InRuns:
// the family takes each block through processRun, in runs of 16, 5 and 64 frames in turn.
template <typename Family, typename Reference, bool InRuns = false>
std::string firstPlainFormDifference (double sampleRate, int firstModel, int secondModel, float size)
{
    auto lanes = std::make_unique<Family>();
    auto plain = std::make_unique<Reference>();
    const auto both = [&] (auto&& fn)
    {
        fn (*lanes);
        fn (*plain);
    };
    both (
        [&] (auto& f)
        {
            f.prepare (sampleRate);
            f.setModel (firstModel, size);
            f.reset();
        });

    Noise noise;
    constexpr float kBad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 1e30f, -1e30f };
    std::int64_t frame = 0;
    int b = 0;
    for (const auto& block : kPlainFormScript)
    {
        both (
            [&] (auto& f)
            {
                switch (block.event)
                {
                case BlockEvent::sizeGlide:
                case BlockEvent::sizeGlideKeepingParameters:
                    f.setSize (size * (1.1f + 0.05f * static_cast<float> (b)), false);
                    break;
                case BlockEvent::sizeJump:
                    f.setSize (size * 0.8f, true);
                    break;
                case BlockEvent::reset:
                    f.reset();
                    break;
                case BlockEvent::otherModel:
                    f.setModel (secondModel, size);
                    break;
                case BlockEvent::firstModel:
                    f.setModel (firstModel, size);
                    break;
                case BlockEvent::none:
                case BlockEvent::badInput:
                    break;
                }
            });
        const ReverbFamilyParams p = scriptParams (block.event == BlockEvent::sizeGlideKeepingParameters ? b - 1 : b);
        float blockL[512];
        float blockR[512];
        for (int n = 0; n < block.size; ++n)
        {
            blockL[n] = noise.next();
            blockR[n] = n % 3 == 0 ? -blockL[n] : noise.next();
            if (block.event == BlockEvent::badInput)
            {
                blockL[n] = kBad[n % 5];
                blockR[n] = n % 2 == 0 ? kBad[(n + 2) % 5] : 0.25f;
            }
        }
        ReverbOutputFrame blockOut[512];
        if constexpr (InRuns)
        {
            constexpr int kRuns[] = { 16, 5, 64 };
            for (int n = 0, r = 0; n < block.size; ++r)
            {
                const int count = std::min (kRuns[r % 3], block.size - n);
                lanes->processRun (blockOut + n, blockL + n, blockR + n, count, p);
                n += count;
            }
        }
        for (int n = 0; n < block.size; ++n, ++frame)
        {
            const float inL = blockL[n];
            const float inR = blockR[n];
            ReverbOutputFrame a = blockOut[n];
            ReverbOutputFrame c;
            if constexpr (!InRuns)
                lanes->process (a, inL, inR, p);
            plain->process (c, inL, inR, p);
            if (!sameBits (a, c))
                return "frame " + std::to_string (frame) + " (block " + std::to_string (b) +
                       "): " + std::to_string (a.earlyL) + " " + std::to_string (a.earlyR) + " " +
                       std::to_string (a.lateL) + " " + std::to_string (a.lateR) + " vs " + std::to_string (c.earlyL) +
                       " " + std::to_string (c.earlyR) + " " + std::to_string (c.lateL) + " " +
                       std::to_string (c.lateR);
        }
        ++b;
    }
    return {};
}
// Plays 1.25 s of noise in runs of 1 to 64 samples, one set of parameters a run, through
// processRun of `wide` and `narrow` and sample by sample through `plainStep` on `plain` (the
// family's reference, or a third family; all three prepared alike, and taking the same setSize,
// setModel and reset), and returns the first sample where either run form differs in any bit from
// the plain form, or -1. The modulation rate holds for a few runs and then moves; depth and decay
// move every run, and the drive too when `moveDrive`. A quarter second in the size glides to
// 1.3, at half a second the model becomes `otherModel`, at one second all are reset; a sample in
// 7000 is +infinity, NaN or 3e38 in turn.
template <typename Family, typename Plain, typename PlainStep>
int firstRunFormDifference (Family& wide, Family& narrow, Plain& plain, double rate, int otherModel, bool moveDrive,
                            PlainStep plainStep)
{
    constexpr int kRunLengths[] = { 1, 16, 7, 64, 11, 2, 33, 16, 5 };
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const auto all = [&] (auto&& fn)
    {
        fn (wide);
        fn (narrow);
        fn (plain);
    };

    const int second = static_cast<int> (rate);
    const int length = second * 5 / 4;
    Noise noise;
    int runIndex = 0;
    bool resized = false, switched = false, wasReset = false;
    for (int n = 0; n < length;)
    {
        if (!resized && n >= second / 4)
        {
            all ([] (auto& f) { f.setSize (1.3f, false); });
            resized = true;
        }
        if (!switched && n >= second / 2)
        {
            all ([&] (auto& f) { f.setModel (otherModel, 1.0f); });
            switched = true;
        }
        if (!wasReset && n >= second)
        {
            all ([] (auto& f) { f.reset(); });
            wasReset = true;
        }

        const int count =
            std::min (kRunLengths[static_cast<std::size_t> (runIndex) % std::size (kRunLengths)], length - n);
        const float t = static_cast<float> (n) / static_cast<float> (second);
        auto p = productParams (t < 0.3f ? 6.0f : 0.4f + 0.1f * static_cast<float> (runIndex % 5));
        p.modRate = 1.5f + 0.7f * static_cast<float> ((runIndex / 4) % 6);
        p.modDepth = 0.3f + 0.05f * static_cast<float> (runIndex % 7);
        if (moveDrive)
            p.drive = runIndex % 3 == 0 ? 2.0f : 0.0f;
        ++runIndex;

        float inL[64], inR[64];
        for (int j = 0; j < count; ++j)
        {
            inL[j] = 0.5f * noise.next();
            inR[j] = 0.5f * noise.next();
            if ((n + j) % 7000 == 3000)
                inL[j] = ((n + j) / 7000) % 3 == 0 ? kInf : (((n + j) / 7000) % 3 == 1 ? kNaN : 3e38f);
        }
        ReverbOutputFrame a[64], b[64];
        wide.processRun (a, inL, inR, count, p);
        narrow.processRun (b, inL, inR, count, p);
        for (int j = 0; j < count; ++j)
        {
            ReverbOutputFrame r;
            plainStep (plain, r, inL[j], inR[j], p);
            if (std::memcmp (&a[j], &r, sizeof (r)) != 0 || std::memcmp (&b[j], &r, sizeof (r)) != 0)
                return n + j;
        }
        n += count;
    }
    return -1;
}
// A family prepared for four lanes, so the comparisons above run that form on a processor that
// has AVX2.
template <typename Family> struct NarrowFamily : Family
{
    void prepare (double rate) { Family::prepare (rate, 0.0f, nullptr, VectorWidth::sse2); }
};

// makeFamily for a family prepared for four lanes.
template <typename Family> std::unique_ptr<Family> makeNarrowFamily (double sampleRate, int modelId, float size)
{
    auto family = std::make_unique<Family>();
    family->prepare (sampleRate, 0.0f, nullptr, VectorWidth::sse2);
    family->setModel (modelId, size);
    family->reset();
    return family;
}

} // namespace familytest
