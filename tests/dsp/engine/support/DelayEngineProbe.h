#pragma once

#include "dsp/engine/DelayEngine.h"

/** The one way tests reach a delay engine's private state: each accessor hands the named record
    (or member) of `engine`, const or not as the engine is. */
struct DelayEngineProbe
{
    template <class Engine> static auto& memory (Engine& engine) noexcept { return engine.delayMemory; }
    template <class Engine> static auto& reads (Engine& engine) noexcept { return engine.readGlide; }
    template <class Engine> static auto& typeSwitch (Engine& engine) noexcept { return engine.typeSwitch; }
    template <class Engine> static auto& reverbSend (Engine& engine) noexcept { return engine.reverbSend; }
    template <class Engine> static auto& wetStages (Engine& engine) noexcept { return engine.wetStages; }
    template <class Engine> static auto& wetOutput (Engine& engine) noexcept { return engine.wetOutput; }
    template <class Engine> static auto& controls (Engine& engine) noexcept { return engine.controlState; }
    /** Bytes of sample memory the engine's FDN reverb holds itself. */
    static std::size_t fdnMemoryBytes (const DelayEngine& engine) noexcept
    {
        return engine.reverbSend.fdnReverb.getMemoryBytes();
    }
    /** The engine's random source (Lo-Fi's noise), for tests that seed it. */
    static juce::Random& random (DelayEngine& engine) noexcept { return engine.random; }
};
