// The delay-type chain against a plain rendering of its formulas: the type's rows read at run
// time, JUCE's filters, the library's rounding, power and sine functions, every value worked out
// on every sample. The chain in the product is compiled once per type, keeps its settings and caches
// between samples and designs its filters once per frame; over seconds of audio with every
// control moving, both must give the same samples.
#include "dsp/primitives/DelayTypeShaping.h"
#include "dsp/engine/DelayTypes.h"
#include "dsp/engine/TypeFilterSet.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
constexpr float kPi = 3.14159265358979323846f;

// Chooses between std::tanh and a rational curve on input clamped to ±3. The rational curve
// x(27+x²)/(27+9x²) gives exactly 1 at x = 3 (108/108), so it meets the flat clamp with no step;
// at x = 1 it gives 28/36 ≈ 0.778, against tanh's 0.762.
float plainSaturate (float v, bool rational) noexcept
{
    if (!rational)
        return std::tanh (v);
    const float x = std::clamp (v, -3.0f, 3.0f);
    const float x2 = x * x;
    return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

// The negated test also passes NaN bits through unchanged. Otherwise bits are rounded and held to
// 4..24 to give 2^n steps; for 8 bits, 0.3 becomes round(76.8)/256 = 77/256 ≈ 0.3008.
float plainQuantise (float v, float bits) noexcept
{
    if (!(bits < 23.5f))
        return v;
    const float steps = static_cast<float> (1 << static_cast<int> (std::clamp (std::nearbyint (bits), 4.0f, 24.0f)));
    return std::round (steps * v) / steps;
}

// Turns decibels into a linear gain, with anything at or below -100 dB giving silence; for
// example, 6 dB gives about 1.995.
float plainDecibels (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

// One filter set of the plain rendering.
struct PlainChain
{
    // Each channel gets its own single-channel filters with Q 0.707. The peak filters of both
    // channels share one coefficient object, and so do the shelf filters, so rewriting that
    // object's contents retunes both channels at once.
    explicit PlainChain (double rate) : fs (rate)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            for (auto* f : { &highPass[ch], &lowPass[ch] })
            {
                f->prepare ({ fs, 1, 1 });
                f->setResonance (0.707f);
            }
            highPass[ch].setType (juce::dsp::StateVariableTPTFilterType::highpass);
            highPass[ch].setCutoffFrequency (20.0f);
            lowPass[ch].setCutoffFrequency (static_cast<float> (std::min (0.49 * fs, 20000.0)));
            peak[ch].coefficients = peakCoefficients;
            shelf[ch].coefficients = shelfCoefficients;
            peak[ch].reset();
            shelf[ch].reset();
        }
        // The tube constants are designed at a rate of at least 1000 Hz. At 44100 Hz the lowpass
        // corner is capped at 14000 Hz (0.35·44100 = 15435), giving lowpassCoef ≈ 1 − e^−1.995 ≈
        // 0.864; at 48000 Hz the DC blocker pole is ≈ 0.9974.
        const double a = std::max (fs, 1000.0);
        constexpr double kTwoPi = 6.283185307179586476925;
        tube.eq1 = makePeakingEqCoefficients (a, 800.0, 0.8, 2.5);
        tube.eq2 = makePeakingEqCoefficients (a, 2400.0, 0.8, 2.0);
        tube.dcBlockerPole = std::exp (-kTwoPi * 20.0 / a);
        tube.lowpassCoef = 1.0 - std::exp (-kTwoPi * std::min (0.35 * a, 14000.0) / a);
    }

    // Keeps a peak or shelf design frequency between 20 Hz and 0.45·fs. At 44100 Hz, a 30000 Hz
    // request becomes 19845 Hz.
    float limitDesign (float hz) const noexcept
    {
        return std::min (std::max (hz, 20.0f), static_cast<float> (0.45 * fs));
    }

    // Runs one stereo frame. Inputs that are not finite become 0, and the rest are held to ±4.
    // Auto gain follows the ratio of input to output power, each smoothed with the 20 ms pole. The
    // gain is held to [minimumAutoGain, 2] and smoothed again with the 1 ms pole. In the returned
    // record, the first pair is scaled by wetTrim and the second pair by auto gain.
    TypeStageOutput frame (int type, float dL, float dR, const TypeStageControls& c, juce::Random& random)
    {
        const auto sanitise = [] (float v) { return std::isfinite (v) ? std::clamp (v, -4.0f, 4.0f) : 0.0f; };
        dL = sanitise (dL);
        dR = sanitise (dR);
        // Only Slap limits its time; a 10 ms setting darkens as if it were 30 ms.
        const float time = type == kDelayTypeSlap ? std::clamp (c.delayTimeMs, 30.0f, 250.0f) : c.delayTimeMs;
        const float oL = channel (0, dL, type, c, time, random);
        const float oR = channel (1, dR, type, c, time, random);

        const auto& behaviour = kDelayTypeBehaviours[static_cast<std::size_t> (type)];
        // In mono, only the left channel counts toward either power. Powers start at 1e-8 and
        // carry a 1e-10 guard, so silence gives a ratio near 1 rather than a division by zero.
        const float inP = c.stereoOut ? (dL * dL + dR * dR) * 0.5f : dL * dL;
        const float outP = c.stereoOut ? (oL * oL + oR * oR) * 0.5f : oL * oL;
        inputPower += (inP - inputPower) * c.onePole20ms;
        outputPower += (outP - outputPower) * c.onePole20ms;
        const float g = std::clamp (std::sqrt ((inputPower + 1.0e-10f) / (outputPower + 1.0e-10f)),
                                    behaviour.minimumAutoGain, 2.0f);
        autoGain += (g - autoGain) * c.onePole1ms;
        return { behaviour.wetTrim * oL, behaviour.wetTrim * oR, autoGain * oL, autoGain * oR };
    }

    // Order per sample: highpass, lowpass, peak, shelf, warmth, compression, phaser, saturation,
    // quantiser, hold, tube, soft limit. Both channels compute identical design values, so only
    // the left call on a control tick can retune a filter; the right call then finds its caches
    // already matching.
    float channel (int ch, float v, int type, const TypeStageControls& c, float time, juce::Random& random)
    {
        const auto& p = kDelayTypeProfiles[static_cast<std::size_t> (type)];
        const auto& b = kDelayTypeBehaviours[static_cast<std::size_t> (type)];
        const bool rational = c.analogCurveRational;
        const auto guardHz = static_cast<float> (0.45 * fs);

        const float tone01 = std::clamp (c.tone / 100.0f, 0.0f, 1.0f);
        // Envelope input at or above 1/2.4 ≈ 0.417 already gives the full envelope.
        const float envelope = std::clamp (2.4f * c.env, 0.0f, 1.0f);
        const float darkening = b.overloadDarkening * c.over * (0.45f + 0.55f * envelope) +
                                b.levelDarkening * std::clamp (0.35f * c.fbFinal + 0.65f * envelope, 0.0f, 1.0f);
        // For example, with no darkening and a 2000 ms time, timeDarkening 1 halves the lowpass;
        // the floor keeps at least 14 % of it.
        const float lpScale = std::clamp (
            1.0f - 0.44f * darkening - 0.5f * b.timeDarkening * std::clamp (time / 2000.0f, 0.0f, 1.0f), 0.14f, 1.0f);
        const float highPassHz = p.highPassHz < 10.0f ? 10.0f : std::min (p.highPassHz, guardHz);
        const float lowPassRaw = (p.lowPassDarkHz + (p.lowPassBrightHz - p.lowPassDarkHz) * tone01) * lpScale;
        const float lowPassHz = lowPassRaw < 250.0f ? 250.0f : std::min (lowPassRaw, guardHz);
        const float compression = b.overloadCompression * c.over;
        const float peakBoost = b.overloadPeak * c.over;
        // Quartz ignores drive here because its drive feeds the tube stage at the end instead.
        const float d01 = type == kDelayTypeQuartz ? 0.0f : std::clamp (c.drive / 100.0f, 0.0f, 1.0f);
        const float sq = std::sqrt (d01);
        const float lk = b.levelDrive * std::clamp (0.75f * envelope + 0.25f * c.fbFinal, 0.0f, 1.0f);
        const float od = b.overloadDrive * c.over;
        const float satA =
            std::clamp (0.35f * lk + std::clamp (p.saturationBase, 0.0f, 1.0f) + 1.25f * sq + 0.46f * od, 0.0f, 1.0f);
        const float saturationMix = std::clamp (0.28f * lk + p.mixBase + 0.65f * sq + 0.52f * od, 0.0f, 1.0f);
        // With drive at 100 and every other term at zero, satA clamps to 1 and drive = 1 + 8 + 4 =
        // 13.
        const float drive = 1.0f + 8.0f * satA + 4.0f * sq + 3.5f * od;
        const float bias = b.tapeBiasAmount > 1.0e-4f ? 0.035f * b.tapeBiasAmount * (envelope + 0.4f) : 0.0f;

        // Cutoffs change only on control ticks and only when they move by more than 0.5 Hz.
        // Between ticks, the filters keep their last setting even when the controls have moved.
        if (c.controlTick)
        {
            if (std::abs (highPassHz - highPassCache) > 0.5f)
            {
                highPass[0].setCutoffFrequency (highPassHz);
                highPass[1].setCutoffFrequency (highPassHz);
                highPassCache = highPassHz;
            }
            if (std::abs (lowPassHz - lowPassCache) > 0.5f)
            {
                lowPass[0].setCutoffFrequency (lowPassHz);
                lowPass[1].setCutoffFrequency (lowPassHz);
                lowPassCache = lowPassHz;
            }
        }
        float y = lowPass[ch].processSample (0, highPass[ch].processSample (0, v));
        if (!std::isfinite (y))
            y = 0.0f;

        using Design = juce::dsp::IIR::ArrayCoefficients<float>;
        const float peakHz = p.peakHz > 0.0f ? p.peakHz : b.defaultPeakHz;
        const float peakDb = p.peakDb + peakBoost * (2.2f + 3.4f * envelope);
        const float peakQ = std::clamp (p.peakQ + 0.95f * peakBoost, 0.35f, 2.6f);
        // When the peak gain is near 0 dB the filter is skipped, so its state does not advance
        // while it is skipped.
        if (peakHz > 0.0f && std::abs (peakDb) > 0.01f)
        {
            // The cache stores the peak frequency before the 20 Hz to 0.45·fs limit is applied.
            // The new design is written into the shared object, so both channels use it from the
            // next sample on.
            if (c.controlTick && (std::abs (peakHz - peakCacheHz) > 0.5f || std::abs (peakDb - peakCacheDb) > 0.05f ||
                                  std::abs (peakQ - peakCacheQ) > 0.001f))
            {
                *peakCoefficients = Design::makePeakFilter (fs, limitDesign (peakHz), peakQ, plainDecibels (peakDb));
                peakCacheHz = peakHz;
                peakCacheDb = peakDb;
                peakCacheQ = peakQ;
            }
            y = peak[ch].processSample (y);
        }
        if (p.shelfHz > 0.0f && std::abs (p.shelfDb) > 0.01f)
        {
            // The shelf settings come only from the type's row, so the cache gate lets the shelf
            // be designed on the first tick alone.
            if (c.controlTick && shelfCacheHz < 0.0f)
            {
                *shelfCoefficients = Design::makeHighShelf (fs, limitDesign (p.shelfHz), std::max (p.shelfQ, 0.1f),
                                                            plainDecibels (p.shelfDb));
                shelfCacheHz = p.shelfHz;
            }
            y = shelf[ch].processSample (y);
        }

        if (b.warmthAmount > 1.0e-4f)
        {
            const float kd = 1.65f + 0.55f * envelope;
            // Blends 88 % saturated signal with 12 % straight signal. The ramp t runs from 0 at
            // |s| = 0.0015 to 1 at |s| = 0.0195, so quiet signals are scaled by 0.72.
            const float s = 0.88f * plainSaturate (kd * y, rational) / kd + 0.12f * y;
            const float t = std::clamp ((std::abs (s) - 0.0015f) / 0.018f, 0.0f, 1.0f);
            y += ((0.72f + 0.28f * t) * s - y) * b.warmthAmount;
        }
        if (compression > 1.0e-4f)
        {
            const float k2 = 1.25f + 3.1f * compression;
            // Dividing by the curve's value at k2 maps an input of 1 back to 1, with a floor of
            // 0.25 on the divisor.
            const float r = plainSaturate (k2 * y, rational) / std::max (plainSaturate (k2, rational), 0.25f);
            const float m = std::clamp (0.24f + 0.54f * compression, 0.0f, 0.78f);
            y = (1.0f + compression * (0.12f - 0.2f * envelope)) * (y + (r - y) * m);
        }
        if (p.phaser)
        {
            // Six first-order allpasses run in series. Their coefficient sweeps 0.18..0.72, with
            // the right channel half a cycle behind the left. The output is clamped to ±1, scaled
            // by 0.45 and fed back into the next sample.
            const float dd = std::clamp (1.15f * c.depthAmt + 0.08f, 0.0f, 1.0f);
            const float a = 0.18f + 0.54f * (0.5f + 0.5f * std::sin (c.modPhase + (ch == 1 ? kPi : 0.0f)));
            float u = y + (0.1f + 0.32f * dd) * phaserFeedback[ch];
            for (float& state : phaserState[ch])
            {
                const float q = state - a * u;
                state = a * q + u;
                u = q;
            }
            phaserFeedback[ch] = 0.45f * std::clamp (u, -1.0f, 1.0f);
            y = y + (u - y) * (0.35f + 0.5f * dd);
        }
        if (saturationMix > 1.0e-4f)
        {
            float s;
            if (type == kDelayTypeLoFi)
            {
                // Lo-Fi draws noise only when its saturation mix is active. Both sides of the test
                // seed the same generator, so the draws must happen in the same order. The noisy
                // branch divides by the curve's slope at the noise point, with a floor of 0.05 on
                // the divisor.
                const float n = 0.02f * (2.0f * random.nextFloat() - 1.0f);
                if (n == 0.0f)
                {
                    s = plainSaturate (drive * y, rational) / std::max (1.0f, std::pow (drive, 0.85f));
                }
                else
                {
                    const float a = plainSaturate (drive * n, rational);
                    const float bb = plainSaturate (drive * (y + n), rational);
                    s = y + ((bb - a) / std::max (drive * (1.0f - a * a), 0.05f) - y) * 1.0f;
                }
            }
            else if (bias == 0.0f)
            {
                // With drive 13, the divisor is 13^0.85 ≈ 8.85.
                s = plainSaturate (drive * y, rational) / std::max (1.0f, std::pow (drive, 0.85f));
            }
            else
            {
                // Subtracting the curve's value at the bias makes zero input give zero output; the
                // divisor rescales the slope there back toward 1.
                const float offset = plainSaturate (bias * drive, rational);
                s = (plainSaturate (drive * (y + bias), rational) - offset) *
                    (1.0f / std::max ((1.0f - offset * offset) * drive, 0.05f));
            }
            y += (s - y) * saturationMix;
        }
        if (p.bits < 23.5f)
            y = plainQuantise (y, p.bits);
        if (p.holdFactor > 1.5f)
        {
            // The hold length runs from holdFactor at dark tone down to 1 at bright tone. With
            // holdFactor 4 and tone01 0, n = 4 and a new sample is taken every fifth call. Until
            // the first capture, the output is 0.
            const int n = static_cast<int> (p.holdFactor + (1.0f - p.holdFactor) * tone01);
            if (++holdCounter[ch] >= n + 1)
            {
                holdCounter[ch] = 0;
                heldSample[ch] = plainQuantise (y, p.bits);
            }
            y = heldSample[ch];
        }
        if (type == kDelayTypeQuartz)
            y = tube.process (ch, y, c.drive / 100.0f);
        // The ceiling runs from 1.5 with no overload to 3.2 at full overload. Beyond it, samples
        // are soft-clipped, and with the rational curve they never exceed the ceiling.
        const float lim = 1.5f + 1.7f * c.over;
        if (std::abs (y) > lim)
            y = plainSaturate (y / lim, rational) * lim;
        return std::isfinite (y) ? std::clamp (y, -kTypeChainLimit, kTypeChainLimit) : 0.0f;
    }

    // Must stay declared above the coefficient members, whose initialisers read fs through
    // limitDesign.
    double fs;
    juce::dsp::StateVariableTPTFilter<float> highPass[2], lowPass[2];
    juce::dsp::IIR::Coefficients<float>::Ptr peakCoefficients = new juce::dsp::IIR::Coefficients<float> (
        juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (fs, limitDesign (1000.0f), 0.707f, 1.0f));
    juce::dsp::IIR::Coefficients<float>::Ptr shelfCoefficients = new juce::dsp::IIR::Coefficients<float> (
        juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (fs, limitDesign (8000.0f), 0.707f, 1.0f));
    juce::dsp::IIR::Filter<float> peak[2], shelf[2];
    TubeStage tube;
    // These starting values can never match a real design, so the first control tick always
    // designs every active filter.
    float highPassCache = -1.0f, lowPassCache = -1.0f, peakCacheHz = -1.0f, peakCacheDb = 999.0f, peakCacheQ = -1.0f,
          shelfCacheHz = -1.0f;
    // Each channel keeps six allpass states, the phaser's feedback sample and the currently held
    // sample.
    float phaserState[2][6]{}, phaserFeedback[2]{}, heldSample[2]{};
    int holdCounter[2]{};
    float inputPower = 1.0e-8f, outputPower = 1.0e-8f, autoGain = 1.0f;
};
} // namespace

