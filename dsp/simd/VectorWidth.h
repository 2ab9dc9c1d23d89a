#pragma once

// The widest set of lanes this processor runs. It is chosen once, when an instance is made, and
// handed down to the stages that have a wider form, so no stage asks the processor itself.

#include "dsp/simd/Float4.h"
#include "dsp/simd/Float8.h"

enum class VectorWidth
{
    scalar, // one sample at a time: builds without SSE2, or a stage's plain form
    sse2,   // four lanes, two-operand instructions: every x86-64 processor
    avx2    // eight lanes, three-operand instructions
};

// From the processor's CPUID: a few register reads, no allocation. Any thread.
inline VectorWidth widestVectorWidth() noexcept
{
#if VYR_HAS_FLOAT8
    if (processorHasAvx2())
        return VectorWidth::avx2;
#endif
    return VYR_FLOAT4_SSE2 ? VectorWidth::sse2 : VectorWidth::scalar;
}
