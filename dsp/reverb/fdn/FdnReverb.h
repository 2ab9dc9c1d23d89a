#pragma once

// The reverb of the style "VYR": stereo predelay, four allpass diffusers per channel, up to four
// rows of eight-line diffusion mixed by permutation, signs and a Hadamard matrix, early taps
// taken from the diffusion, and an eight-line feedback network with per-line decay gains,
// one-pole damping and a soft limiter in the loop. Everything runs on the audio thread; prepare
// is the only call that allocates.

#include "dsp/simd/VectorWidth.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// A delay line of the reverb: delay d reads the sample written d samples before the next write
// (delay 1 is the newest), and a delay change may crossfade between old and new read positions.
struct FdnLine
{
    std::vector<float> ring; // its size is the line size N
    std::int32_t writePosition = 0;
    std::int32_t delay = 1;         // samples
    std::int32_t previousDelay = 1; // samples, faded out while the countdown runs
    std::int32_t crossfadeCountdown = 0;
    std::int32_t crossfadeLength = 1;

    // Fills the ring with `size` zeros; write position 0, delay 1. // audio thread (prepare)
    void allocate (int size);
    // Output at the current delay, crossfaded while a delay change runs; 0 for an empty ring.
    // `input` is the sample about to be written: a delay below 1 passes it through. // audio thread
    float read (float input = 0.0f) const noexcept;
    // Stores x (0 when not finite or below 1e-30) and advances the write position and any
    // crossfade. // audio thread
    void write (float x) noexcept;
    // read, then write: one sample through the line. // audio thread
    float process (float x) noexcept;
    // Whether process comes to one read at the delay and one write: no crossfade runs, the delay
    // is at least 1 and the ring is not empty. // audio thread
    bool isPlain() const noexcept { return crossfadeCountdown <= 0 && delay >= 1 && !ring.empty(); }
    // process for a line that isPlain(), without its checks; the same numbers. // audio thread
    float processPlain (float x) noexcept;
    // Whether n samples in a row can be read before any of them is written: the line is plain
    // and its delay is at least n. // audio thread
    bool runsAlongTime (int n) const noexcept { return isPlain() && delay >= n; }
    // The n outputs at the delay, for a line that runsAlongTime (n); writes nothing. // audio thread
    void readRun (float* out, int n) const noexcept;
    // n writes as write makes them, without a crossfade to advance. // audio thread
    void writeRun (const float* in, int n) noexcept;
    // n samples through the line, the same numbers as n calls of process; in and out must not
    // overlap. // audio thread
    void processRun (const float* in, float* out, int n) noexcept;
    // New delay (limited to the ring), crossfaded over `length` samples when it differs from the
    // current one. // audio thread
    void setDelay (int samples, int length) noexcept;
    // New delay at once. // audio thread
    void setDelayNow (int samples) noexcept;
    // Zeroes the ring, the write position and any crossfade. // audio thread
    void clear() noexcept;
};

class FdnReverb
{
public:
    static constexpr int kLineCount = 8;
    static constexpr int kDiffusionRowCount = 4;
    static constexpr int kDiffusersPerChannel = 4;

    FdnReverb() = default;

    // The largest size and the longest predelay (ms) a setting can reach.
    static constexpr float kLargestSize = 1.0f;
    static constexpr float kLongestPredelayMs = 250.0f;

    // Sizes every line for the longest delay a setting up to `largestSize` and
    // `longestPredelayMs` reaches at this rate, sets lengths, gains and damping, clears the
    // setting caches and resets. Settled runs take eight lanes with the avx2 `lanes`, else four.
    // // audio thread (prepare)
    void prepare (double newSampleRate, float largestSize = kLargestSize, float longestPredelayMs = kLongestPredelayMs,
                  VectorWidth lanes = widestVectorWidth());
    // Clears every line and finishes a running retune or mode blend at once. // audio thread
    void reset() noexcept;

    // Immediate settings. // audio thread
    void setMode (int newMode) noexcept;
    void setDecay (float seconds) noexcept;
    void setSize (float newSize) noexcept;
    void setDamping (float newDamping) noexcept;
    void setPredelay (float ms) noexcept;
    void setInputGain (float gain) noexcept;

    // Changes mode, size, predelay and input gain together: lengths and gains glide over 30 ms;
    // towards mode 1 the fourth diffusion row fades in after a 0.36 s hold, towards mode 0 it
    // fades out at once. // audio thread
    void configure (int newMode, float newSize, float newPredelayMs, float newInputGain) noexcept;

