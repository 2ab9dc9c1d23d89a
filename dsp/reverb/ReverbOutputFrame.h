#pragma once

// One sample of a reverb family's output: the early pair and the late pair, left and right. The
// model voice mixes them with their own levels.
struct ReverbOutputFrame
{
    float earlyL = 0.0f;
    float earlyR = 0.0f;
    float lateL = 0.0f;
    float lateR = 0.0f;
};
