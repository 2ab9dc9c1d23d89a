#pragma once

// Hadamard butterflies across the lanes of one vector, for feedback networks that keep their lines
// in lanes: the sums and differences of an unscaled Hadamard transform, each difference taken as
// the sum with the negated value (the same number), so every lane rounds as the butterflies of
// hadamard8Butterflies on separate values do. The Float8 form only inside an AVX2 caller. Any thread.

#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"

namespace vyrHadamardLanes
{
// The butterflies of spans 1 and 2 within four lanes: with a = (v0 + v1, v0 - v1, v2 + v3,
// v2 - v3), the lanes a0 + a2, a1 + a3, a0 - a2, a1 - a3.
inline Float4 withinFour (Float4 v) noexcept
{
#if VYR_FLOAT4_SSE2
    const __m128 oddNegated = _mm_setr_ps (0.0f, -0.0f, 0.0f, -0.0f);
    const __m128 upperNegated = _mm_setr_ps (0.0f, 0.0f, -0.0f, -0.0f);
    const __m128 x = v.v;
    const __m128 a = _mm_add_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (2, 2, 0, 0)),
                                 _mm_xor_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (3, 3, 1, 1)), oddNegated));
    return { _mm_add_ps (_mm_shuffle_ps (a, a, _MM_SHUFFLE (1, 0, 1, 0)),
                         _mm_xor_ps (_mm_shuffle_ps (a, a, _MM_SHUFFLE (3, 2, 3, 2)), upperNegated)) };
#else
    const float a[4] = { v.v[0] + v.v[1], v.v[0] - v.v[1], v.v[2] + v.v[3], v.v[2] - v.v[3] };
    return Float4::of (a[0] + a[2], a[1] + a[3], a[0] - a[2], a[1] - a[3]);
#endif
}

#if VYR_HAS_FLOAT8
// The butterflies of spans 1, 2 and 4 across eight lanes: withinFour in each half (b), then
// b0..b3 + b4..b7 in the low half and b0..b3 - b4..b7 in the high half.
VYR_AVX2 inline Float8 acrossEight (Float8 lines) noexcept
{
    const __m256 oddNegated = _mm256_setr_ps (0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
    const __m256 upperNegated = _mm256_setr_ps (0.0f, 0.0f, -0.0f, -0.0f, 0.0f, 0.0f, -0.0f, -0.0f);
    const __m256 highNegated = _mm256_setr_ps (0.0f, 0.0f, 0.0f, 0.0f, -0.0f, -0.0f, -0.0f, -0.0f);
    const __m256 v = lines.v;
    const __m256 a = _mm256_add_ps (_mm256_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 0, 0)),
                                    _mm256_xor_ps (_mm256_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 1, 1)), oddNegated));
    const __m256 b = _mm256_add_ps (_mm256_shuffle_ps (a, a, _MM_SHUFFLE (1, 0, 1, 0)),
                                    _mm256_xor_ps (_mm256_shuffle_ps (a, a, _MM_SHUFFLE (3, 2, 3, 2)), upperNegated));
    // lowTwice: b0..b3 in both halves; highSigned: b4..b7, then their negations.
    const Float8 lowTwice{ _mm256_permute2f128_ps (b, b, 0x00) };
    const Float8 highSigned{ _mm256_xor_ps (_mm256_permute2f128_ps (b, b, 0x11), highNegated) };
    return lowTwice + highSigned;
}
#endif
} // namespace vyrHadamardLanes
