#pragma once

// Eight floats worked on together with AVX2, for processors that have it; the same operations
// as Float4 with the same per-lane rounding, so code written for either gives the same numbers.
// Only for code that has checked the processor at run time: every function here is compiled for
// AVX2, and a caller that generic code inlines into must itself be an AVX2 function that
// flattens its calls (VYR_AVX2_FLATTEN). Available with GCC and Clang on x86-64.

#include "dsp/simd/Float4.h"

// A build can leave the eight-lane forms out (-DVYR_HAS_FLOAT8=0): it then runs the four-lane
// forms on every processor, as on one without AVX2.
#ifndef VYR_HAS_FLOAT8
#if VYR_FLOAT4_SSE2 && (defined(__GNUC__) || defined(__clang__))
#define VYR_HAS_FLOAT8 1
#else
#define VYR_HAS_FLOAT8 0
#endif
#endif

#if VYR_HAS_FLOAT8
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#define VYR_AVX2 __attribute__ ((target ("avx2")))
#define VYR_AVX2_FLATTEN __attribute__ ((target ("avx2"), flatten))

// Whether the processor, and the system's saving of its registers, allow AVX2. A few CPUID
// reads, no allocation or file access. Any thread.
inline bool processorHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}

struct Float8
{
    static constexpr int size = 8;
    __m256 v;

    VYR_AVX2 static Float8 load (const float* p) noexcept { return { _mm256_loadu_ps (p) }; }
    VYR_AVX2 static Float8 filled (float x) noexcept { return { _mm256_set1_ps (x) }; }
    VYR_AVX2 void store (float* p) const noexcept { _mm256_storeu_ps (p, v); }
};

struct Mask8
{
    __m256 v;
};

VYR_AVX2 inline Float8 operator+ (Float8 a, Float8 b) noexcept
{
    return { _mm256_add_ps (a.v, b.v) };
}
VYR_AVX2 inline Float8 operator- (Float8 a, Float8 b) noexcept
{
    return { _mm256_sub_ps (a.v, b.v) };
}
VYR_AVX2 inline Float8 operator* (Float8 a, Float8 b) noexcept
{
    return { _mm256_mul_ps (a.v, b.v) };
}
VYR_AVX2 inline Float8 operator/ (Float8 a, Float8 b) noexcept
{
    return { _mm256_div_ps (a.v, b.v) };
}
VYR_AVX2 inline Float8 operator- (Float8 a) noexcept
{
    return { _mm256_xor_ps (a.v, _mm256_set1_ps (-0.0f)) };
}
VYR_AVX2 inline Mask8 operator<(Float8 a, Float8 b) noexcept
{
    return { _mm256_cmp_ps (a.v, b.v, _CMP_LT_OS) };
}
VYR_AVX2 inline Mask8 operator> (Float8 a, Float8 b) noexcept
{
    return { _mm256_cmp_ps (a.v, b.v, _CMP_GT_OS) };
}
VYR_AVX2 inline Mask8 operator<= (Float8 a, Float8 b) noexcept
{
    return { _mm256_cmp_ps (a.v, b.v, _CMP_LE_OS) };
}
VYR_AVX2 inline Mask8 operator>= (Float8 a, Float8 b) noexcept
{
    return { _mm256_cmp_ps (a.v, b.v, _CMP_GE_OS) };
}

