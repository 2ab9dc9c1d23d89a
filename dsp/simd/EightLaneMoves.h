#pragma once

// Moving values between the lanes of a Float8: taking the first lanes of one vector and the rest
// of another, and turning the lanes round. Only inside an AVX2 caller (see Float8.h). Any thread.

#include "dsp/simd/Float8.h"

#if VYR_HAS_FLOAT8
namespace vyrEightLaneMoves
{
// Lanes 0..Count-1 of a, lanes Count..7 of b.
template <int Count> VYR_AVX2 inline Float8 firstLanesOf (Float8 a, Float8 b) noexcept
{
    static_assert (Count >= 0 && Count <= 8, "eight lanes");
    return { _mm256_blend_ps (b.v, a.v, (1 << Count) - 1) };
}

// Lane i takes lane (i + Shift) mod 8 of x.
template <int Shift> VYR_AVX2 inline Float8 rotatedDown (Float8 x) noexcept
{
    static_assert (Shift >= 0 && Shift < 8, "eight lanes");
    return { _mm256_permutevar8x32_ps (x.v, _mm256_setr_epi32 (Shift, (Shift + 1) % 8, (Shift + 2) % 8, (Shift + 3) % 8,
                                                               (Shift + 4) % 8, (Shift + 5) % 8, (Shift + 6) % 8,
                                                               (Shift + 7) % 8)) };
}
} // namespace vyrEightLaneMoves
#endif
