#include "dsp/stages/OutputStage.h"

#include "fixtures/reference/OutputStageReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
// Linear output gains and limiter modes set at given times, as a host's automation would.
struct Change
{
    double atSeconds;
    float gain;
    int clipMode;
};
constexpr Change kChanges[] = {
    { 0.0, 1.0f, 1 },   { 0.02, 3.98f, 1 }, { 0.05, 3.98f, 2 }, { 0.08, 0.5f, 0 },
    { 0.11, 0.5f, 1 },  { 0.13, 0.0f, 1 },  { 0.15, 1.0f, 2 },  { 0.19, 1.0f, 0 },
};

// Noise up to 1.5 (the limiter has work), with non-finite and huge samples now and then.
float inputSample (int k, int channel, std::mt19937& random)
{
    std::uniform_real_distribution<float> noise (-1.5f, 1.5f);
    const float x = noise (random);
    if (k % 4001 == 0)
        return std::numeric_limits<float>::quiet_NaN();
    if (k % 3001 == 0)
        return (channel == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
    if (k % 2003 == 0)
        return 3.0e38f;
    return x;
}

std::vector<VectorWidth> widthsOfThisProcessor()
{
    std::vector<VectorWidth> widths{ VectorWidth::scalar };
    if (widestVectorWidth() != VectorWidth::scalar)
        widths.push_back (VectorWidth::sse2);
    if (widestVectorWidth() == VectorWidth::avx2)
        widths.push_back (VectorWidth::avx2);
    return widths;
}
} // namespace

// Every form of the stage (stage by stage, both channels in SSE2 lanes, the same in AVX2's
// three-operand build) against the stage written plainly, sample by sample: the same bits on
// every sample, for one and two channels, at every block size and rate, while the gain and the
// limiter's mode move, with non-finite and huge input.
TEST (OutputStage, EveryFormMatchesThePlainReferenceBitForBit)
{
    constexpr double seconds = 0.25;
    for (const VectorWidth width : widthsOfThisProcessor())
        for (const int channels : { 1, 2 })
            for (const double rate : { 22050.0, 48000.0, 192000.0 })
                for (const int blockSize : { 1, 13, 64, 512 })
                {
                    OutputStage stage;
                    OutputStageReference reference;
                    stage.prepare (rate, width, kChanges[0].gain, kChanges[0].clipMode);
                    reference.prepare (rate, kChanges[0].gain, kChanges[0].clipMode);

                    const int total = static_cast<int> (seconds * rate);
                    std::mt19937 random (17);
                    std::vector<float> fast (2 * static_cast<size_t> (blockSize));
                    std::vector<float> plain (fast.size());
                    float* fastChannels[2] = { fast.data(), fast.data() + blockSize };
                    float* plainChannels[2] = { plain.data(), plain.data() + blockSize };
                    size_t nextChange = 1;
                    for (int start = 0; start < total; start += blockSize)
                    {
                        while (nextChange < std::size (kChanges) && kChanges[nextChange].atSeconds * rate <= start)
                            ++nextChange;
                        const auto& change = kChanges[nextChange - 1];
                        stage.setTargets (change.gain, change.clipMode, static_cast<float> (rate));
                        reference.setTargets (change.gain, change.clipMode, static_cast<float> (rate));

                        for (int c = 0; c < channels; ++c)
                            for (int i = 0; i < blockSize; ++i)
                                fastChannels[c][i] = plainChannels[c][i] = inputSample (start + i, c, random);
                        stage.process (fastChannels, channels, blockSize);
                        reference.process (plainChannels, channels, blockSize);

                        for (int c = 0; c < channels; ++c)
                            ASSERT_EQ (std::memcmp (fastChannels[c], plainChannels[c],
                                                    sizeof (float) * static_cast<size_t> (blockSize)),
                                       0)
                                << "width " << static_cast<int> (width) << ", " << channels << " channel(s), " << rate
                                << " Hz, blocks of " << blockSize << ", block at sample " << start << ", channel " << c;
                    }
                }
}
