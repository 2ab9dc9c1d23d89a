#pragma once

#include <algorithm>
#include <cmath>

/** Moves a delay read position towards its target with a continuous speed. The read speed is the
    pitch of what is read: a position whose speed jumps (a glide that starts or ends, a ramp that
    takes a new slope) puts a kink into the waveform, heard as a tick. A critically damped second
    order follower turns every such jump of speed into a bend of a few milliseconds; it settles
    exactly on a target that stays put. Audio thread only. */
struct ReadPositionSmoother
{
    static constexpr float kSettleSeconds = 0.002f; // time constant of the speed changes

    float position = 0.0f;
    float speed = 0.0f; // samples per sample

    void prepare (double sampleRate) noexcept
    {
        omega = 1.0f / std::max (1.0f, kSettleSeconds * static_cast<float> (std::max (sampleRate, 1.0)));
    }

    void jumpTo (float target) noexcept
    {
        position = target;
        speed = 0.0f;
    }

    float next (float target) noexcept
    {
        speed += omega * omega * (target - position) - 2.0f * omega * speed;
        position += speed;
        // Land exactly: a read at rest reads whole and fractional delays as set.
        if (std::abs (target - position) < 1.0e-3f && std::abs (speed) < 1.0e-5f)
            jumpTo (target);
        return position;
    }

private:
    float omega = 0.01f;
};

/** The smoothed read positions of one delay engine: the plain read, and the two ends of a glide.
    At a glide's start the old end carries on from the plain read (with its speed); at its end the
    plain read carries on from the new end. */
struct DelayReadMotion
{
    ReadPositionSmoother base, from, to;
    bool gliding = false;
    bool valid = false;

    void prepare (double sampleRate) noexcept
    {
        base.prepare (sampleRate);
        from.prepare (sampleRate);
        to.prepare (sampleRate);
        valid = false;
    }

    void reset() noexcept { valid = false; }

    /** One sample: targets in samples; returns nothing, the positions are read from the members. */
    void next (bool nowGliding, float baseTarget, float fromTarget, float toTarget) noexcept
    {
        if (!valid)
        {
            base.jumpTo (baseTarget);
            from.jumpTo (fromTarget);
            to.jumpTo (toTarget);
            gliding = nowGliding;
            valid = true;
        }
        if (nowGliding && !gliding)
        {
            from = base;
            to.jumpTo (toTarget);
        }
        else if (!nowGliding && gliding)
        {
            base = to;
        }
        gliding = nowGliding;
        if (gliding)
        {
            from.next (fromTarget);
            to.next (toTarget);
        }
        else
        {
            base.next (baseTarget);
        }
    }
};
