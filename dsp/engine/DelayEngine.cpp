#include "dsp/engine/DelayEngine.h"

#include "dsp/simd/Float8.h"

DelayEngine::DelayEngine()
{
    // Seeded with 1 at construction, then from the clock so that instances differ.
    random.setSeedRandomly();
#if VYR_HAS_FLOAT8
    threeOperandWetFilters = processorHasAvx2();
#endif
}