VYR_AVX2 inline Float8 select (Mask8 m, Float8 a, Float8 b) noexcept
{
    return { _mm256_blendv_ps (b.v, a.v, m.v) };
}
VYR_AVX2 inline Float8 min (Float8 a, Float8 b) noexcept
{
    return { _mm256_min_ps (a.v, b.v) };
}
VYR_AVX2 inline Float8 max (Float8 a, Float8 b) noexcept
{
    return { _mm256_max_ps (a.v, b.v) };
}
VYR_AVX2 inline Float8 abs (Float8 a) noexcept
{
    return { _mm256_andnot_ps (_mm256_set1_ps (-0.0f), a.v) };
}
VYR_AVX2 inline Float8 sqrt (Float8 a) noexcept
{
    return { _mm256_sqrt_ps (a.v) };
}
VYR_AVX2 inline Mask8 isFinite (Float8 a) noexcept
{
    return { _mm256_cmp_ps (abs (a).v, _mm256_set1_ps (FLT_MAX), _CMP_LE_OQ) };
}
// Zero where a lane is infinite or NaN, else the lane unchanged: the comparison's mask ANDed in,
// all ones or all zeros per lane, so the same as a select of +0, one instruction shorter.
VYR_AVX2 inline Float8 finiteOrZero (Float8 x) noexcept
{
    return { _mm256_and_ps (isFinite (x).v, x.v) };
}
VYR_AVX2 inline bool anyLane (Mask8 m) noexcept
{
    return _mm256_movemask_ps (m.v) != 0;
}
VYR_AVX2 inline Mask8 operator| (Mask8 a, Mask8 b) noexcept
{
    return { _mm256_or_ps (a.v, b.v) };
}
VYR_AVX2 inline Mask8 operator& (Mask8 a, Mask8 b) noexcept
{
    return { _mm256_and_ps (a.v, b.v) };
}
// Whether the mask is set in all eight lanes.
VYR_AVX2 inline bool allLanes (Mask8 m) noexcept
{
    return _mm256_movemask_ps (m.v) == 255;
}
VYR_AVX2 inline Float8 copySign (Float8 magnitude, Float8 sign) noexcept
{
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    return { _mm256_or_ps (_mm256_andnot_ps (signBit, magnitude.v), _mm256_and_ps (signBit, sign.v)) };
}
VYR_AVX2 inline Float8 truncated (Float8 x) noexcept
{
    return { _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (x.v)) };
}
// Lanes whose size exceeds `limit`, and lanes that hold NaN (an unordered comparison).
VYR_AVX2 inline Mask8 exceedsOrNaN (Float8 x, Float8 limit) noexcept
{
    return { _mm256_cmp_ps (abs (x).v, limit.v, _CMP_NLE_UQ) };
}
// Lanes outside [0, 1], and lanes that hold NaN.
VYR_AVX2 inline Mask8 outsideUnitOrNaN (Float8 x) noexcept
{
    return { _mm256_or_ps (_mm256_cmp_ps (x.v, _mm256_setzero_ps(), _CMP_NGE_UQ),
                           _mm256_cmp_ps (x.v, _mm256_set1_ps (1.0f), _CMP_NLE_UQ)) };
}
VYR_AVX2 inline Float8 clamp (Float8 x, Float8 lo, Float8 hi) noexcept
{
    return min (max (x, lo), hi);
}

VYR_AVX2 inline Float8 multiplyInDouble (Float8 x, double k) noexcept
{
    const __m256d factor = _mm256_set1_pd (k);
    const __m128 low = _mm256_cvtpd_ps (_mm256_mul_pd (_mm256_cvtps_pd (_mm256_castps256_ps128 (x.v)), factor));
    const __m128 high = _mm256_cvtpd_ps (_mm256_mul_pd (_mm256_cvtps_pd (_mm256_extractf128_ps (x.v, 1)), factor));
    return { _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1) };
}

// Lanes 0..3 from low, 4..7 from high.
VYR_AVX2 inline Float8 joinHalves (__m128 low, __m128 high) noexcept
{
    return { _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1) };
}

// Lane i of x to base[laneOffsets[i]], for each of the eight lanes, each lane's bits stored
// straight from the register.
VYR_AVX2 inline void storeLanes (float* base, const std::int32_t* laneOffsets, Float8 x) noexcept
{
    const __m128 low = _mm256_castps256_ps128 (x.v), high = _mm256_extractf128_ps (x.v, 1);
    const int bits[6] = { _mm_extract_ps (low, 1),  _mm_extract_ps (low, 2),  _mm_extract_ps (low, 3),
                          _mm_extract_ps (high, 1), _mm_extract_ps (high, 2), _mm_extract_ps (high, 3) };
    _mm_store_ss (base + laneOffsets[0], low);
    std::memcpy (base + laneOffsets[1], &bits[0], sizeof (float));
    std::memcpy (base + laneOffsets[2], &bits[1], sizeof (float));
    std::memcpy (base + laneOffsets[3], &bits[2], sizeof (float));
    _mm_store_ss (base + laneOffsets[4], high);
    std::memcpy (base + laneOffsets[5], &bits[3], sizeof (float));
    std::memcpy (base + laneOffsets[6], &bits[4], sizeof (float));
    std::memcpy (base + laneOffsets[7], &bits[5], sizeof (float));
}

