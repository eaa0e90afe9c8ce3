// SPDX-License-Identifier: MIT
// Module-private declarations of vector_container: the pieces behind the
// public operations, the output seam and the allocation seam.
#pragma once

#include <stdio.h>

#include "container/vector_container.h"
#include "detmath/det_math.h"

namespace container_detail {

inline constexpr double PHI = 1.618033988749895;
inline constexpr double PHI_FRACTION = 0.618033988749895;
inline constexpr double PHASE_FACTOR = 1.941991119639191;

// Every heap block of the module comes from g_container_calloc and every clock
// reading from g_container_time, so tests can make allocations fail and fix
// the time. They default to calloc and time.
extern void *(*g_container_calloc)(size_t count, size_t size);
extern time_t (*g_container_time)(time_t *now);

// 0, 1 or 2 for v < 1, 1 <= v < 2, v >= 2; NaN gives 0.
inline uint32_t ternary_from_remainder(double v)
{
    if (v >= 2.0) return 2;
    if (v >= 1.0) return 1;
    return 0;
}

// The generator srand and rand are on glibc (random()'s default additive
// feedback generator, x[i] = x[i-31] + x[i-3] mod 2^32, output x[i] >> 1),
// with a state of its own: breathing gives each call its own, so calls on
// different contexts run side by side and the process's rand is left alone.
struct RandomState {
    uint32_t words[31];
    int front;
    int rear;
};
// The state srand(seed) sets; random_next(&state) is the next rand().
RandomState random_seeded(uint32_t seed);
int32_t random_next(RandomState *state);

// A double as printf's "%.*f" gives it in the C locale (decimals at most 6),
// independent of the process's locale: the digests hash such text, and the
// printed lines are the same for every caller.
struct FixedText {
    char text[320];  // the longest, -DBL_MAX with 6 decimals, takes 317 bytes
    size_t length;
};
FixedText fixed_text(double value, int decimals);

// The printing operations, writing to out instead of stdout.
FrameworkContainer *container_create_to(FILE *out, const char *name);
void container_destroy_to(FILE *out, FrameworkContainer *container);
void container_print_stats_to(FILE *out, const FrameworkContainer *container);
int context_set_trajectory_to(FILE *out, VectorContext *ctx, const double *k, size_t k_count,
                              const double *gamma, size_t gamma_count, const double *phase,
                              size_t phase_count);
int container_initialize_to(FILE *out, FrameworkContainer *container);

// Copies the samples and computes their statistics. When the copy cannot be
// allocated, samples stays null and count 0, the statistics still come from
// the caller's samples. f's earlier contents are overwritten, not released.
void continuous_function_init(ContinuousFunction *f, const double *samples, size_t count);
void fourier_encode(const ContinuousFunction *f, FourierEncoding *out);
void dct_encode(const ContinuousFunction *f, DctEncoding *out);

}  // namespace container_detail
