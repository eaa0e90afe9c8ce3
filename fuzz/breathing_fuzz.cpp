// SPDX-License-Identifier: MIT
// Breathing with any cycle count and any target, from the initial seeds or
// from seeds of any bit pattern. From the initial seeds every cycle must keep
// the population a reordering of the same eight ids with their phases, every
// value in [0, 1], amplitudes in [0, 1], and the best seed unmoved.
#include <stdint.h>
#include <string.h>

#include "container/vector_container.h"
#include "fuzz_support.h"

namespace {

const BreathingSeed *seed_with_id(const VectorContext &ctx, uint64_t id)
{
    for (const BreathingSeed &seed : ctx.seeds)
        if (seed.id == id) return &seed;
    return nullptr;
}

void check_population(const VectorContext &ctx, const VectorContext &initial)
{
    for (uint64_t id = 0; id < 8; ++id) {
        const BreathingSeed *seed = seed_with_id(ctx, id);
        FUZZ_CHECK(seed != nullptr);
        FUZZ_CHECK(fuzz::same_bits(seed->phase, initial.seeds[id].phase));
        FUZZ_CHECK(seed->amplitude >= 0.0 && seed->amplitude <= 1.0);
        for (double v : seed->vector) FUZZ_CHECK(v >= 0.0 && v <= 1.0);
    }
}

bool fitness_descending(const VectorContext &ctx)
{
    for (int s = 0; s + 1 < 8; ++s)
        if (ctx.seeds[s].fitness < ctx.seeds[s + 1].fitness) return false;
    return true;
}

bool any_nan_fitness(const VectorContext &ctx)
{
    for (const BreathingSeed &seed : ctx.seeds)
        if (seed.fitness != seed.fitness) return true;
    return false;
}

}  // namespace

// Input: a 32-bit cycle count, a mode byte (bit 0: seeds from the input),
// 36 doubles for the real parts of the three Fourier encodings, 64 doubles
// of a target for breathing_compute_fitness, then, in the seed mode, the
// bytes of the eight seeds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    int32_t cycles = in.take<int32_t>();
    // Keep each run short: positive counts are taken modulo 9.
    if (cycles > 0) cycles %= 9;
    const uint8_t mode = in.take<uint8_t>();
    VectorContext ctx = {};
    FourierEncoding *encodings[3] = {&ctx.k_fourier, &ctx.gamma_fourier, &ctx.phase_fourier};
    for (FourierEncoding *e : encodings)
        for (ComplexCoefficient &coefficient : e->coefficients)
            coefficient.real = in.take<double>();
    double target[64];
    for (double &t : target) t = in.take<double>();

    VectorContext initial = {};
    breathing_initialize_seeds(&initial);
    breathing_initialize_seeds(&ctx);
    const bool seeds_from_input = (mode & 1) != 0;
    if (seeds_from_input) in.bytes(ctx.seeds, sizeof ctx.seeds);
    ctx.breathing_iterations = in.take<uint32_t>();

    for (const BreathingSeed &seed : ctx.seeds) {
        double fitness = breathing_compute_fitness(&seed, target);
        FUZZ_CHECK(!(fitness < 0.0) && !(fitness > 1e12));
    }

    const uint32_t iterations = ctx.breathing_iterations;
    // Copied as bytes, so that the comparison below may include the padding.
    VectorContext before_last;
    memcpy(&before_last, &ctx, sizeof ctx);
    if (cycles > 1) breathing_perform_cycle(&ctx, cycles - 1);
    if (cycles > 0) {
        memcpy(&before_last, &ctx, sizeof ctx);
        breathing_perform_cycle(&ctx, 1);
    } else {
        breathing_perform_cycle(&ctx, cycles);
        FUZZ_CHECK(fuzz::same_bytes(ctx, before_last));
    }
    const uint32_t ran = cycles > 0 ? static_cast<uint32_t>(cycles) : 0;
    FUZZ_CHECK(ctx.breathing_iterations == iterations + ran);
    if (seeds_from_input || cycles <= 0) return 0;

    check_population(ctx, initial);
    if (!any_nan_fitness(ctx)) FUZZ_CHECK(fitness_descending(ctx));
    // The best seed of the last cycle kept its vector and amplitude.
    const BreathingSeed *best_before = seed_with_id(before_last, ctx.seeds[0].id);
    FUZZ_CHECK(best_before != nullptr);
    FUZZ_CHECK(memcmp(best_before->vector, ctx.seeds[0].vector, sizeof ctx.seeds[0].vector) == 0);
    FUZZ_CHECK(fuzz::same_bits(best_before->amplitude, ctx.seeds[0].amplitude));
    return 0;
}
