// SPDX-License-Identifier: MIT
// The constant tables of the analog state: the eight dimensions' constants
// and the control phases.
#pragma once

#include <cstdint>
#include <iterator>

inline constexpr int NUM_DIMENSIONS = 8;
// 1 / NUM_DIMENSIONS, exact in binary: a mean over the dimensions is their
// sum times this, and the start-up's r and Dn exponent step by it.
inline constexpr double INV_NUM_DIMENSIONS = 0.125;
static_assert(INV_NUM_DIMENSIONS * NUM_DIMENSIONS == 1.0);

// The control phases, by their index in PHASE_TABLE.
enum Phase : int32_t {
    PHASE_EMERGENCY = 0,
    PHASE_PLUCK = 1,
    PHASE_SUSTAIN = 2,
    PHASE_FINE_TUNE = 3,
    PHASE_LOCK = 4,
};

// The phase a run starts in.
inline constexpr int32_t START_PHASE = PHASE_PLUCK;

struct PhaseEntry {
    double gamma;       // damping of the phase
    double k_coupling;  // coupling strength of the phase
    // A pair of bounds per phase, each row's meeting the next row's from
    // 100 down to 0. Kept as the table's data; no operation reads them (the
    // controller's thresholds are its own, in controller.cpp).
    double band_high;
    double band_low;
    const char *name;
};

// One row a line, in columns, as a table reads best (the tools' tests read
// it so, too).
// clang-format off
inline constexpr PhaseEntry PHASE_TABLE[] = {
    // gamma   k_coupling  band_high  band_low  name
    {0.04,     0.5,        100.0,     10.0,     "Emergency"},
    {0.02,     0.5,        10.0,      0.1,      "Pluck"},
    {0.015,    1.0,        0.1,       0.01,     "Sustain"},
    {0.012,    1.5,        0.01,      1e-6,     "Fine Tune"},
    {0.01,     2.0,        1e-6,      0.0,      "Lock"},
};
// clang-format on
inline constexpr int NUM_PHASES = static_cast<int>(std::size(PHASE_TABLE));
// The controller advances from any phase but Lock to the next row.
static_assert(PHASE_LOCK + 1 == NUM_PHASES, "Lock is the last row of PHASE_TABLE");

inline constexpr double ANALOG_DIMS[NUM_DIMENSIONS] = {
    8.3141592654, 7.8541019662, 6.4721359549, 5.6180339887,
    4.8541019662, 3.6180339887, 2.6180339887, 1.6180339887,
};

inline constexpr uint64_t PRIME_TABLE[NUM_DIMENSIONS] = {2, 3, 5, 7, 11, 13, 17, 19};
inline constexpr uint64_t FIB_TABLE[NUM_DIMENSIONS] = {1, 1, 2, 3, 5, 8, 13, 21};
