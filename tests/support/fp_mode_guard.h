// SPDX-License-Identifier: MIT
// A fixture's member that puts back the thread's floating-point mode, which
// a test changes when it runs with flush-to-zero, once the test is over.
#pragma once

#include "platform/fp_mode.h"

class FpModeGuard {
public:
    FpModeGuard() : saved_(fp_mode_save()) {}
    ~FpModeGuard() { fp_mode_restore(saved_); }
    FpModeGuard(const FpModeGuard &) = delete;
    FpModeGuard &operator=(const FpModeGuard &) = delete;

private:
    FpMode saved_;
};
