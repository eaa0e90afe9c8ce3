// SPDX-License-Identifier: MIT
// The control values in force, starting as START_PHASE's.
#include "engine_internal.h"

int32_t g_current_phase = START_PHASE;
double g_gamma = PHASE_TABLE[START_PHASE].gamma;
double g_k_coupling = PHASE_TABLE[START_PHASE].k_coupling;

void control_values_set(int32_t phase)
{
    g_current_phase = phase;
    g_gamma = PHASE_TABLE[phase].gamma;
    g_k_coupling = PHASE_TABLE[phase].k_coupling;
}
