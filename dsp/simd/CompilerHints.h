#pragma once

// The hints our speed-tuned code gives the compiler, in one place: each expands to the
// compiler's own form where it has one and to nothing elsewhere, so no stage writes a
// compiler-specific construct itself. None of them changes what the code computes.

// Inlines the function (or lambda) wherever it is called, whatever the optimiser would choose.
#if defined(__GNUC__) || defined(__clang__)
#define VYR_ALWAYS_INLINE __attribute__ ((always_inline))
#elif defined(_MSC_VER)
#define VYR_ALWAYS_INLINE __forceinline
#else
#define VYR_ALWAYS_INLINE
#endif

// The same for a lambda, written after its parameter list. Eight-lane code relies on it: a lambda
// that holds eight-lane values must become part of the AVX2-compiled function that calls it (GCC
// and Clang would otherwise compile it without AVX2 and hand the lanes across in the wrong
// registers). MSVC has no such hazard and no lambda form of the hint.
#if defined(__GNUC__) || defined(__clang__)
#define VYR_ALWAYS_INLINE_LAMBDA __attribute__ ((always_inline))
#else
#define VYR_ALWAYS_INLINE_LAMBDA
#endif

// Keeps the function out of line: a rare path that should not grow its callers.
#if defined(__GNUC__) || defined(__clang__)
#define VYR_NOINLINE __attribute__ ((noinline))
#define VYR_COLD __attribute__ ((noinline, cold))
#elif defined(_MSC_VER)
#define VYR_NOINLINE __declspec (noinline)
#define VYR_COLD __declspec (noinline)
#else
#define VYR_NOINLINE
#define VYR_COLD
#endif

// Inlines every call inside the function, so a whole pass is compiled as one body.
#if defined(__GNUC__) || defined(__clang__)
#define VYR_FLATTEN __attribute__ ((flatten))
#else
#define VYR_FLATTEN
#endif

// Asks the compiler to unroll the loop that follows n times (GCC; elsewhere nothing, as the
// product's speed is measured and tuned with GCC).
#if defined(__GNUC__) && !defined(__clang__)
#define VYR_PRAGMA(text) _Pragma (#text)
#define VYR_UNROLL(n) VYR_PRAGMA (GCC unroll n)
#else
#define VYR_UNROLL(n)
#endif

// Keeps `x` in memory at this point: the compiler neither keeps it in registers across the mark
// nor takes its parts out one by one, so each later read is one load. Emits nothing.
#if defined(__GNUC__) || defined(__clang__)
#define VYR_KEEP_IN_MEMORY(x) asm("" : "+m"(x))
#else
#define VYR_KEEP_IN_MEMORY(x) ((void) 0)
#endif

// The index of the highest set bit of x (x not 0).
#if defined(__GNUC__) || defined(__clang__)
inline int highestSetBit (unsigned x) noexcept
{
    return 31 - __builtin_clz (x);
}
#else
inline int highestSetBit (unsigned x) noexcept
{
    int bit = 0;
    while ((x >>= 1) != 0)
        ++bit;
    return bit;
}
#endif

// The index of the lowest set bit of x (x not 0).
#if defined(__GNUC__) || defined(__clang__)
inline int lowestSetBit (unsigned x) noexcept
{
    return __builtin_ctz (x);
}
#else
inline int lowestSetBit (unsigned x) noexcept
{
    int bit = 0;
    while ((x & 1u) == 0)
    {
        x >>= 1;
        ++bit;
    }
    return bit;
}
#endif
