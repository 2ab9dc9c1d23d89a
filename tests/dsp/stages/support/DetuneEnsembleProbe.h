#pragma once

#include "dsp/stages/DetuneEnsemble.h"

#include <cstring>

/** The one way tests reach a detune ensemble's private state: its controls (what follows the detune
    amount) and its line-write planning. */
struct DetuneEnsembleProbe
{
    static bool runsWriteLinesAtTheirEnd (DetuneEnsemble& ensemble) { return ensemble.lineWritesCanWait(); }
    static void workOutControls (DetuneEnsemble& ensemble, float detune) { ensemble.updateControls (detune); }

    static double samplePeriod (const DetuneEnsemble& ensemble) { return ensemble.samplePeriod; }
    /** The main and side voices' lanes, and the chorus and wobble voices'. */
    static auto& voices (DetuneEnsemble& ensemble) { return ensemble.voices; }
    static auto& chorusWobbleVoices (DetuneEnsemble& ensemble) { return ensemble.chorusWobbleVoices; }

    /** The settings beside the voices' lanes that follow only the detune amount. */
    struct Controls
    {
        float& detune; // the amount they were worked out for
        float &v, &B, &C;
        float &driftStepA, &driftStepB, &modDrive, &mainNorm;
        float &sideFeedbackShare, &sideCoef, &wobbleShare, &sideShare;
        float (&diffuserGains)[4];
        float (&diffuserPairGains)[2][4];
        float &diffuserBlend, &saturationDrive, &saturationNorm, &saturationMix, &wetGain;
    };
    static Controls controls (DetuneEnsemble& e)
    {
        return { e.controlsDetune,
                 e.v,
                 e.B,
                 e.C,
                 e.driftStepA,
                 e.driftStepB,
                 e.modDrive,
                 e.mainNorm,
                 e.sideFeedbackShare,
                 e.sideCoef,
                 e.wobbleShare,
                 e.sideShare,
                 e.diffuserGains,
                 e.diffuserPairGains,
                 e.diffuserBlend,
                 e.saturationDrive,
                 e.saturationNorm,
                 e.saturationMix,
                 e.wetGain };
    }

    /** Whether everything the controls set is the same bit for bit in both ensembles: the voices'
        and the chorus and wobble voices' lanes whole, and every setting of Controls. */
    static bool sameControls (DetuneEnsemble& a, DetuneEnsemble& b)
    {
        const auto same = [] (const auto& x, const auto& y) { return std::memcmp (&x, &y, sizeof (x)) == 0; };
        const Controls x = controls (a), y = controls (b);
        return same (a.voices, b.voices) && same (a.chorusWobbleVoices, b.chorusWobbleVoices) &&
               same (x.diffuserGains, y.diffuserGains) && same (x.diffuserPairGains, y.diffuserPairGains) &&
               same (x.detune, y.detune) && same (x.v, y.v) && same (x.B, y.B) && same (x.C, y.C) &&
               same (x.driftStepA, y.driftStepA) && same (x.driftStepB, y.driftStepB) &&
               same (x.modDrive, y.modDrive) && same (x.mainNorm, y.mainNorm) &&
               same (x.sideFeedbackShare, y.sideFeedbackShare) && same (x.sideCoef, y.sideCoef) &&
               same (x.wobbleShare, y.wobbleShare) && same (x.sideShare, y.sideShare) &&
               same (x.diffuserBlend, y.diffuserBlend) && same (x.saturationDrive, y.saturationDrive) &&
               same (x.saturationNorm, y.saturationNorm) && same (x.saturationMix, y.saturationMix) &&
               same (x.wetGain, y.wetGain);
    }
};
