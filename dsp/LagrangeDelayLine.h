#pragma once

// LagrangeDelayLine: the third-order Lagrange delay line of GuardedDelayLine.h.
#include "dsp/GuardedDelayLine.h"
