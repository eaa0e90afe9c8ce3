// SPDX-License-Identifier: MIT
// The GPU module's internals: the std430 images the host exchanges with the
// compute shader, the GL objects, and the bring-up with any shader text,
// shared by the module's files and their tests. quorvelatrix_v42_gpu calls
// only gpu/gpu_backend.h.
#pragma once

#include <GL/glew.h>

#include "gpu/gpu_backend.h"

#include <cstddef>
#include <cstdint>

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

// The program has no phase controller: it stays in the phase a run starts in.
inline constexpr int32_t GPU_PHASE = START_PHASE;
// The time step of every Runge-Kutta step.
inline constexpr float GPU_DT = 0.01f;
// The parameters written once at bring-up, the phase's row: the program never
// changes them.
inline constexpr GpuParamsImage GPU_PARAMS = {static_cast<float>(PHASE_TABLE[GPU_PHASE].gamma),
                                              static_cast<float>(PHASE_TABLE[GPU_PHASE].k_coupling),
                                              GPU_DT, 0u};
// K/gamma as the status line shows it.
inline constexpr double GPU_COUPLING_RATIO =
    PHASE_TABLE[GPU_PHASE].k_coupling / PHASE_TABLE[GPU_PHASE].gamma;

// The host image of the state buffer, used only for the transfers.
extern GpuStateImage g_gpu_state;

// image = state narrowed to 32-bit floats (each part through mpf_get_d).
void gpu_pack_state(GpuStateImage *image, const GmpState *state);
// Copies the image's dimensions into state's GMP numbers. Returns false and
// leaves state untouched when any of the sixteen values is not finite.
[[nodiscard]] bool gpu_mirror_state(GmpState *state, const GpuStateImage *image);

// |z| with both parts taken as doubles (not the 256-bit square of the
// engine's mpf_complex_abs).
double gpu_mpf_complex_abs(const MpfComplex *z);

// ---- Device ----------------------------------------------------------------

extern const char *const COMPUTE_SHADER_SOURCE;

extern GLuint g_compute_program;  // 0 until bring-up succeeds
extern GLuint g_ssbo_state;       // binding point 0
extern GLuint g_ssbo_params;      // binding point 1

// init_gpu with another shader text: the same bring-up, for checking how a
// failing shader is handled.
[[nodiscard]] int gpu_init_with_source(const char *shader_source);
// The driver's log of a shader that did not build is cut to this size.
inline constexpr GLsizei SHADER_LOG_SIZE = 512;
// What the compiler or the linker said, after a line naming which of them.
struct ShaderLog {
    char text[SHADER_LOG_SIZE + 64] = {};
};
// A linked program of the one compute shader, or 0 with the compiler's or
// linker's log in *log; it prints nothing (the bring-up makes the report).
[[nodiscard]] GLuint compile_compute_shader(const char *source, ShaderLog *log);
