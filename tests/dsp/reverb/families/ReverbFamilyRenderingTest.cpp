// Guards the sound of reverb families 0, 1 and 2 against drift when their inner loops are
// reworked for speed: each case renders three seconds of a fixed input through one model and
// compares figures per second of output against figures recorded from the plain per-line form
// of the families (before any vectorised path existed). The figures are the energy of each of
// the four outputs and the correlation of all four with a fixed random sign sequence, which moves
// with any change of a single sample's value or timing, yet only in proportion to it, so that
// float rounding (a fast sine or tanh, a reordered sum) stays far inside the tolerance while a
// changed delay, gain, sign or modulation does not. Where the feedback is quantised (models 18 and
// 29), a rounding difference flips a step now and then and the two renderings part by the level
// of the quantisation noise within a second or two (-55 dB here); those cases compare the
// correlation at that level only.
// The cases of the tapped-gate and early-reflection families and of the FDN voice (families 8 and
// 9) were recorded the same way from their plain forms; the tapped-gate family quantises its
// feedback as well.

#include "dsp/reverb/shared/ReverbModelTables.h"
#include "dsp/reverb/families/AllpassChainReverb.h"
#include "dsp/reverb/families/AllpassDispersionReverb.h"
#include "dsp/reverb/families/EarlyReflectionReverb.h"
#include "dsp/reverb/families/LoopAllpassReverb.h"
#include "dsp/reverb/families/QuadLineReverb.h"
#include "dsp/reverb/families/ReducedRateReverb.h"
#include "dsp/reverb/families/RotatingMatrixReverb.h"
#include "dsp/reverb/families/TappedGateReverb.h"
#include "fixtures/reverb/FdnVoiceFamily.h"
#include "fixtures/reverb/ReverbFamilyFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

using namespace familytest;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSeconds = 3;
constexpr int kSecondSamples = 48000;

// Energy of earlyL, earlyR, lateL, lateR and the sign correlation of one second of output.
struct SecondFigures
{
    double energy[4];
    double correlation;
};

// What changes while a case renders.
enum class Motion
{
    steady,    // fixed parameters throughout
    automated, // per-sample ramps of decay, modulation, drive and crossovers, and a size glide
};

struct RenderingCase
{
    const char* name;
    int family; // 0 loop-allpass, 1 quad-line, 2 allpass-chain, 3 tapped-gate, 4 early-reflection,
                // 5 allpass-dispersion, 6 reduced-rate, 7 rotating-matrix, 8 and 9 the FDN voice in
                // modes 0 and 1
    int modelId;
    float size;
    Motion motion;
    float inputAmplitude;
    bool quantisedFeedback;
    SecondFigures expected[kSeconds];
};

// Linear ramp from `from` to `to` between seconds t0 and t1, held outside.
float ramp (int n, double t0, double t1, float from, float to)
{
    const double t = n / kRate;
    if (t <= t0)
        return from;
    if (t >= t1)
        return to;
    return from + (to - from) * static_cast<float> ((t - t0) / (t1 - t0));
}

// The parameters of sample n. The automated case sweeps the decay down to 0.3 s (short enough
// that the input allpasses shorten themselves and retune every sample) and back up, deepens and
// speeds up the modulation, raises the drive and lowers the high crossover.
ReverbFamilyParams paramsAt (int n, Motion motion)
{
    auto p = productParams (6.0f);
    if (motion == Motion::steady)
        return p;
    p.decay = n < 96000 ? ramp (n, 0.6, 1.2, 6.0f, 0.3f) : ramp (n, 2.0, 2.4, 0.3f, 4.0f);
    p.modDepth = ramp (n, 0.4, 1.0, p.modDepth, 1.5f);
    p.modRate = ramp (n, 0.4, 1.0, p.modRate, 6.0f);
    p.drive = ramp (n, 1.0, 1.6, 1.0f, 3.0f);
    p.highCrossover = ramp (n, 2.2, 2.6, 6000.0f, 3000.0f);
    return p;
}

// Noise bursts: 0.15 s of noise every 0.5 s.
struct BurstInput
{
    Noise noise;
    float amplitude;

    void next (int n, float& l, float& r)
    {
        l = r = 0.0f;
        if (n % 24000 < 7200)
        {
            l = amplitude * noise.next();
            r = amplitude * noise.next();
        }
    }
};

// A fixed sequence of +-1, one value per output and sample.
struct SignSequence
{
    std::uint32_t state = 0x9e3779b9u;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (state & 1u) != 0 ? 1.0 : -1.0;
    }
};