// Runs each sample rate, each type and each saturation curve from fresh state and records the
// largest difference in any of the four outputs.
TEST (DelayTypesChain, MatchesAPlainRenderingOfItsFormulasWithEveryControlMoving)
{
    const char* const names[kNumDelayTypes] = { "Clean",    "Digital", "Slap", "Analog", "Tape",     "Old Tape",
                                                "Rich Mod", "Phasey",  "BBD",  "Lo-Fi",  "Diffused", "Quartz" };
    for (const double fs : { 44100.0, 96000.0 })
        for (int type = 0; type < kNumDelayTypes; ++type)
            for (const bool rational : { true, false })
            {
                auto set = std::make_unique<TypeFilterSet>();
                prepareEngineFilters (*set, fs);
                PlainChain plain (fs);
                // Both chain generators share seed 5, so the Lo-Fi noise matches sample for
                // sample. The input generator has its own seed, so drawing the input does not
                // shift them.
                juce::Random random (5), plainRandom (5), signal (11);

                TypeStageControls c;
                c.analogCurveRational = rational;
                // At 44100 Hz, the 20 ms pole is ≈ 0.001133 and the 1 ms pole is ≈ 0.0224.
                c.onePole20ms = 1.0f - std::exp (-1.0f / (0.02f * static_cast<float> (fs)));
                c.onePole1ms = 1.0f - std::exp (-1.0f / (0.001f * static_cast<float> (fs)));
                const int samples = static_cast<int> (0.75 * fs);
                float worst = 0.0f;
                for (int i = 0; i < samples; ++i)
                {
                    // Slow sweeps of every control, overload in the middle, mono for a stretch.
                    const float t = static_cast<float> (i) / static_cast<float> (samples);
                    c.tone = 50.0f + 50.0f * std::sin (7.0f * t);
                    c.drive = 50.0f + 50.0f * std::sin (5.0f * t + 1.0f);
                    // Since 3t stays within 0..3 rad, fbFinal stays within 1..1.6. Overload
                    // reaches 1 once fbFinal ≥ 1.5, which happens for t between about 0.33 and
                    // 0.72.
                    c.fbFinal = 1.0f + 0.6f * std::sin (3.0f * t);
                    c.over = std::clamp (2.0f * (c.fbFinal - 1.0f), 0.0f, 1.0f);
                    c.env = 0.5f + 0.5f * std::sin (11.0f * t);
                    c.depthAmt = 0.5f + 0.5f * std::sin (4.0f * t);
                    // The time sweeps from 10 ms to 610 ms, so Slap's 30 ms floor applies early in
                    // each run.
                    c.delayTimeMs = 10.0f + 600.0f * t;
                    c.modPhase = std::fmod (40.0f * t, 2.0f * kPi);
                    c.stereoOut = t < 0.8f;
                    // Filters can only retune on every eighth sample, as they would at the
                    // product's control rate.
                    c.controlTick = i % 8 == 0;
                    // Every third stretch of 2000 samples drops the noise and leaves only the 0.4
                    // sine, for example samples 4000–5999.
                    const float burst = (i / 2000) % 3 == 2 ? 0.0f : 2.0f;
                    const float dL = burst * (signal.nextFloat() - 0.5f) + 0.4f * std::sin (0.01f * i);
                    // In mono the right input copies the left, and only one noise value is drawn
                    // per sample.
                    const float dR = c.stereoOut ? burst * (signal.nextFloat() - 0.5f) : dL;

                    const auto out = processTypeStageFrame (*set, type, dL, dR, c, random);
                    const auto expected = plain.frame (type, dL, dR, c, plainRandom);
                    worst = std::max ({ worst, std::abs (out.wetLeft - expected.wetLeft),
                                        std::abs (out.wetRight - expected.wetRight),
                                        std::abs (out.feedbackLeft - expected.feedbackLeft),
                                        std::abs (out.feedbackRight - expected.feedbackRight) });
                }
                // "Phasey" sweeps its phaser with the stages' fast sine, within 2e-7 of the
                // library's; its allpasses carry that difference along at a few times its size.
                const float tolerance = type == kDelayTypePhasey ? 1.0e-5f : 1.0e-6f;
                EXPECT_LE (worst, tolerance)
                    << names[type] << " at " << fs << " Hz, " << (rational ? "rational" : "tanh");
            }
}
