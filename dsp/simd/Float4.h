#pragma once

// Four floats worked on together, for the stages that run many alike voices per sample: SSE2 on
// x86-64 (which every x64 processor has, so no dispatch is needed) and plain per-lane loops
// elsewhere. Each operation rounds every lane exactly as the scalar float operation does, so a
// voice computed in a lane gives the same numbers as the same voice computed alone. Every
// function here may be called from any thread.

#include "dsp/simd/CompilerHints.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#ifndef VYR_FLOAT4_SSE2
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define VYR_FLOAT4_SSE2 1
#else
#define VYR_FLOAT4_SSE2 0
#endif
#endif
#if VYR_FLOAT4_SSE2
#include <emmintrin.h>
#endif


#if VYR_FLOAT4_SSE2

struct Float4
{
    static constexpr int size = 4;
    __m128 v;

    // From 16-byte aligned memory, and from any address.
    static Float4 load (const float* p) noexcept { return { _mm_load_ps (p) }; }
    static Float4 loadUnaligned (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
    static Float4 filled (float x) noexcept { return { _mm_set1_ps (x) }; }
    static Float4 of (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    // To 16-byte aligned memory, and to any address.
    void store (float* p) const noexcept { _mm_store_ps (p, v); }
    void storeUnaligned (float* p) const noexcept { _mm_storeu_ps (p, v); }
};

// All bits of a lane set where a comparison held.
struct Mask4
{
    __m128 v;
};

inline Float4 operator+ (Float4 a, Float4 b) noexcept
{
    return { _mm_add_ps (a.v, b.v) };
}
inline Float4 operator- (Float4 a, Float4 b) noexcept
{
    return { _mm_sub_ps (a.v, b.v) };
}
inline Float4 operator* (Float4 a, Float4 b) noexcept
{
    return { _mm_mul_ps (a.v, b.v) };
}
inline Float4 operator/ (Float4 a, Float4 b) noexcept
{
    return { _mm_div_ps (a.v, b.v) };
}
inline Float4 operator- (Float4 a) noexcept
{
    return { _mm_xor_ps (a.v, _mm_set1_ps (-0.0f)) };
}
inline Mask4 operator<(Float4 a, Float4 b) noexcept
{
    return { _mm_cmplt_ps (a.v, b.v) };
}
inline Mask4 operator> (Float4 a, Float4 b) noexcept
{
    return { _mm_cmpgt_ps (a.v, b.v) };
}
inline Mask4 operator<= (Float4 a, Float4 b) noexcept
{
    return { _mm_cmple_ps (a.v, b.v) };
}
inline Mask4 operator>= (Float4 a, Float4 b) noexcept
{
    return { _mm_cmpge_ps (a.v, b.v) };
}
// Lanes that differ (a NaN differs from everything).
inline Mask4 operator!= (Float4 a, Float4 b) noexcept
{
    return { _mm_cmpneq_ps (a.v, b.v) };
}

// a where the mask is set, else b.
inline Float4 select (Mask4 m, Float4 a, Float4 b) noexcept
{
    return { _mm_or_ps (_mm_and_ps (m.v, a.v), _mm_andnot_ps (m.v, b.v)) };
}
// Per lane a < b ? a : b, and a > b ? a : b: a NaN in a gives b, a NaN in b gives b.
inline Float4 min (Float4 a, Float4 b) noexcept
{
    return { _mm_min_ps (a.v, b.v) };
}
inline Float4 max (Float4 a, Float4 b) noexcept
{
    return { _mm_max_ps (a.v, b.v) };
}
inline Float4 abs (Float4 a) noexcept
{
    return { _mm_andnot_ps (_mm_set1_ps (-0.0f), a.v) };
}
inline Float4 sqrt (Float4 a) noexcept
{
    return { _mm_sqrt_ps (a.v) };
}
// Lanes that are neither infinite nor NaN.
inline Mask4 isFinite (Float4 a) noexcept
{
    return { _mm_cmple_ps (abs (a).v, _mm_set1_ps (FLT_MAX)) };
}
inline bool anyLane (Mask4 m) noexcept
{
    return _mm_movemask_ps (m.v) != 0;
}
// Bit k set where lane k of the mask is set.
inline unsigned laneBits (Mask4 m) noexcept
{
    return static_cast<unsigned> (_mm_movemask_ps (m.v));
}
// Set where both masks are.
inline Mask4 operator& (Mask4 a, Mask4 b) noexcept
{
    return { _mm_and_ps (a.v, b.v) };
}
inline bool allLanes (Mask4 m) noexcept
{
    return _mm_movemask_ps (m.v) == 0xf;
}
// x with the sign of each lane flipped where `signs` holds -0 (and kept where it holds +0).
inline Float4 flipSigns (Float4 x, Float4 signs) noexcept
{
    return { _mm_xor_ps (x.v, signs.v) };
}
// std::clamp (v, lo, hi) for lo <= hi as min and max instructions, with the same result for every
// v, NaN included, and no branch on v. (v enters broadcast: the compiler zeroes the upper lanes of
// a _mm_set_ss by a round trip through an integer register.)
inline float clampWithoutBranch (float v, float lo, float hi) noexcept
{
    // maxss (a, b) is a > b ? a : b and minss (a, b) is a < b ? a : b, NaN in either giving b.
    return _mm_cvtss_f32 (_mm_min_ss (_mm_set_ss (hi), _mm_max_ss (_mm_set_ss (lo), _mm_set1_ps (v))));
}
// The magnitude of each lane of `magnitude` with the sign of the same lane of `sign`.
inline Float4 copySign (Float4 magnitude, Float4 sign) noexcept
{
    const __m128 signBit = _mm_set1_ps (-0.0f);
    return { _mm_or_ps (_mm_andnot_ps (signBit, magnitude.v), _mm_and_ps (signBit, sign.v)) };
}
// Each lane truncated to a whole number (lanes within the range of a 32-bit integer).
inline Float4 truncated (Float4 x) noexcept
{
    return { _mm_cvtepi32_ps (_mm_cvttps_epi32 (x.v)) };
}

// float (double (x) * k) per lane: a float product with a double constant, rounded once.
inline Float4 multiplyInDouble (Float4 x, double k) noexcept
{
    const __m128d factor = _mm_set1_pd (k);
    const __m128d low = _mm_mul_pd (_mm_cvtps_pd (x.v), factor);
    const __m128d high = _mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (x.v, x.v)), factor);
    return { _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)) };
}

