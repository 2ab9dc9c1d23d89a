#pragma once

// An FdnDelayVoice behind the five operations of a reverb family, the way the family engine
// drives it: a model id selects its extended-model row (ids below the first row take the first,
// ids beyond the FDN rows the last), and the size is the voice's time factor. Lets the shared
// family tests, the rendering test and the benchmark run the voice like any family.

#include "dsp/FdnDelayVoice.h"
#include "dsp/ReverbModelTables.h"

#include <algorithm>
#include <cstddef>

template <int Mode> class FdnVoiceFamily
{
public:
    static constexpr int kLastFdnRow = 127; // rows 0..63 serve mode 0, 64..127 mode 1

    void prepare (double sampleRate) { voice.prepare (sampleRate); }
    void setModel (int modelId, float size)
    {
        voice.modelRow =
            &extendedModelRows[static_cast<std::size_t> (std::clamp (modelId - kFirstExtendedModelId, 0, kLastFdnRow))];
        voice.setTime (size, true);
    }
    void setSize (float size, bool immediate) { voice.setTime (size, immediate); }
    void reset() { voice.reset(); }
    void process (ReverbOutputFrame& out, float inL, float inR, const ReverbModelParams& p)
    {
        out = voice.process (inL, inR, p);
    }
    std::size_t getMemoryBytes() const { return voice.getMemoryBytes(); }

    FdnDelayVoice voice{ Mode };
};

using FdnVoiceMode0 = FdnVoiceFamily<0>;
using FdnVoiceMode1 = FdnVoiceFamily<1>;
