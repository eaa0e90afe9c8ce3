// SPDX-License-Identifier: MIT
// engine: the CPU program's analog state and its tick, as quorvelatrix_v42
// drives them. The operations behind a tick are the engine's own
// (engine_internal.h).
#pragma once

#include "analog/mpf_complex.h"
#include "analog/tables.h"

#include <cstdint>
#include <cstdio>

struct AnalogState {
    MpfComplex dimensions[NUM_DIMENSIONS];
    double freq[NUM_DIMENSIONS];
    double phase[NUM_DIMENSIONS];
    // The reserved fields keep the record's layout: start-up sets them
    // (reserved_b to 1.0, the others to 0) and nothing reads them.
    double reserved[NUM_DIMENSIONS];
    mpf_t dn[NUM_DIMENSIONS];
    mpf_t r[NUM_DIMENSIONS];
    double res_weight[NUM_DIMENSIONS];
    mpf_t omega;
    uint64_t evolution_count;
    double reserved_a;
    double reserved_b;
    int32_t reserved_c;
};

// Initialises and fills the state from the deterministic stream and prints
// the start-up report; cleanup releases every GMP number of it.
void init_analog_state(AnalogState *state);
void cleanup_analog_state(AnalogState *state);

// One tick of the evolution loop without its sleep: step, guard, feedback
// and phase control on feedback ticks, status block every hundredth tick
// (written to out), counter advanced.
void evolution_tick(AnalogState *state, FILE *out);
