#pragma once

// Rearrangements of Float4 lanes for stages that carry a stereo pair in lanes 0 and 1, or
// interleaved (left, right) frames: pair loads and stores, halves, interleaves, broadcasts, and
// the masks they test. Each moves or copies lanes and rounds nothing. Any thread.

#include "dsp/simd/Float4.h"

#if VYR_FLOAT4_SSE2

// first in lane 0, second in lane 1, lanes 2 and 3 zero.
inline Float4 pairOf (float first, float second) noexcept
{
    return { _mm_unpacklo_ps (_mm_set_ss (first), _mm_set_ss (second)) };
}
// Lanes 0 and 1 of x, lanes 2 and 3 zero.
inline Float4 keepFirstTwo (Float4 x) noexcept
{
    return { _mm_and_ps (x.v, _mm_castsi128_ps (_mm_setr_epi32 (-1, -1, 0, 0))) };
}
// Lane 1 of x.
inline float secondLane (Float4 x) noexcept
{
    return _mm_cvtss_f32 (_mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (1, 1, 1, 1)));
}
// *first in lane 0, *second in lane 1, lanes 2 and 3 zero.
inline Float4 loadPair (const float* first, const float* second) noexcept
{
    return { _mm_unpacklo_ps (_mm_load_ss (first), _mm_load_ss (second)) };
}
// Lane 0, and lane 0 to *p.
inline float firstLane (Float4 x) noexcept
{
    return _mm_cvtss_f32 (x.v);
}
inline void storeFirst (Float4 x, float* p) noexcept
{
    _mm_store_ss (p, x.v);
}
// Lane 0 to *first and lane 1 to *second.
inline void storePair (Float4 x, float* first, float* second) noexcept
{
    _mm_store_ss (first, x.v);
    _mm_store_ss (second, _mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (3, 2, 1, 1)));
}
// p[0], p[1], 0, 0 (p 8-byte aligned).
inline Float4 loadTwo (const float* p) noexcept
{
    return { _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))) };
}
// Lanes 0 and 1 to p[0] and p[1].
inline void storeTwo (Float4 x, float* p) noexcept
{
    _mm_storel_pi (reinterpret_cast<__m64*> (p), x.v);
}
// Lanes 2 and 3 to p[0] and p[1].
inline void storeUpperTwo (Float4 x, float* p) noexcept
{
    _mm_storeh_pi (reinterpret_cast<__m64*> (p), x.v);
}
// *p in every lane.
inline Float4 loadFilled (const float* p) noexcept
{
    return { _mm_load1_ps (p) };
}
// Lane `lane` of x in every lane.
template <int lane> inline Float4 broadcastLane (Float4 x) noexcept
{
    return { _mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (lane, lane, lane, lane)) };
}

// x1, x0, x3, x2: each side of a pair next to the other's sample.
inline Float4 swapPairs (Float4 x) noexcept
{
    return { _mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (2, 3, 0, 1)) };
}
// a0, b0, a1, b1 and a2, b2, a3, b3.
inline Float4 interleaveLow (Float4 a, Float4 b) noexcept
{
    return { _mm_unpacklo_ps (a.v, b.v) };
}
inline Float4 interleaveHigh (Float4 a, Float4 b) noexcept
{
    return { _mm_unpackhi_ps (a.v, b.v) };
}
// a0, a2, b0, b2 and a1, a3, b1, b3: interleaved pairs split back into their two sides.
inline Float4 evenLanes (Float4 a, Float4 b) noexcept
{
    return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (2, 0, 2, 0)) };
}
inline Float4 oddLanes (Float4 a, Float4 b) noexcept
{
    return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (3, 1, 3, 1)) };
}
// x2, x3, x2, x3.
inline Float4 upperHalf (Float4 x) noexcept
{
    return { _mm_movehl_ps (x.v, x.v) };
}
// x1, x2, x3, x0: each lane moved down one, lane 0 round to the top.
inline Float4 rotatedDown (Float4 x) noexcept
{
    return { _mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (0, 3, 2, 1)) };
}
// x2, x3, 0, 0.
inline Float4 upperHalfOverZero (Float4 x) noexcept
{
    return { _mm_movehl_ps (_mm_setzero_ps(), x.v) };
}
// x0, x1, v, v.
inline Float4 withUpperLanes (Float4 x, float v) noexcept
{
    return { _mm_movelh_ps (x.v, _mm_set1_ps (v)) };
}
// a0, a1, b0, b1.
inline Float4 lowerHalves (Float4 a, Float4 b) noexcept
{
    return { _mm_movelh_ps (a.v, b.v) };
}
// a2, a3, b2, b3.
inline Float4 upperHalves (Float4 a, Float4 b) noexcept
{
    return { _mm_movehl_ps (b.v, a.v) };
}
// a0, a1, b2, b3.
inline Float4 lowerThenUpper (Float4 a, Float4 b) noexcept
{
    return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (3, 2, 1, 0)) };
}
// a2, a3, b0, b1.
inline Float4 upperThenLower (Float4 a, Float4 b) noexcept
{
    return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (1, 0, 3, 2)) };
}
// Whether the mask is set in lane 0 or lane 1.
inline bool anyOfFirstTwo (Mask4 m) noexcept
{
    return (_mm_movemask_ps (m.v) & 3) != 0;
}
// Set in lanes 2 and 3.
inline Mask4 upperTwoLanes() noexcept
{
    return { _mm_castsi128_ps (_mm_setr_epi32 (0, 0, -1, -1)) };
}

