#pragma once

// Rearrangements of Float8 lanes for the eight-lane forms: halves, interleaves, the lanes in
// reverse order and loads of the first lanes of a run. Each moves or copies lanes and rounds
// nothing. AVX2 functions, for callers that have checked the processor (see Float8.h).

#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"

#if VYR_HAS_FLOAT8

// Lanes 0..3 from low, 4..7 from high.
VYR_AVX2 inline Float8 joinHalves (Float4 low, Float4 high) noexcept
{
    return joinHalves (low.v, high.v);
}

// Lanes 0..3, and lanes 4..7.
VYR_AVX2 inline Float4 firstHalf (Float8 x) noexcept
{
    return { _mm256_castps256_ps128 (x.v) };
}
VYR_AVX2 inline Float4 secondHalf (Float8 x) noexcept
{
    return { _mm256_extractf128_ps (x.v, 1) };
}

// a0, b0, a1, b1, a4, b4, a5, b5 and a2, b2, a3, b3, a6, b6, a7, b7: each half interleaved as
// interleaveLow and interleaveHigh interleave four lanes.
VYR_AVX2 inline Float8 interleaveLowInHalves (Float8 a, Float8 b) noexcept
{
    return { _mm256_unpacklo_ps (a.v, b.v) };
}
VYR_AVX2 inline Float8 interleaveHighInHalves (Float8 a, Float8 b) noexcept
{
    return { _mm256_unpackhi_ps (a.v, b.v) };
}

// x7, x6, ..., x0.
VYR_AVX2 inline Float8 reversed (Float8 x) noexcept
{
    return { _mm256_permutevar8x32_ps (x.v, _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0)) };
}

// a0, b0, a1, b1, ..., a7, b7 to p[0..15], at any address.
VYR_AVX2 inline void storeInterleaved (float* p, Float8 a, Float8 b) noexcept
{
    const __m256 low = _mm256_unpacklo_ps (a.v, b.v), high = _mm256_unpackhi_ps (a.v, b.v);
    _mm256_storeu_ps (p, _mm256_permute2f128_ps (low, high, 0x20));
    _mm256_storeu_ps (p + 8, _mm256_permute2f128_ps (low, high, 0x31));
}

// p[0..count) in lanes 0..count - 1 (all eight for a count of 8 or more), 0 in the others, whose
// memory is not read.
VYR_AVX2 inline Float8 loadFirstLanes (const float* p, int count) noexcept
{
    const __m256i inRun = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (count), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
    return { _mm256_maskload_ps (p, inRun) };
}

#endif