// Zero where a lane is infinite or NaN, else the lane unchanged: the comparison's mask ANDed in,
// the same as a select of +0, one instruction shorter.
inline Float4 finiteOrZero (Float4 x) noexcept
{
    return { _mm_and_ps (isFinite (x).v, x.v) };
}

// The four samples from cells[index[lane]] on, for each lane: taps[k] holds the k-th sample of
// every lane.
inline void loadTapsAt (const float* cells, __m128i index, Float4 (&taps)[4]) noexcept
{
    alignas (16) std::int32_t at[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (at), index);

    // Rows are lanes, columns the four neighbouring samples; transposed, each column becomes a
    // vector across the lanes.
    __m128 s0 = _mm_loadu_ps (cells + at[0]);
    __m128 s1 = _mm_loadu_ps (cells + at[1]);
    __m128 s2 = _mm_loadu_ps (cells + at[2]);
    __m128 s3 = _mm_loadu_ps (cells + at[3]);
    _MM_TRANSPOSE4_PS (s0, s1, s2, s3);
    taps[0] = { s0 };
    taps[1] = { s1 };
    taps[2] = { s2 };
    taps[3] = { s3 };
}

// For each lane of delay (at least 1): its whole part, and the four samples from
// cells[laneOffsets[lane] + index] on, where index = firstIndices[lane] + the whole part, less
// ringSizes[lane] if it reaches that size. taps[k] holds the k-th sample of every lane.
inline void loadLagrangeTaps (const float* cells, const std::int32_t* laneOffsets, const std::int32_t* firstIndices,
                              const std::int32_t* ringSizes, Float4 delay, Float4& whole, Float4 (&taps)[4]) noexcept
{
    const __m128i wholeInt = _mm_cvttps_epi32 (delay.v);
    whole = { _mm_cvtepi32_ps (wholeInt) };
    const __m128i size = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (ringSizes));
    __m128i index = _mm_add_epi32 (wholeInt, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (firstIndices)));
    index = _mm_sub_epi32 (index, _mm_andnot_si128 (_mm_cmplt_epi32 (index, size), size));
    loadTapsAt (cells, _mm_add_epi32 (index, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (laneOffsets))), taps);
}