template <typename Family> void renderCase (const RenderingCase& c, SecondFigures (&figures)[kSeconds])
{
    auto family = makeFamily<Family> (kRate, c.modelId, c.size);
    BurstInput input{ Noise{}, c.inputAmplitude };
    SignSequence signs;
    ReverbOutputFrame frame;
    for (int second = 0; second < kSeconds; ++second)
    {
        SecondFigures& f = figures[second];
        f = SecondFigures{ { 0.0, 0.0, 0.0, 0.0 }, 0.0 };
        for (int k = 0; k < kSecondSamples; ++k)
        {
            const int n = second * kSecondSamples + k;
            if (c.motion == Motion::automated && n == 72000)
                family->setSize (1.25f * c.size, false);
            float l = 0.0f;
            float r = 0.0f;
            input.next (n, l, r);
            family->process (frame, l, r, paramsAt (n, c.motion));
            const double out[4] = { frame.earlyL, frame.earlyR, frame.lateL, frame.lateR };
            for (int ch = 0; ch < 4; ++ch)
            {
                f.energy[ch] += out[ch] * out[ch];
                f.correlation += out[ch] * signs.next();
            }
        }
    }
}

void render (const RenderingCase& c, SecondFigures (&figures)[kSeconds])
{
    if (c.family == 0)
        renderCase<LoopAllpassReverb> (c, figures);
    else if (c.family == 1)
        renderCase<QuadLineReverb> (c, figures);
    else if (c.family == 3)
        renderCase<TappedGateReverb> (c, figures);
    else if (c.family == 4)
        renderCase<EarlyReflectionReverb> (c, figures);
    else if (c.family == 5)
        renderCase<AllpassDispersionReverb> (c, figures);
    else if (c.family == 6)
        renderCase<ReducedRateReverb> (c, figures);
    else if (c.family == 7)
        renderCase<RotatingMatrixReverb> (c, figures);
    else if (c.family == 8)
        renderCase<FdnVoiceMode0> (c, figures);
    else if (c.family == 9)
        renderCase<FdnVoiceMode1> (c, figures);
    else
        renderCase<AllpassChainReverb> (c, figures);
}

// The measured figures as a table row, for when a deliberate change of the sound needs new ones.
std::string describe (const SecondFigures (&figures)[kSeconds])
{
    std::string text;
    char buffer[160];
    for (const auto& f : figures)
    {
        std::snprintf (buffer, sizeof (buffer), "{ { %.9g, %.9g, %.9g, %.9g }, %.9g }, ", f.energy[0], f.energy[1],
                       f.energy[2], f.energy[3], f.correlation);
        text += buffer;
    }
    return text;
}

// Energies within this share of their recorded values; the correlation within this share of the
// root of the second's total energy (its size for an uncorrelated signal). Float rounding moves
// them by a few 1e-5 at most.
constexpr double kEnergyTolerance = 2e-4;
constexpr double kCorrelationTolerance = 2e-4;
// The correlation of a quantised-feedback case (renderings that part settle about 2e-3 of the
// signal apart).
constexpr double kQuantisedCorrelationTolerance = 1e-2;

const float kDenseSize = modelSizeFactor (170.0f);

