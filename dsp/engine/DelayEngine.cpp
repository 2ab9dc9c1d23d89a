#include "dsp/engine/DelayEngine.h"

DelayEngine::DelayEngine()
{
    // Seeded with 1 at construction, then from the clock so that instances differ.
    random.setSeedRandomly();
}