// The same with one first index and one ring size for all lanes.
inline void loadLagrangeTaps (const float* cells, const std::int32_t* laneOffsets, int firstIndex, int ringSize,
                              Float4 delay, Float4& whole, Float4 (&taps)[4]) noexcept
{
    const __m128i wholeInt = _mm_cvttps_epi32 (delay.v);
    whole = { _mm_cvtepi32_ps (wholeInt) };
    const __m128i size = _mm_set1_epi32 (ringSize);
    __m128i index = _mm_add_epi32 (wholeInt, _mm_set1_epi32 (firstIndex));
    index = _mm_sub_epi32 (index, _mm_andnot_si128 (_mm_cmplt_epi32 (index, size), size));
    loadTapsAt (cells, _mm_add_epi32 (index, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (laneOffsets))), taps);
}

#else

struct Float4
{
    static constexpr int size = 4;
    float v[4];

    static Float4 load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static Float4 loadUnaligned (const float* p) noexcept { return load (p); }
    static Float4 filled (float x) noexcept { return { { x, x, x, x } }; }
    static Float4 of (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    void store (float* p) const noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = v[i];
    }
    void storeUnaligned (float* p) const noexcept { store (p); }
};

struct Mask4
{
    bool v[4];
};

namespace vyrFloat4
{
template <typename Function> Float4 map (Function&& function) noexcept
{
    Float4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = function (i);
    return r;
}
template <typename Function> Mask4 test (Function&& function) noexcept
{
    Mask4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = function (i);
    return r;
}
} // namespace vyrFloat4

