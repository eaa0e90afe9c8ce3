// SPDX-License-Identifier: MIT
// The CPU program's start-up report and its first status block, known to
// the digits shown; shared by the unit and the end-to-end tests.
#pragma once

#include <string_view>

inline constexpr std::string_view EXPECTED_STARTUP_REPORT =
    "[V4.2] Initializing Arbitrary Precision Analog State (GMP 256 bits)...\n"
    "[INIT] D1: Dn=0.000, r=0.000, res_weight=1.000, freq=1.069778\n"
    "[INIT] D2: Dn=2.020, r=0.125, res_weight=0.945, freq=1.003797\n"
    "[INIT] D3: Dn=5.689, r=0.250, res_weight=0.778, freq=1.106498\n"
    "[INIT] D4: Dn=12.631, r=0.375, res_weight=0.676, freq=1.173954\n"
    "[INIT] D5: Dn=31.731, r=0.500, res_weight=0.584, freq=1.134372\n"
    "[INIT] D6: Dn=68.785, r=0.625, res_weight=0.435, freq=1.043036\n"
    "[INIT] D7: Dn=160.456, r=0.750, res_weight=0.315, freq=1.030401\n"
    "[INIT] D8: Dn=349.832, r=0.875, res_weight=0.195, freq=1.082077\n"
    "[V4.2] Initialization complete. Memory overhead: ~1 KB\n";

// Tick 0: the start-up state after one integration step.
inline constexpr std::string_view EXPECTED_FIRST_STATUS_BLOCK =
    "Evolution: 0 │ Phase: Pluck │ K/γ: 25.0:1 │ Ω: 1.0000\n"
    "  D1: 1.56 [Dₙ:0.0]\n"
    "  D2: 1.51 [Dₙ:2.0]\n"
    "  D3: 1.07 [Dₙ:5.7]\n"
    "  D4: 1.66 [Dₙ:12.6]\n"
    "  D5: 1.11 [Dₙ:31.7]\n"
    "  D6: 1.72 [Dₙ:68.8]\n"
    "  D7: 1.48 [Dₙ:160.5]\n"
    "  D8: 1.52 [Dₙ:349.8]\n"
    "\n";
