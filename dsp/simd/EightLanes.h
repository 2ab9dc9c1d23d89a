#pragma once

// Rearrangements of Float8 lanes for the eight-lane forms: halves, interleaves, the lanes in
// reverse order and loads of the first lanes of a run; and Int8, eight whole-number lanes for the
// ring positions, sizes and cell indices of eight delay lines read at once. Each rearrangement
// moves or copies lanes and rounds nothing. AVX2 functions, for callers that have checked the
// processor (see Float8.h).

#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"

#include <cstdint>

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

// low in lanes 0..3, high in lanes 4..7.
VYR_AVX2 inline Float8 halvesOf (float low, float high) noexcept
{
    return { _mm256_setr_ps (low, low, low, low, high, high, high, high) };
}

// Eight 32-bit whole numbers. Comparisons give a lane with every bit set where they hold, and 0
// elsewhere.
struct Int8
{
    __m256i v;

    // From any address, and from 32-byte aligned memory.
    VYR_AVX2 static Int8 load (const std::int32_t* p) noexcept
    {
        return { _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (p)) };
    }
    VYR_AVX2 static Int8 loadAligned (const std::int32_t* p) noexcept
    {
        return { _mm256_load_si256 (reinterpret_cast<const __m256i*> (p)) };
    }
    VYR_AVX2 static Int8 filled (std::int32_t x) noexcept { return { _mm256_set1_epi32 (x) }; }
    VYR_AVX2 static Int8 of (std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::int32_t e,
                             std::int32_t f, std::int32_t g, std::int32_t h) noexcept
    {
        return { _mm256_setr_epi32 (a, b, c, d, e, f, g, h) };
    }
    // low in lanes 0..3, high in lanes 4..7.
    VYR_AVX2 static Int8 halves (std::int32_t low, std::int32_t high) noexcept
    {
        return { _mm256_setr_epi32 (low, low, low, low, high, high, high, high) };
    }
    // 0, 1, ..., 7.
    VYR_AVX2 static Int8 laneNumbers() noexcept { return { _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7) }; }
    // To 32-byte aligned memory.
    VYR_AVX2 void storeAligned (std::int32_t* p) const noexcept
    {
        _mm256_store_si256 (reinterpret_cast<__m256i*> (p), v);
    }
};

VYR_AVX2 inline Int8 operator+ (Int8 a, Int8 b) noexcept
{
    return { _mm256_add_epi32 (a.v, b.v) };
}
VYR_AVX2 inline Int8 operator- (Int8 a, Int8 b) noexcept
{
    return { _mm256_sub_epi32 (a.v, b.v) };
}
VYR_AVX2 inline Int8 operator> (Int8 a, Int8 b) noexcept
{
    return { _mm256_cmpgt_epi32 (a.v, b.v) };
}
VYR_AVX2 inline Int8 operator== (Int8 a, Int8 b) noexcept
{
    return { _mm256_cmpeq_epi32 (a.v, b.v) };
}
VYR_AVX2 inline Int8 operator& (Int8 a, Int8 b) noexcept
{
    return { _mm256_and_si256 (a.v, b.v) };
}
VYR_AVX2 inline Int8 operator| (Int8 a, Int8 b) noexcept
{
    return { _mm256_or_si256 (a.v, b.v) };
}

// a where the mask (from a comparison) is set, else b.
VYR_AVX2 inline Int8 select (Int8 mask, Int8 a, Int8 b) noexcept
{
    return { _mm256_blendv_epi8 (b.v, a.v, mask.v) };
}

// Bit i set where lane i of the mask (from a comparison) is set.
VYR_AVX2 inline unsigned laneBits (Int8 mask) noexcept
{
    return static_cast<unsigned> (_mm256_movemask_ps (_mm256_castsi256_ps (mask.v)));
}

// Whether any bit of any lane is set (for a mask from a comparison: whether any lane is set).
VYR_AVX2 inline bool anyBitSet (Int8 x) noexcept
{
    return !_mm256_testz_si256 (x.v, x.v);
}

// x with +0 in the lanes where the mask (from a comparison) is set.
VYR_AVX2 inline Float8 zeroWhere (Int8 mask, Float8 x) noexcept
{
    return { _mm256_andnot_ps (_mm256_castsi256_ps (mask.v), x.v) };
}

// Whether every lane of a equals that of b.
VYR_AVX2 inline bool allEqual (Int8 a, Int8 b) noexcept
{
    return _mm256_movemask_epi8 (_mm256_cmpeq_epi32 (a.v, b.v)) == -1;
}

VYR_AVX2 inline std::int32_t firstLane (Int8 x) noexcept
{
    return _mm256_cvtsi256_si32 (x.v);
}

// Lane i: table[lanes[i]], from a 32-byte aligned table of eight (each lane 0..7).
VYR_AVX2 inline Int8 lookUp (const std::int32_t* table, Int8 lanes) noexcept
{
    return { _mm256_permutevar8x32_epi32 (_mm256_load_si256 (reinterpret_cast<const __m256i*> (table)), lanes.v) };
}
VYR_AVX2 inline Float8 lookUp (const float* table, Int8 lanes) noexcept
{
    return { _mm256_permutevar8x32_ps (_mm256_load_ps (table), lanes.v) };
}

// Each lane of x without its fraction (toward zero), as a whole number; and back to a float.
VYR_AVX2 inline Int8 truncatedToInt (Float8 x) noexcept
{
    return { _mm256_cvttps_epi32 (x.v) };
}
VYR_AVX2 inline Float8 toFloat (Int8 x) noexcept
{
    return { _mm256_cvtepi32_ps (x.v) };
}

// Lane i of x to p[i] where lane i of the mask (from a comparison) is set; the other places are
// neither read nor written.
VYR_AVX2 inline void storeWhere (float* p, Int8 mask, Float8 x) noexcept
{
    _mm256_maskstore_ps (p, mask.v, x.v);
}

// wrapRingIndices, gatherLagrangeTaps and loadLagrangeTaps of Float8.h for Int8 lanes.
VYR_AVX2 inline Int8 wrapRingIndices (Int8 index, Int8 ringSize) noexcept
{
    return { wrapRingIndices (index.v, ringSize.v) };
}
VYR_AVX2 inline Int8 wrapRingIndices (Int8 index, int ringSize) noexcept
{
    return { wrapRingIndices (index.v, ringSize) };
}
VYR_AVX2 inline void gatherLagrangeTaps (const float* cells, Int8 at, Float8 (&taps)[4]) noexcept
{
    gatherLagrangeTaps (cells, at.v, taps);
}
VYR_AVX2 inline void loadLagrangeTaps (const float* cells, const std::int32_t* laneOffsets, Int8 firstIndex,
                                       Int8 ringSize, Float8 delay, Float8& whole, Float8 (&taps)[4]) noexcept
{
    loadLagrangeTaps (cells, laneOffsets, firstIndex.v, ringSize.v, delay, whole, taps);
}

#endif
