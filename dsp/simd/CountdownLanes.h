#pragma once

// Integer countdowns kept side by side, four to an SSE2 register where the build has SSE2: the
// step that counts every one of them down at once and tells whether any has run out. Each lane
// gives exactly what the scalar loop gives. Any thread.

#include "dsp/simd/Float4.h"

#include <cstddef>
#include <cstdint>

namespace vyrCountdownLanes
{
// countdowns[k] -= 1 for k < n; returns whether any countdown is now below 1 (countdowns above
// INT32_MIN + 1, as the scalar loop needs too).
inline bool countDown (std::int32_t* countdowns, std::size_t n) noexcept
{
    std::int32_t due = 0; // negative when some countdown has run out: the ORed countdowns - 1
    std::size_t k = 0;
#if VYR_FLOAT4_SSE2
    if (n % 4 == 0)
    {
        const __m128i one = _mm_set1_epi32 (1);
        __m128i dueLanes = _mm_setzero_si128();
        for (; k < n; k += 4)
        {
            auto* const lanes = reinterpret_cast<__m128i*> (countdowns + k);
            const __m128i counted = _mm_sub_epi32 (_mm_loadu_si128 (lanes), one);
            _mm_storeu_si128 (lanes, counted);
            dueLanes = _mm_or_si128 (dueLanes, _mm_sub_epi32 (counted, one));
        }
        return _mm_movemask_ps (_mm_castsi128_ps (dueLanes)) != 0;
    }
#endif
    for (; k < n; ++k)
    {
        countdowns[k] -= 1;
        due |= countdowns[k] - 1;
    }
    return due < 0;
}
} // namespace vyrCountdownLanes
