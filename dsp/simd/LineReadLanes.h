#pragma once

// Four-lane pieces of delay-line reads: samples reversed into the order a line reads them, Int4
// cell indices brought into a ring, and the four neighbouring samples of four reads at once. Each
// moves or copies lanes and rounds nothing. Any thread.

#include "dsp/simd/Float4.h"

#include <cstdint>

#if VYR_FLOAT4_SSE2

// x3, x2, x1, x0.
inline Float4 reversed (Float4 x) noexcept
{
    return { _mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (0, 1, 2, 3)) };
}

// Four rows to four columns: afterwards a holds the first lane of each of a, b, c and d (in that
// order), b the second, c the third and d the fourth.
inline void transpose4 (Float4& a, Float4& b, Float4& c, Float4& d) noexcept
{
    _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v);
}

// A mask with every lane set.
inline Mask4 allLanesSet() noexcept
{
    return { _mm_castsi128_ps (_mm_set1_epi32 (-1)) };
}

// Four 32-bit whole numbers.
struct Int4
{
    __m128i v;

    static Int4 filled (std::int32_t x) noexcept { return { _mm_set1_epi32 (x) }; }
    static Int4 of (std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) noexcept
    {
        return { _mm_setr_epi32 (a, b, c, d) };
    }
};

inline Int4 operator+ (Int4 a, Int4 b) noexcept
{
    return { _mm_add_epi32 (a.v, b.v) };
}
inline Int4 operator- (Int4 a, Int4 b) noexcept
{
    return { _mm_sub_epi32 (a.v, b.v) };
}

// Each lane of x without its fraction (toward zero), as a whole number; and back to a float.
inline Int4 truncatedToInt (Float4 x) noexcept
{
    return { _mm_cvttps_epi32 (x.v) };
}
inline Float4 toFloat (Int4 x) noexcept
{
    return { _mm_cvtepi32_ps (x.v) };
}

// Cell indices that may have run up to one ring of `size` cells below 0 or past its end, back in
// the ring.
inline Int4 wrapIntoRing (Int4 index, Int4 size) noexcept
{
    __m128i i = _mm_add_epi32 (index.v, _mm_and_si128 (_mm_cmplt_epi32 (index.v, _mm_setzero_si128()), size.v));
    i = _mm_sub_epi32 (i, _mm_andnot_si128 (_mm_cmplt_epi32 (i, size.v), size.v));
    return { i };
}

// The four samples from cells[index[lane]] on, for each lane: taps[k] holds the k-th sample of
// every lane.
inline void loadTapsAt (const float* cells, Int4 index, Float4 (&taps)[4]) noexcept
{
    loadTapsAt (cells, index.v, taps);
}

#endif
