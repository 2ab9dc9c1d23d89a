#pragma once

// Two doubles worked on together, for a stereo pair that runs in double precision: SSE2 builds
// only (every x86-64 processor); without SSE2 the stages run their channels one at a time. Each
// operation rounds every lane exactly as the scalar double operation does. Any thread.

#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"

#if VYR_FLOAT4_SSE2
struct Double2
{
    __m128d v;

    static Double2 filled (double x) noexcept { return { _mm_set1_pd (x) }; }
    static Double2 of (double first, double second) noexcept { return { _mm_setr_pd (first, second) }; }
    // From and to 16-byte aligned memory.
    static Double2 load (const double* p) noexcept { return { _mm_load_pd (p) }; }
    void store (double* p) const noexcept { _mm_store_pd (p, v); }
    void store (double& first, double& second) const noexcept
    {
        alignas (16) double lanes[2];
        _mm_store_pd (lanes, v);
        first = lanes[0];
        second = lanes[1];
    }
};

// All bits of a lane set where a comparison held.
struct Mask2
{
    __m128d v;
};

inline Double2 operator+ (Double2 a, Double2 b) noexcept
{
    return { _mm_add_pd (a.v, b.v) };
}
inline Double2 operator- (Double2 a, Double2 b) noexcept
{
    return { _mm_sub_pd (a.v, b.v) };
}
inline Double2 operator* (Double2 a, Double2 b) noexcept
{
    return { _mm_mul_pd (a.v, b.v) };
}
inline Double2 min (Double2 a, Double2 b) noexcept
{
    return { _mm_min_pd (a.v, b.v) };
}
inline Double2 max (Double2 a, Double2 b) noexcept
{
    return { _mm_max_pd (a.v, b.v) };
}
// All bits set in the lanes where a >= b (false where either is NaN).
inline Mask2 operator>= (Double2 a, Double2 b) noexcept
{
    return { _mm_cmpge_pd (a.v, b.v) };
}
// Lanes that are neither infinite nor NaN, and the others.
inline Mask2 isFinite (Double2 a) noexcept
{
    return { _mm_cmple_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), a.v), _mm_set1_pd (DBL_MAX)) };
}
inline Mask2 isNotFinite (Double2 a) noexcept
{
    return { _mm_cmpnle_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), a.v), _mm_set1_pd (DBL_MAX)) };
}
// Bit k set where lane k of the mask is set.
inline int laneBits (Mask2 m) noexcept
{
    return _mm_movemask_pd (m.v);
}
// x where the mask is set, else +0; and the other way round.
inline Double2 keepWhere (Mask2 m, Double2 x) noexcept
{
    return { _mm_and_pd (m.v, x.v) };
}
inline Double2 zeroWhere (Mask2 m, Double2 x) noexcept
{
    return { _mm_andnot_pd (m.v, x.v) };
}
// Lanes 0 and 1 of x widened to double.
inline Double2 widenPair (Float4 x) noexcept
{
    return { _mm_cvtps_pd (x.v) };
}
// Both lanes rounded to float, in lanes 0 and 1; lanes 2 and 3 zero.
inline Float4 narrowPair (Double2 x) noexcept
{
    return { _mm_cvtpd_ps (x.v) };
}

#endif

#if VYR_HAS_FLOAT8
// Four doubles worked on together with AVX2, for callers that have checked the processor (see
// Float8.h); each operation rounds every lane as the scalar double operation does. Comparisons
// give a lane with every bit set where they hold, and 0 elsewhere.
struct Double4
{
    __m256d v;

    VYR_AVX2 static Double4 filled (double x) noexcept { return { _mm256_set1_pd (x) }; }
    VYR_AVX2 static Double4 of (double a, double b, double c, double d) noexcept
    {
        return { _mm256_setr_pd (a, b, c, d) };
    }
    // Lanes 0..3 to a..d.
    VYR_AVX2 void store (double& a, double& b, double& c, double& d) const noexcept
    {
        alignas (32) double lanes[4];
        _mm256_store_pd (lanes, v);
        a = lanes[0];
        b = lanes[1];
        c = lanes[2];
        d = lanes[3];
    }
};

VYR_AVX2 inline Double4 operator+ (Double4 a, Double4 b) noexcept
{
    return { _mm256_add_pd (a.v, b.v) };
}
VYR_AVX2 inline Double4 operator- (Double4 a, Double4 b) noexcept
{
    return { _mm256_sub_pd (a.v, b.v) };
}
VYR_AVX2 inline Double4 operator* (Double4 a, Double4 b) noexcept
{
    return { _mm256_mul_pd (a.v, b.v) };
}
VYR_AVX2 inline Double4 operator>= (Double4 a, Double4 b) noexcept
{
    return { _mm256_cmp_pd (a.v, b.v, _CMP_GE_OQ) };
}
// x where the mask (from a comparison) is set, else +0.
VYR_AVX2 inline Double4 keepWhere (Double4 mask, Double4 x) noexcept
{
    return { _mm256_and_pd (mask.v, x.v) };
}
// The four lanes of x widened to double, and rounded back to float.
VYR_AVX2 inline Double4 widenFour (Float4 x) noexcept
{
    return { _mm256_cvtps_pd (x.v) };
}
VYR_AVX2 inline Float4 narrowFour (Double4 x) noexcept
{
    return { _mm256_cvtpd_ps (x.v) };
}
#endif