    // Hands the reverb its settings, calling the setters only for inputs that moved since the
    // last call: a mode change reconfigures everything in one glide, the first call after
    // prepare sets every value at once. // audio thread
    void applySettings (int newMode, float newSize, float newPredelayMs, float newInputGain, float newDecaySeconds,
                        float newDamping) noexcept;

    // One stereo sample. // audio thread
    void process (float inL, float inR, float& outL, float& outR) noexcept;
    // n stereo samples, the same numbers as n calls of process: settled stretches go several
    // samples a step, side by side in vector lanes. Outputs may be the inputs. // audio thread
    void processRun (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
    // Whether the next n samples (at most 16) can go side by side: nothing glides and every
    // line and diffuser in use is at least n samples long. // audio thread
    bool runsAlongTime (int n) const noexcept;

    // Bytes of sample memory that prepare allocated. // any thread
    std::size_t getMemoryBytes() const noexcept;

    struct Allpass
    {
        std::vector<float> ring; // delay = ring size - 1 samples
        float gain = 0.0f;
        std::int32_t index = 0;
    };

    double sampleRate = 0.0; // max(prepared rate, 1000); 0 until prepared
    std::int32_t mode = 0;   // 0 normal, 1 diffused
    float decaySeconds = 2.25f;
    float size = 0.62f;
    float damping = 0.42f;
    float predelayMs = 14.0f;
    float width = 1.0f;
    float inputGain = 1.0f;
    float dampCoef = 0.25f;
    float previousInputGain = 1.0f;
    float nextInputGain = 1.0f;
    std::int32_t retuneCountdown = 0;
    std::int32_t retuneLength = 1;
    std::array<float, kLineCount> startGains{};
    std::array<float, kLineCount> endGains{};
    float modeBlend = 0.0f; // share of the fourth diffusion row, 0..1
    float blendStart = 0.0f;
    float blendTarget = 0.0f;
    std::int32_t modeBlendHold = 0;
    std::int32_t blendCountdown = 0;
    std::int32_t blendLength = 1;
    std::array<std::array<Allpass, kDiffusersPerChannel>, 2> diffusers{};
    float outputGainKey = -1.0f;
    float outputGain = 1.0f;
    float earlyMix = 0.55f;
    float earlyScale = 0.7f;
    std::array<FdnLine, 2> predelayLines{};
    std::array<std::array<FdnLine, kLineCount>, kDiffusionRowCount> diffusionLines{};
    std::array<FdnLine, kLineCount> feedbackLines{};
    std::array<float, kLineCount> dampStates{};
    std::array<float, kLineCount> lineGains{};

    // Settings last handed over by applySettings; -1 means never (prepare clears them).
    std::int32_t fdnModeCache = -1;
    float fdnSizeCache = -1.0f;
    float fdnPredelayCache = -1.0f;
    float fdnInputGainCache = -1.0f;
    float fdnDecayCache = -1.0f;
    float fdnDampingCache = -1.0f;

private:
    // What the setters work out from the members they change.
    void updateDelayLengths() noexcept;     // predelays, at once
    void updateDiffusionLengths() noexcept; // diffusion and feedback lines, at once
    void updateFeedbackGains() noexcept;    // into lineGains, or endGains while a retune runs
    void updateDampingCoef() noexcept;

    // From prepare: with avx2 settled runs take the form compiled for it, with the same numbers.
    VectorWidth vectorWidth = widestVectorWidth();
    using Row = std::array<float, kLineCount>;
    // Longest run that goes side by side: the engine's sub-block.
    static constexpr int kRunLength = 16;

    int predelaySamples() const noexcept;
    int predelayOffsetSamples() const noexcept;
    int lineSamples (float lineMs) const noexcept;
    Row mixRow (int row, const Row& input) noexcept;
    bool usesFourthRow() const noexcept;
    float earlyTapGain() const noexcept;
    void updateOutputGain() noexcept;
    // A run of n samples (at most kRunLength) that runsAlongTime, T (Float4 or Float8) samples a
    // step; processSettledRun takes four, processSettledRunWide, compiled for AVX2, eight.
    template <typename T>
    void runSettled (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
    void processSettledRun (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
    void processSettledRunWide (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

    friend struct FdnReverbProbe; // lets the tests' reference bring the level compensation up to date
};
