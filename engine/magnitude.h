// |z| for the integration step and the runaway guard, without the three
// 256-bit operations of mpf_complex_abs whenever they can be skipped.
#pragma once

#include "engine/engine.h"

// Returns exactly what mpf_complex_abs(z) returns.
double mpf_complex_magnitude(const MpfComplex *z);
