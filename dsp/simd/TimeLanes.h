#pragma once

// Consecutive samples in the lanes of a Float4 or Float8, for stages that work a stretch of time
// at once where no feedback inside the stretch is shorter than the lanes: loads and stores at any
// address, and the zero that replaces a value that is not finite. The Float8 forms are AVX2
// functions, for callers that have checked the processor (see Float8.h). Any thread.

#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"

#include <cmath>

namespace vyrTimeLanes
{
inline Float4 loadRow (const float* p, Float4) noexcept
{
#if VYR_FLOAT4_SSE2
    return { _mm_loadu_ps (p) };
#else
    return Float4::load (p);
#endif
}

inline void storeRow (float* p, Float4 x) noexcept
{
#if VYR_FLOAT4_SSE2
    _mm_storeu_ps (p, x.v);
#else
    x.store (p);
#endif
}

// x where it is finite, else +0: the lanes of vyrDsp::finiteOrZero, from the lane types.
using ::finiteOrZero;

#if VYR_HAS_FLOAT8
VYR_AVX2 inline Float8 loadRow (const float* p, Float8) noexcept
{
    return Float8::load (p);
}

VYR_AVX2 inline void storeRow (float* p, Float8 x) noexcept
{
    x.store (p);
}

#endif

#if VYR_HAS_FLOAT8
// rows[j][k] to columns[k][j]: the samples of a run, eight lanes each, to the lanes' runs of
// samples, eight at a time. Only inside an AVX2 caller.
template <std::size_t Run>
VYR_AVX2 inline void rowsToColumns (const float (&rows)[Run][8], float (&columns)[8][Run]) noexcept
{
    for (std::size_t j = 0; j < Run; j += 8)
    {
        __m256 block[8];
        for (std::size_t n = 0; n < 8; ++n)
            block[n] = _mm256_loadu_ps (rows[j + n]);
        transpose8 (block);
        for (std::size_t k = 0; k < 8; ++k)
            _mm256_storeu_ps (columns[k] + j, block[k]);
    }
}

// The other way: columns[k][j] to rows[j][k]. Only inside an AVX2 caller.
template <std::size_t Run>
VYR_AVX2 inline void columnsToRows (const float (&columns)[8][Run], float (&rows)[Run][8]) noexcept
{
    for (std::size_t j = 0; j < Run; j += 8)
    {
        __m256 block[8];
        for (std::size_t k = 0; k < 8; ++k)
            block[k] = _mm256_loadu_ps (columns[k] + j);
        transpose8 (block);
        for (std::size_t n = 0; n < 8; ++n)
            _mm256_storeu_ps (rows[j + n], block[n]);
    }
}
#endif

// roundHalfAway of each lane (Float4, or Float8 only inside an AVX2 caller): the same steps, so
// every lane is std::round of that lane; NaN and infinities pass as they are.
template <class V> VYR_ALWAYS_INLINE inline V roundHalfAway (V v) noexcept
{
    const V one = V::filled (1.0f);
    const auto fractional = abs (v) < V::filled (8388608.0f); // from 2^23 on every float is whole
    const V inRange = select (fractional, v, V::filled (0.0f));
    const V whole = copySign (truncated (inRange), inRange);
    const V rounded = select (abs (inRange - whole) >= V::filled (0.5f), whole + copySign (one, inRange), whole);
    return select (fractional, rounded, v);
}

// catmullRom (e, f, g, h, t) of each lane: the same operations in the same order. For Float8
// only inside an AVX2 caller.
template <class V> VYR_ALWAYS_INLINE inline V catmullRomOf (V e, V f, V g, V h, V t) noexcept
{
    const V half = V::filled (0.5f);
    return f + t * (half * (g - e) + t * ((e - V::filled (2.5f) * f + V::filled (2.0f) * g - half * h) +
                                          t * (V::filled (1.5f) * (f - g) + half * (h - e))));
}

// catmullRom (p[3], p[2], p[1], p[0], t) of V::size reads in a row, lane by lane; for Float8
// only inside an AVX2 caller.
template <class V> VYR_ALWAYS_INLINE inline V catmullRomLanes (const float* p, V t) noexcept
{
    return catmullRomOf (loadRow (p + 3, t), loadRow (p + 2, t), loadRow (p + 1, t), loadRow (p, t), t);
}

// Whether every value of x[0..n) is at most 1e30 in size (NaN is not): small enough that the
// runs that ask may leave out finiteness checks their arithmetic could never fail.
inline bool within1e30 (const float* x, int n) noexcept
{
    constexpr float limit = 1.0e30f;
    int i = 0;
#if VYR_FLOAT4_SSE2
    // Lanes over the limit, NaN included (the comparison is false for NaN).
    const __m128 signBit = _mm_set1_ps (-0.0f), largest = _mm_set1_ps (limit);
    __m128 outside = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
        outside = _mm_or_ps (outside, _mm_cmpnle_ps (_mm_andnot_ps (signBit, _mm_loadu_ps (x + i)), largest));
    if (_mm_movemask_ps (outside) != 0)
        return false;
#endif
    for (; i < n; ++i)
        if (!(std::fabs (x[i]) <= limit))
            return false;
    return true;
}

// Whether a one-pole low-pass, state = (1 - pole) x + pole state, run over x[0..n) from `state`
// can skip the check that keeps its state finite: the pole lies in [0, 1] and every input and
// the state are at most 1e30 in size (NaN is not). Each new state is then a weighted mean of
// values of that size, so the check would pass at every sample.
inline bool onePoleStaysFinite (const float* x, int n, float state, float pole) noexcept
{
    return pole >= 0.0f && pole <= 1.0f && std::fabs (state) <= 1.0e30f && within1e30 (x, n);
}
} // namespace vyrTimeLanes