// Rows r[0..7] become columns: afterwards r[i] holds lane i of each row, in row order.
VYR_AVX2 inline void transpose8 (__m256 (&r)[8]) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (r[0], r[1]), t1 = _mm256_unpackhi_ps (r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps (r[2], r[3]), t3 = _mm256_unpackhi_ps (r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps (r[4], r[5]), t5 = _mm256_unpackhi_ps (r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps (r[6], r[7]), t7 = _mm256_unpackhi_ps (r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps (t4, t6, _MM_SHUFFLE (1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps (t4, t6, _MM_SHUFFLE (3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps (t5, t7, _MM_SHUFFLE (1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps (t5, t7, _MM_SHUFFLE (3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps (u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps (u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps (u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps (u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps (u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps (u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps (u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps (u3, u7, 0x31);
}

// The same for eight Float8 rows.
VYR_AVX2 inline void transpose8 (Float8* rows) noexcept
{
    __m256 r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = rows[i].v;
    transpose8 (r);
    for (int i = 0; i < 8; ++i)
        rows[i].v = r[i];
}

// Four floats from low in lanes 0..3 and four from high in lanes 4..7.
VYR_AVX2 inline __m256 loadHalves (const float* low, const float* high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (low)), _mm_loadu_ps (high), 1);
}

// Four samples from each of eight places, start (0) to start (7): afterwards lane i of samples[j]
// holds start (i)[j]. Places i and i + 4 share a row, one in each half, so one four-by-four
// transpose of the halves serves all eight.
template <typename Start> VYR_AVX2 inline void loadFourSamplesOfEight (Start&& start, Float8 (&samples)[4]) noexcept
{
    const __m256 r0 = loadHalves (start (0), start (4)), r1 = loadHalves (start (1), start (5));
    const __m256 r2 = loadHalves (start (2), start (6)), r3 = loadHalves (start (3), start (7));
    const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpackhi_ps (r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps (r2, r3), t3 = _mm256_unpackhi_ps (r2, r3);
    samples[0] = { _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0)) };
    samples[1] = { _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2)) };
    samples[2] = { _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0)) };
    samples[3] = { _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2)) };
}

// The four samples from cells + at[i] in lane i of taps[0..3], for each of the eight lanes.
VYR_AVX2 inline void gatherLagrangeTaps (const float* cells, __m256i at8, Float8 (&taps)[4]) noexcept
{
    alignas (32) std::int32_t at[8];
    _mm256_store_si256 (reinterpret_cast<__m256i*> (at), at8);
    // One store and eight loads cost fewer instructions than taking the lanes out one by one,
    // which the compiler would otherwise do; the empty statement keeps the indices in memory.
    VYR_KEEP_IN_MEMORY (at);
    loadFourSamplesOfEight ([&] (int lane) VYR_ALWAYS_INLINE_LAMBDA { return cells + at[lane]; }, taps);
}

// Indices into rings of ringSize cells, one ring per lane: index minus ringSize where it reaches
// the size.
VYR_AVX2 inline __m256i wrapRingIndices (__m256i index, __m256i ringSize) noexcept
{
    return _mm256_sub_epi32 (index, _mm256_andnot_si256 (_mm256_cmpgt_epi32 (ringSize, index), ringSize));
}

// The same with one ring size for all lanes.
VYR_AVX2 inline __m256i wrapRingIndices (__m256i index, int ringSize) noexcept
{
    return wrapRingIndices (index, _mm256_set1_epi32 (ringSize));
}

// As the Float4 version, for eight lanes, each with its first index and ring size.
VYR_AVX2 inline void loadLagrangeTaps (const float* cells, const std::int32_t* laneOffsets, __m256i firstIndex,
                                       __m256i ringSize, Float8 delay, Float8& whole, Float8 (&taps)[4]) noexcept
{
    const __m256i wholeInt = _mm256_cvttps_epi32 (delay.v);
    whole = { _mm256_cvtepi32_ps (wholeInt) };
    __m256i index = wrapRingIndices (_mm256_add_epi32 (wholeInt, firstIndex), ringSize);
    index = _mm256_add_epi32 (index, _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (laneOffsets)));
    gatherLagrangeTaps (cells, index, taps);
}

// The same with one first index and one ring size for all lanes.
VYR_AVX2 inline void loadLagrangeTaps (const float* cells, const std::int32_t* laneOffsets, int firstIndex,
                                       int ringSize, Float8 delay, Float8& whole, Float8 (&taps)[4]) noexcept
{
    loadLagrangeTaps (cells, laneOffsets, _mm256_set1_epi32 (firstIndex), _mm256_set1_epi32 (ringSize), delay, whole,
                      taps);
}

#endif