// clang-format off
const RenderingCase kCases[] = {
    { "SMOOTH (model 6)", 0, 6, 1.0f, Motion::steady, 0.6f, false,
      { { { 14.3489281, 15.762395, 17.1635799, 16.814722 }, -5.20251067 },
        { { 14.5761305, 15.8987384, 20.8330914, 20.8342697 }, 0.585950663 },
        { { 14.8103494, 15.7347832, 21.158087, 21.6418185 }, -4.44830063 } } },
    { "SMOOTH automated", 0, 6, 1.0f, Motion::automated, 1.5f, false,
      { { { 76.7568797, 84.4602427, 83.5795756, 85.1003307 }, -8.20560196 },
        { { 58.101574, 73.0302929, 21.1997514, 18.7107435 }, -10.8612711 },
        { { 51.0993781, 73.5734259, 35.1779613, 34.5168639 }, -16.61578 } } },
    { "loop-allpass model 107 (deep modulation)", 0, 107, 1.0f, Motion::steady, 0.6f, false,
      { { { 6.6269158, 7.31861785, 17.2096691, 16.394671 }, -0.545178435 },
        { { 6.74534307, 7.3389678, 21.3763534, 20.5572686 }, -8.55022782 },
        { { 6.85982385, 7.40055013, 21.8771432, 20.6008137 }, 11.2299767 } } },
    { "DENSE (model 18, size 170 %)", 1, 18, kDenseSize, Motion::steady, 0.6f, true,
      { { { 62.5266753, 55.538185, 43.5581131, 43.543422 }, 18.3891953 },
        { { 63.0571824, 54.8673699, 56.547665, 55.6952891 }, 3.51131299 },
        { { 62.9029271, 55.5141329, 57.4410782, 57.2313176 }, 20.9702288 } } },
    { "DENSE automated", 1, 18, kDenseSize, Motion::automated, 1.5f, true,
      { { { 390.791661, 347.113245, 251.92414, 255.901795 }, 43.851062 },
        { { 291.627409, 271.559464, 69.9783216, 69.4676232 }, 11.1460556 },
        { { 293.620498, 301.740733, 111.07644, 111.09985 }, 30.0021731 } } },
    { "LARGE (model 34)", 2, 34, 1.0f, Motion::steady, 0.6f, false,
      { { { 11.7746561, 10.0571343, 6.94515993, 7.02915883 }, -5.18460652 },
        { { 12.1472282, 10.1300684, 9.05272429, 9.11374596 }, 7.12309812 },
        { { 11.9843927, 10.3790933, 9.35012272, 9.42499259 }, -5.44417848 } } },
    { "LARGE automated", 2, 34, 1.0f, Motion::automated, 1.5f, false,
      { { { 73.5915949, 62.8570843, 42.7831897, 43.2904516 }, -2.92150514 },
        { { 58.2297008, 51.7054689, 11.8836342, 14.3308147 }, 18.3764775 },
        { { 58.1098537, 47.2144332, 19.2601841, 19.5026015 }, -34.2917276 } } },
    { "STUDIO (model 35)", 2, 35, 1.0f, Motion::steady, 0.6f, false,
      { { { 41.7595462, 41.3767, 6.4946902, 6.29574256 }, -8.02100194 },
        { { 42.5777423, 42.246149, 7.80983521, 7.82889898 }, -7.83547048 },
        { { 42.6819363, 42.6840389, 7.95886214, 7.90358528 }, -8.46564596 } } },
    { "STUDIO automated", 2, 35, 1.0f, Motion::automated, 1.5f, false,
      { { { 260.997143, 258.604354, 36.5282913, 36.4856352 }, -16.0336998 },
        { { 242.270079, 245.87161, 7.76689955, 7.92191558 }, 13.2424514 },
        { { 258.609857, 266.124789, 16.6229251, 17.6792472 }, 11.6839528 } } },
    { "allpass-chain model 29 (15-bit feedback)", 2, 29, 1.0f, Motion::automated, 1.5f, true,
      { { { 79.7064054, 73.6974166, 53.0942427, 54.5309053 }, 13.5314399 },
        { { 63.0462021, 55.8894035, 14.0202592, 17.4524793 }, -4.57715344 },
        { { 56.9706357, 55.942162, 22.0596568, 25.2994229 }, -2.10272538 } } },
    { "tapped-gate model 46 (plain)", 3, 46, 1.0f, Motion::steady, 0.6f, true,
      { { { 263.166296, 275.192685, 42.8440816, 43.1060029 }, -27.5360979 },
        { { 271.588258, 271.786679, 48.834749, 49.6180943 }, 1.11032309 },
        { { 273.057909, 265.816472, 49.3092691, 50.017902 }, 2.70874477 } } },
    { "tapped-gate model 44 (cross-feed)", 3, 44, 1.0f, Motion::steady, 0.6f, true,
      { { { 146.407699, 128.281669, 37.6493282, 34.3857056 }, -7.56826916 },
        { { 148.113302, 125.99016, 44.68824, 42.3362613 }, 35.3074856 },
        { { 148.935708, 128.420964, 44.7542286, 42.7936024 }, 4.0439271 } } },
    { "tapped-gate model 45 (reverse gate)", 3, 45, 1.0f, Motion::steady, 0.6f, true,
      { { { 0, 0, 0, 0 }, 0 },
        { { 0, 0, 0, 0 }, 0 },
        { { 23.9921395, 23.5789552, 3.56510148, 3.76003173 }, 2.07463812 } } },
    { "tapped-gate model 47 (transient burst)", 3, 47, 1.0f, Motion::steady, 0.6f, true,
      { { { 185.39645, 166.057813, 145.134394, 138.521925 }, 10.3724489 },
        { { 191.95077, 169.691752, 231.646841, 225.083492 }, 65.3557113 },
        { { 193.582325, 171.569954, 288.809242, 273.010756 }, -43.69131 } } },
    { "tapped-gate model 49 (transient burst)", 3, 49, 1.0f, Motion::steady, 0.6f, true,
      { { { 389.612039, 422.96015, 48.1544947, 45.3402499 }, -51.4751162 },
        { { 390.410003, 427.629285, 75.3966385, 70.6598307 }, -25.2363131 },
        { { 384.664496, 426.804289, 93.1555893, 87.366786 }, -1.44447505 } } },
    { "early-reflection model 64", 4, 64, 1.0f, Motion::steady, 0.6f, false,
      { { { 1.79344555, 1.67202864, 2.51373531, 2.34757801 }, 0.363219453 },
        { { 1.79662764, 1.66766474, 3.75732586, 3.56809449 }, -3.25196368 },
        { { 1.80589038, 1.66040875, 3.80404739, 3.65879119 }, 2.98640677 } } },
    { "early-reflection model 61 (width drift)", 4, 61, 1.0f, Motion::steady, 0.6f, false,
      { { { 1.72709889, 2.26666459, 3.53399944, 3.44466045 }, -1.83569848 },
        { { 1.75775164, 2.28821152, 4.90247322, 4.66220303 }, 0.528586406 },
        { { 1.72451715, 2.27222642, 5.06247581, 4.88097697 }, 4.2302653 } } },
    { "FDN voice mode 0, model 493", 8, 493, 1.0f, Motion::steady, 0.6f, false,
      { { { 45.7251116, 44.2080947, 224.202752, 215.893185 }, 45.5397823 },
        { { 46.9959496, 44.4231169, 278.422923, 258.139478 }, -14.6984841 },
        { { 46.2714002, 45.2122634, 263.448466, 255.673745 }, -35.5532178 } } },
    { "FDN voice mode 1, model 557", 9, 557, 1.0f, Motion::steady, 0.6f, false,
      { { { 48.0365697, 52.7169145, 55.1799127, 45.4494937 }, 4.26031834 },
        { { 48.9564655, 51.1267015, 63.5216205, 53.3349105 }, -26.6340445 },
        { { 49.6237062, 52.1894284, 62.3854384, 53.5428814 }, -3.91639875 } } },
    { "tapped-gate model 44 automated", 3, 44, 1.0f, Motion::automated, 1.5f, true,
      { { { 915.048043, 801.760365, 227.981233, 209.130824 }, -22.3767768 },
        { { 894.584356, 833.605098, 86.1550729, 78.0950067 }, 109.08626 },
        { { 847.313611, 900.357643, 143.700793, 124.405344 }, 71.464416 } } },
    { "early-reflection model 64 automated", 4, 64, 1.0f, Motion::automated, 1.5f, false,
      { { { 11.2090337, 10.4501781, 15.3915238, 14.3687601 }, 6.7145771 },
        { { 9.85512017, 9.00126707, 4.61623164, 3.87401719 }, -8.18832364 },
        { { 10.4573288, 9.72940303, 6.31444616, 5.410527 }, 0.240423082 } } },
    { "FDN voice mode 0 automated", 8, 493, 1.0f, Motion::automated, 1.5f, false,
      { { { 285.781924, 276.300569, 1265.07537, 1222.00092 }, 18.2562249 },
        { { 287.7095, 266.596883, 176.966386, 171.318869 }, -43.6128993 },
        { { 269.984398, 251.537271, 510.348942, 532.813628 }, -0.244340853 } } },
    { "FDN voice mode 1 automated", 9, 557, 1.0f, Motion::automated, 1.5f, false,
      { { { 300.228535, 329.480688, 317.714252, 269.466567 }, 19.5559089 },
        { { 290.098261, 281.15369, 25.0097337, 14.6456394 }, -17.7405495 },
        { { 273.736436, 246.846091, 111.714921, 88.5334102 }, 10.0921501 } } },
    { "allpass-dispersion model 73", 5, 73, 1.0f, Motion::steady, 0.6f, false,
      { { { 0.723457493, 0.609278731, 14.366339, 11.9599735 }, -1.3578633 },
        { { 0.75059599, 0.630744524, 15.0461883, 12.6007415 }, -2.7752118 },
        { { 0.735176885, 0.736679318, 15.4719951, 14.6548075 }, -9.81551487 } } },
    { "allpass-dispersion model 104 automated", 5, 104, 1.0f, Motion::automated, 1.5f, false,
      { { { 0.651216718, 0.539957253, 35.4395847, 30.206652 }, 2.84945586 },
        { { 0.211320774, 0.125212588, 10.5092838, 6.53933094 }, -1.4866503 },
        { { 0.144502288, 0.115069321, 7.0946181, 5.78656929 }, -0.927228217 } } },
    { "reduced-rate model 76", 6, 76, 1.0f, Motion::steady, 0.6f, true,
      { { { 24.2943607, 23.349995, 41.913176, 40.7793952 }, -2.16103668 },
        { { 26.3932336, 24.6549438, 57.6731724, 56.0522485 }, -1.00620035 },
        { { 26.2860222, 24.7413518, 57.5942201, 58.3651887 }, 1.46497266 } } },
    { "reduced-rate model 108 (mirrored) automated", 6, 108, 1.0f, Motion::automated, 1.5f, true,
      { { { 425.166643, 441.157648, 256.35156, 257.545785 }, 28.1445581 },
        { { 373.071045, 387.246413, 58.2884837, 70.8830498 }, 12.0367403 },
        { { 388.002704, 406.184155, 105.763926, 121.32269 }, 6.37453475 } } },
    { "reduced-rate model 84 (8 bits, extra taps)", 6, 84, 1.0f, Motion::steady, 0.6f, true,
      { { { 492.352416, 468.264078, 41.6839244, 44.9581954 }, -4.63759921 },
        { { 556.746168, 508.729695, 61.1507408, 64.2718305 }, 31.2391469 },
        { { 543.754908, 494.175465, 59.1484001, 62.9387758 }, 19.3006792 } } },
    { "rotating-matrix model 89", 7, 89, 1.0f, Motion::steady, 0.6f, false,
      { { { 8.11012979, 7.36426064, 6.13794047, 5.85009606 }, -1.81377021 },
        { { 8.49904253, 7.36839233, 8.38534268, 7.79424061 }, 9.48275111 },
        { { 8.39253875, 7.42265466, 8.42077487, 7.97531723 }, 3.50087852 } } },
    { "rotating-matrix model 93 (cross terms) automated", 7, 93, 1.0f, Motion::automated, 1.5f, false,
      { { { 139.366669, 138.198724, 8.17030541, 7.61986931 }, 17.8856768 },
        { { 103.095929, 99.851749, 3.81588549, 2.17326687 }, 10.5928952 },
        { { 120.383592, 99.6318276, 4.5753748, 3.05729462 }, -12.0644481 } } },
    { "rotating-matrix model 98 (turning output)", 7, 98, 1.0f, Motion::steady, 0.6f, false,
      { { { 10.6473131, 10.728465, 7.61609053, 7.29793577 }, 0.826144315 },
        { { 10.8409813, 10.7860883, 10.0436706, 9.68279916 }, 8.6490913 },
        { { 10.8332247, 10.7420915, 10.2100758, 9.81233585 }, -0.936183629 } } },
};
// clang-format on
} // namespace

