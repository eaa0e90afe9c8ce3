// SPDX-License-Identifier: MIT
// The GPU evolution engine as quorvelatrix_v42_gpu drives it: the host
// state, the OpenGL bring-up, the batch of integration steps, the transfers
// in both directions and the status line. The device's objects and the
// std430 images are the module's own (gpu_internal.h).
#pragma once

#include "analog/mpf_complex.h"
#include "analog/tables.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

// ---- Host state -----------------------------------------------------------

struct GmpState {
    MpfComplex dimensions[NUM_DIMENSIONS];  // real travels as x, imag as y
    double dn[NUM_DIMENSIONS];              // drive factor
    double res_w[NUM_DIMENSIONS];           // resonance weight
    double freq[NUM_DIMENSIONS];            // frequency factor
    uint64_t evolution_count;               // steps dispatched so far
};

extern GmpState g_gmp_state;

// Initialises the sixteen GMP numbers of state and sets the start values:
// every dimension 1 + 0i, dn[i] = phi^i, res_w[i] = exp(-i/4),
// freq[i] = 1 + 0.0125 i, count 0.
void gpu_gmp_state_init(GmpState *state);
// Releases the GMP numbers dimension by dimension, real before imag.
void gpu_gmp_state_clear(GmpState *state);

// ---- Status ----------------------------------------------------------------

// Omega of the status line: the mean of the eight amplitudes.
double gpu_mean_amplitude(const GmpState *state);
// Steps per second; 0 when no whole second has passed.
double gpu_step_rate(uint64_t count, time_t elapsed_seconds);
// Writes the status line of count steps to out.
void gpu_print_status(FILE *out, uint64_t count, double omega, double rate);

// ---- Device ----------------------------------------------------------------

// Opens a hidden 1 x 1 OpenGL 4.3 core context, compiles the compute shader
// and creates both buffers. 0 on success; -1 after one report on stderr
// (GLFW's or the driver's words, if any, then the failed step's line), with
// every step made so far undone and GLFW terminated.
[[nodiscard]] int init_gpu();

// g_gmp_state -> state buffer.
void gmp_to_gpu();
// State buffer -> g_gmp_state.dimensions. Returns false, and keeps the GMP
// numbers at their previous values, when the device handed back a value
// that is not finite.
[[nodiscard]] bool gpu_to_gmp();
// count integration steps (none when count <= 0), then waits for the device.
// Returns 0, or the first OpenGL error the device recorded (a GLenum).
[[nodiscard]] unsigned gpu_evolve_batch(int count);
// Deletes the program and both buffers and the window, then terminates GLFW.
void gpu_release();
