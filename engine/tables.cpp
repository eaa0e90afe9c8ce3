// The engine's constant tables and the control values in force.
#include "engine/engine.h"

// Each row's band meets the next row's, from 100 down to 0.
const PhaseEntry PHASE_TABLE[NUM_PHASES] = {
    // gamma   k_coupling  band_high  band_low  name
    {0.04,     0.5,        100.0,     10.0,     "Emergency"},
    {0.02,     0.5,        10.0,      0.1,      "Pluck"},
    {0.015,    1.0,        0.1,       0.01,     "Sustain"},
    {0.012,    1.5,        0.01,      1e-6,     "Fine Tune"},
    {0.01,     2.0,        1e-6,      0.0,      "Lock"},
};

const double ANALOG_DIMS[NUM_DIMENSIONS] = {
    8.3141592654, 7.8541019662, 6.4721359549, 5.6180339887,
    4.8541019662, 3.6180339887, 2.6180339887, 1.6180339887,
};

const uint64_t PRIME_TABLE[NUM_DIMENSIONS] = {2, 3, 5, 7, 11, 13, 17, 19};
const uint64_t FIB_TABLE[NUM_DIMENSIONS] = {1, 1, 2, 3, 5, 8, 13, 21};

int32_t g_current_phase = 1;  // Pluck
double g_gamma = 0.02;
double g_k_coupling = 0.5;