TEST (ReverbFamilyRendering, MatchesTheRecordedRenderings)
{
    for (const auto& c : kCases)
    {
        SecondFigures measured[kSeconds];
        render (c, measured);
        bool matches = true;
        for (int second = 0; second < kSeconds; ++second)
        {
            const auto& want = c.expected[second];
            const auto& got = measured[second];
            double total = 0.0;
            for (int ch = 0; ch < 4; ++ch)
            {
                total += want.energy[ch];
                const bool close = std::fabs (got.energy[ch] - want.energy[ch]) <= kEnergyTolerance * want.energy[ch];
                EXPECT_TRUE (close) << c.name << ", second " << second << ", output " << ch << ": energy "
                                    << got.energy[ch] << ", recorded " << want.energy[ch];
                matches = matches && close;
            }
            const double tolerance = c.quantisedFeedback ? kQuantisedCorrelationTolerance : kCorrelationTolerance;
            const bool close = std::fabs (got.correlation - want.correlation) <= tolerance * std::sqrt (total);
            EXPECT_TRUE (close) << c.name << ", second " << second << ": correlation " << got.correlation
                                << ", recorded " << want.correlation;
            matches = matches && close;
        }
        if (!matches)
            ADD_FAILURE() << c.name << " measured " << describe (measured);
    }
}
