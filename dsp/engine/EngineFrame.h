#pragma once

#include <array>
#include <cstdint>
#include <utility>

// One sample of the wet path as the block rendering hands it to the sub-block processing: the
// coloured wet pair, the input, and the control values of that sample.
struct EngineFrame
{
    int sampleIndex = 0;
    float wetLeft = 0.0f, wetRight = 0.0f;
    float inLeft = 0.0f, inRight = 0.0f;
    float mix = 0.0f;            // 0..1
    float depth = 0.0f;          // modulation depth 0..1
    float diffusedWeight = 0.0f; // weight of "Diffused", crossfaded during a type switch
    float send = 0.0f;           // reverb send 0..100
    float timeChangeGain = 1.0f;
    float highPassHz = 10.0f, lowPassHz = 20000.0f;
    float highPassOn = 0.0f, lowPassOn = 0.0f;
    float width = 100.0f; // 0..200
    float detune = 0.0f;  // 0..1
    float spreadMs = 0.0f;
    bool controlTick = false;
    bool diffusedActive = false;
};

// The frames waiting for the sub-block processing: at most one sub-block of 16.
inline constexpr int kEngineSubBlockSamples = 16;

// Values the block rendering derives once per block and the sub-block processing reads.
struct EngineBlockContext
{
    float* out[2] = { nullptr, nullptr }; // output channels of the block being rendered
    // Lanes of the equal-power dry input and the wet gain; null while the engine is not heard dry.
    float* dryLanes[2] = { nullptr, nullptr };
    float* wetLane = nullptr;
    float sampleRate = 44100.0f;
    float maxDelaySamples = 1.0f;
    bool stereoOut = false;
    bool bothStereo = false;
    bool sync = false;
    bool hpfMoving = false;
    bool lpfMoving = false;
    bool duckMoving = false;
    bool toneMoving = false;
    int reverbStyle = 0;
    float duckBlock = 1.0f;
    bool framesAtRest = false; // every frame of the block carries the same controls

    // Values of the sample being rendered that the delay reads use.
    float glideOld = 1.0f, glideNew = 0.0f;
    bool gliding = false;
    float spreadOldMs = 0.0f, spreadNewMs = 0.0f;
    float spreadOldGain = 0.0f, spreadNewGain = 1.0f;
    bool spreadCrossfading = false;

    std::array<EngineFrame, kEngineSubBlockSamples> frames{};
    int frameCount = 0;
};

// The two cross-feedback gains of the ping-pong write for loop gain `fb` and side 0..1 (1 =
// right): (q, 1) at side 0 through (fb, fb) at side 0.5 to (1, q) at side 1, q = min(fb^2, 2.56);
// their product stays q. // audio thread
std::pair<float, float> pingPongGains (float fb, float side) noexcept;

// Level correction while the write fades between straight and ping-pong by `amount`. // audio thread
float pingPongCompensation (float fb, float amount, std::pair<float, float> gains) noexcept;