inline Float4 operator+ (Float4 a, Float4 b) noexcept
{
    return vyrFloat4::map ([&] (int i) { return a.v[i] + b.v[i]; });
}
inline Float4 operator- (Float4 a, Float4 b) noexcept
{
    return vyrFloat4::map ([&] (int i) { return a.v[i] - b.v[i]; });
}
inline Float4 operator* (Float4 a, Float4 b) noexcept
{
    return vyrFloat4::map ([&] (int i) { return a.v[i] * b.v[i]; });
}
inline Float4 operator/ (Float4 a, Float4 b) noexcept
{
    return vyrFloat4::map ([&] (int i) { return a.v[i] / b.v[i]; });
}
inline Float4 operator- (Float4 a) noexcept
{
    return vyrFloat4::map ([&] (int i) { return -a.v[i]; });
}
inline Mask4 operator<(Float4 a, Float4 b) noexcept
{
    return vyrFloat4::test ([&] (int i) { return a.v[i] < b.v[i]; });
}
inline Mask4 operator> (Float4 a, Float4 b) noexcept
{
    return vyrFloat4::test ([&] (int i) { return a.v[i] > b.v[i]; });
}
inline Mask4 operator<= (Float4 a, Float4 b) noexcept
{
    return vyrFloat4::test ([&] (int i) { return a.v[i] <= b.v[i]; });
}
inline Mask4 operator>= (Float4 a, Float4 b) noexcept
{
    return vyrFloat4::test ([&] (int i) { return a.v[i] >= b.v[i]; });
}
inline Mask4 operator!= (Float4 a, Float4 b) noexcept
{
    return { { a.v[0] != b.v[0], a.v[1] != b.v[1], a.v[2] != b.v[2], a.v[3] != b.v[3] } };
}
inline Float4 select (Mask4 m, Float4 a, Float4 b) noexcept
{
    return vyrFloat4::map ([&] (int i) { return m.v[i] ? a.v[i] : b.v[i]; });
}
inline Float4 min (Float4 a, Float4 b) noexcept
{
    return vyrFloat4::map ([&] (int i) { return a.v[i] < b.v[i] ? a.v[i] : b.v[i]; });
}
inline Float4 max (Float4 a, Float4 b) noexcept
{
    return vyrFloat4::map ([&] (int i) { return a.v[i] > b.v[i] ? a.v[i] : b.v[i]; });
}
inline Float4 abs (Float4 a) noexcept
{
    return vyrFloat4::map ([&] (int i) { return std::abs (a.v[i]); });
}
inline Float4 sqrt (Float4 a) noexcept
{
    return vyrFloat4::map ([&] (int i) { return std::sqrt (a.v[i]); });
}
inline Mask4 isFinite (Float4 a) noexcept
{
    return vyrFloat4::test ([&] (int i) { return std::isfinite (a.v[i]); });
}
inline bool anyLane (Mask4 m) noexcept
{
    return m.v[0] || m.v[1] || m.v[2] || m.v[3];
}
inline unsigned laneBits (Mask4 m) noexcept
{
    return (m.v[0] ? 1u : 0u) | (m.v[1] ? 2u : 0u) | (m.v[2] ? 4u : 0u) | (m.v[3] ? 8u : 0u);
}
inline Mask4 operator& (Mask4 a, Mask4 b) noexcept
{
    return { { a.v[0] && b.v[0], a.v[1] && b.v[1], a.v[2] && b.v[2], a.v[3] && b.v[3] } };
}
inline bool allLanes (Mask4 m) noexcept
{
    return m.v[0] && m.v[1] && m.v[2] && m.v[3];
}
inline Float4 flipSigns (Float4 x, Float4 signs) noexcept
{
    Float4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = std::signbit (signs.v[i]) ? -x.v[i] : x.v[i];
    return r;
}
inline float clampWithoutBranch (float v, float lo, float hi) noexcept
{
    const float low = lo > v ? lo : v;
    return hi < low ? hi : low;
}
inline Float4 copySign (Float4 magnitude, Float4 sign) noexcept
{
    return vyrFloat4::map ([&] (int i) { return std::copysign (magnitude.v[i], sign.v[i]); });
}
inline Float4 truncated (Float4 x) noexcept
{
    return vyrFloat4::map ([&] (int i) { return static_cast<float> (static_cast<std::int32_t> (x.v[i])); });
}
inline Float4 multiplyInDouble (Float4 x, double k) noexcept
{
    return vyrFloat4::map ([&] (int i) { return static_cast<float> (static_cast<double> (x.v[i]) * k); });
}
inline void loadLagrangeTaps (const float* cells, const std::int32_t* laneOffsets, const std::int32_t* firstIndices,
                              const std::int32_t* ringSizes, Float4 delay, Float4& whole, Float4 (&taps)[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        const int wholeInt = static_cast<int> (delay.v[i]);
        whole.v[i] = static_cast<float> (wholeInt);
        int index = firstIndices[i] + wholeInt;
        if (index >= ringSizes[i])
            index -= ringSizes[i];
        const float* s = cells + laneOffsets[i] + index;
        for (int k = 0; k < 4; ++k)
            taps[k].v[i] = s[k];
    }
}
inline void loadLagrangeTaps (const float* cells, const std::int32_t* laneOffsets, int firstIndex, int ringSize,
                              Float4 delay, Float4& whole, Float4 (&taps)[4]) noexcept
{
    const std::int32_t firstIndices[4] = { firstIndex, firstIndex, firstIndex, firstIndex };
    const std::int32_t ringSizes[4] = { ringSize, ringSize, ringSize, ringSize };
    loadLagrangeTaps (cells, laneOffsets, firstIndices, ringSizes, delay, whole, taps);
}

#endif

#if !VYR_FLOAT4_SSE2
// Zero where a lane is infinite or NaN, else the lane unchanged.
inline Float4 finiteOrZero (Float4 x) noexcept
{
    return select (isFinite (x), x, Float4::filled (0.0f));
}
#endif

// Lanes 0 and 1 of x, as where a stereo pair rides in the low lanes.
inline void storeFirstTwo (Float4 x, float& first, float& second) noexcept
{
    alignas (16) float lanes[4];
    x.store (lanes);
    first = lanes[0];
    second = lanes[1];
}

// lo where x < lo, hi where x > hi, else x (NaN gives lo).
inline Float4 clamp (Float4 x, Float4 lo, Float4 hi) noexcept
{
    return min (max (x, lo), hi);
}