// a > b ? ifGreater : otherwise, picked by a compare mask in vector registers (no branch, and no
// trip through the integer registers).
inline float pickIfGreater (float a, float b, float ifGreater, float otherwise) noexcept
{
    const __m128 greater = _mm_cmpgt_ss (_mm_set_ss (a), _mm_set_ss (b));
    return _mm_cvtss_f32 (
        _mm_or_ps (_mm_and_ps (greater, _mm_set_ss (ifGreater)), _mm_andnot_ps (greater, _mm_set_ss (otherwise))));
}

#else

inline Float4 pairOf (float first, float second) noexcept
{
    return Float4::of (first, second, 0.0f, 0.0f);
}
inline Float4 keepFirstTwo (Float4 x) noexcept
{
    return Float4::of (x.v[0], x.v[1], 0.0f, 0.0f);
}
inline float secondLane (Float4 x) noexcept
{
    return x.v[1];
}
inline Float4 loadPair (const float* first, const float* second) noexcept
{
    return Float4::of (*first, *second, 0.0f, 0.0f);
}
inline float firstLane (Float4 x) noexcept
{
    return x.v[0];
}
inline void storeFirst (Float4 x, float* p) noexcept
{
    *p = x.v[0];
}
inline void storePair (Float4 x, float* first, float* second) noexcept
{
    *first = x.v[0];
    *second = x.v[1];
}
inline Float4 loadTwo (const float* p) noexcept
{
    return Float4::of (p[0], p[1], 0.0f, 0.0f);
}
inline void storeTwo (Float4 x, float* p) noexcept
{
    p[0] = x.v[0];
    p[1] = x.v[1];
}
inline void storeUpperTwo (Float4 x, float* p) noexcept
{
    p[0] = x.v[2];
    p[1] = x.v[3];
}
inline Float4 loadFilled (const float* p) noexcept
{
    return Float4::filled (*p);
}
template <int lane> inline Float4 broadcastLane (Float4 x) noexcept
{
    return Float4::filled (x.v[lane]);
}
inline Float4 swapPairs (Float4 x) noexcept
{
    return Float4::of (x.v[1], x.v[0], x.v[3], x.v[2]);
}
inline Float4 interleaveLow (Float4 a, Float4 b) noexcept
{
    return Float4::of (a.v[0], b.v[0], a.v[1], b.v[1]);
}
inline Float4 interleaveHigh (Float4 a, Float4 b) noexcept
{
    return Float4::of (a.v[2], b.v[2], a.v[3], b.v[3]);
}
inline Float4 evenLanes (Float4 a, Float4 b) noexcept
{
    return Float4::of (a.v[0], a.v[2], b.v[0], b.v[2]);
}
inline Float4 oddLanes (Float4 a, Float4 b) noexcept
{
    return Float4::of (a.v[1], a.v[3], b.v[1], b.v[3]);
}
inline Float4 upperHalf (Float4 x) noexcept
{
    return Float4::of (x.v[2], x.v[3], x.v[2], x.v[3]);
}
inline Float4 rotatedDown (Float4 x) noexcept
{
    return Float4::of (x.v[1], x.v[2], x.v[3], x.v[0]);
}
inline Float4 upperHalfOverZero (Float4 x) noexcept
{
    return Float4::of (x.v[2], x.v[3], 0.0f, 0.0f);
}
inline Float4 withUpperLanes (Float4 x, float v) noexcept
{
    return Float4::of (x.v[0], x.v[1], v, v);
}
inline Float4 lowerHalves (Float4 a, Float4 b) noexcept
{
    return Float4::of (a.v[0], a.v[1], b.v[0], b.v[1]);
}
inline Float4 upperHalves (Float4 a, Float4 b) noexcept
{
    return Float4::of (a.v[2], a.v[3], b.v[2], b.v[3]);
}
inline Float4 lowerThenUpper (Float4 a, Float4 b) noexcept
{
    return Float4::of (a.v[0], a.v[1], b.v[2], b.v[3]);
}
inline Float4 upperThenLower (Float4 a, Float4 b) noexcept
{
    return Float4::of (a.v[2], a.v[3], b.v[0], b.v[1]);
}
inline bool anyOfFirstTwo (Mask4 m) noexcept
{
    return m.v[0] || m.v[1];
}
inline Mask4 upperTwoLanes() noexcept
{
    return { { false, false, true, true } };
}
inline float pickIfGreater (float a, float b, float ifGreater, float otherwise) noexcept
{
    return a > b ? ifGreater : otherwise;
}

#endif
