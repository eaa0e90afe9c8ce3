// The GPU evolution engine: the host state of quorvelatrix_v42_gpu, the
// std430 images it exchanges with the compute shader, the OpenGL bring-up,
// the batch of integration steps and the transfers in both directions.
#pragma once

#include <GL/glew.h>

#include "engine/core.h"

#include <cstddef>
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

// ---- Images of the two shader storage blocks (std430) --------------------

struct GpuStateImage {
    float dimensions[NUM_DIMENSIONS][2];  // x, y
    float dn[NUM_DIMENSIONS];
    float res_w[NUM_DIMENSIONS];
    float freq[NUM_DIMENSIONS];
};
static_assert(sizeof(GpuStateImage) == 160);
static_assert(offsetof(GpuStateImage, dn) == 64);
static_assert(offsetof(GpuStateImage, res_w) == 96);
static_assert(offsetof(GpuStateImage, freq) == 128);

struct GpuParamsImage {
    float gamma;
    float k_coupling;
    float dt;
    uint32_t iteration;  // not read by the shader
};
static_assert(sizeof(GpuParamsImage) == 16);
static_assert(offsetof(GpuParamsImage, iteration) == 12);

// The parameters written once at bring-up; the program never changes them.
inline constexpr GpuParamsImage GPU_PARAMS = {0.02f, 0.5f, 0.01f, 0u};
// K/gamma as the status line shows it.
inline constexpr double GPU_COUPLING_RATIO = 0.5 / 0.02;

// The host image of the state buffer, used only for the transfers.
extern GpuStateImage g_gpu_state;

// image = state narrowed to 32-bit floats (each part through mpf_get_d).
void gpu_pack_state(GpuStateImage *image, const GmpState *state);
// Copies the image's dimensions into state's GMP numbers. Returns false and
// leaves state untouched when any of the sixteen values is not finite.
[[nodiscard]] bool gpu_mirror_state(GmpState *state, const GpuStateImage *image);

// ---- Status ----------------------------------------------------------------

// |z| with both parts taken as doubles (not the 256-bit square of the
// engine's mpf_complex_abs).
double gpu_mpf_complex_abs(const MpfComplex *z);
// Omega of the status line: the mean of the eight amplitudes.
double gpu_mean_amplitude(const GmpState *state);
// Steps per second; 0 when no whole second has passed.
double gpu_step_rate(uint64_t count, time_t elapsed_seconds);
// Writes the status line of count steps to out.
void gpu_print_status(FILE *out, uint64_t count, double omega, double rate);

// ---- Device ----------------------------------------------------------------

extern const char *const COMPUTE_SHADER_SOURCE;

extern GLuint g_compute_program;  // 0 until bring-up succeeds
extern GLuint g_ssbo_state;       // binding point 0
extern GLuint g_ssbo_params;      // binding point 1

// Opens a hidden 1 x 1 OpenGL 4.3 core context, compiles
// COMPUTE_SHADER_SOURCE and creates both buffers. 0 on success; -1 after
// writing the cause to stderr (GLFW is terminated only when the window
// could not be made).
[[nodiscard]] int init_gpu();
// init_gpu with another shader text: the same bring-up, for checking how a
// failing shader is handled.
[[nodiscard]] int gpu_init_with_source(const char *shader_source);
// A linked program of the one compute shader, or 0 after writing the
// compiler's or linker's log to stderr.
[[nodiscard]] GLuint compile_compute_shader(const char *source);

// g_gmp_state -> g_gpu_state -> state buffer.
void gmp_to_gpu();
// State buffer -> g_gpu_state -> g_gmp_state.dimensions. Returns false, and
// keeps the GMP numbers at their previous values, when the device handed
// back a value that is not finite.
[[nodiscard]] bool gpu_to_gmp();
// count integration steps (none when count <= 0), then waits for the device.
void gpu_evolve_batch(int count);
// Deletes the program and both buffers, then terminates GLFW.
void gpu_release();
