// SPDX-License-Identifier: MIT
// The floating-point mode of the calling thread.
#pragma once

#include <cstdint>

// Subnormal inputs and results read and written as zero: MXCSR's FTZ and DAZ
// on x86-64, FPCR.FZ on aarch64. ppc64le and s390x have no such mode: there
// it changes nothing, and fp_has_flush_to_zero() says so; the values that
// reach the state are flushed in software instead (det_flush_subnormal).
void fp_enable_flush_to_zero();
bool fp_has_flush_to_zero();
// Whether the calling thread's mode flushes subnormal inputs and results
// now; what is left to the software flush where it does not.
bool fp_flush_to_zero_in_force();

// The whole control register (MXCSR or FPCR), to put back what was changed.
struct FpMode {
    uint64_t control;
};
FpMode fp_mode_save();
void fp_mode_restore(FpMode mode);
