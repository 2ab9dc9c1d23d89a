#pragma once

// Where a render's input comes from, block by block: a recording streamed from its file, or audio
// held in memory.

#include "tools/host/AudioMeasures.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace vyrhost
{
class BlockSource
{
public:
    virtual ~BlockSource() = default;

    /** The input's own channels: 1 (played into both of a stereo block) or 2. */
    virtual int getNumChannels() const = 0;

    /** Puts up to `count` next samples into channels 0 and 1 of `block` (which holds at least two
        channels of `count` samples) and returns how many it put: fewer than `count` only once the
        input has ended. */
    virtual int read (juce::AudioBuffer<float>& block, int count) = 0;
};

/** One or two channels held in memory. */
class ChannelsSource : public BlockSource
{
public:
    explicit ChannelsSource (const Channels& channelsToRead) : channels (channelsToRead) {}

    int getNumChannels() const override { return static_cast<int> (std::min<size_t> (channels.size(), 2)); }

    int read (juce::AudioBuffer<float>& block, int count) override
    {
        if (channels.empty())
            return 0;
        const auto length = channels[0].size();
        const int n = static_cast<int> (std::min (static_cast<size_t> (count), length - std::min (length, position)));
        for (int c = 0; c < 2 && n > 0; ++c)
            block.copyFrom (c, 0, channels[std::min (static_cast<size_t> (c), channels.size() - 1)].data() + position,
                            n);
        position += static_cast<size_t> (n);
        return n;
    }

private:
    const Channels& channels;
    size_t position = 0;
};
} // namespace vyrhost
