// SPDX-License-Identifier: MIT
// The floating-point mode of the calling thread.
#pragma once

#include <cstdint>

// Subnormal inputs and results read and written as zero: MXCSR's FTZ and DAZ
// on x86-64, FPCR.FZ on aarch64.
void fp_enable_flush_to_zero();

// The whole control register (MXCSR or FPCR), to put back what was changed.
struct FpMode {
    uint64_t control;
};
FpMode fp_mode_save();
void fp_mode_restore(FpMode mode);
