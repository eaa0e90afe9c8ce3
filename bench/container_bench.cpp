// SPDX-License-Identifier: MIT
// Container library: trajectory compression per sample, breathing, glyph, DNA text, checkpoints.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "container_internal.h"

namespace {

// The console lines go to the null device: only the work is measured.
FILE *null_stream()
{
    // Opened once, on the first call, and shared by every benchmark here; no code closes it, so a
    // Context built later can still write to it.
    static FILE *sink = fopen("/dev/null", "w");
    return sink;
}

// Owns a VectorContext ready for use: the constructor seeds it and stores three trajectories, and
// the destructor frees the three sample arrays the context then holds.
struct Context {
    Context()
    {
        breathing_initialize_seeds(&ctx);
        std::vector<double> s(256);
        // The samples stay between 0.1 and 0.9, and the one vector serves as all three
        // trajectories.
        for (size_t j = 0; j < s.size(); ++j) s[j] = 0.5 + 0.4 * sin(0.07 * static_cast<double>(j));
        container_detail::context_set_trajectory_to(null_stream(), &ctx, s.data(), s.size(),
                                                    s.data(), s.size(), s.data(), s.size());
    }
    ~Context()
    {
        free(ctx.k_function.samples);
        free(ctx.gamma_function.samples);
        free(ctx.phase_function.samples);
    }
    // The braces zero the whole context before the constructor's body runs, so its sample pointers
    // are null when the first trajectory is stored.
    VectorContext ctx = {};
};

void BM_ContextSetTrajectory(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<double> k(n), gamma(n), phase(n);
    for (size_t j = 0; j < n; ++j) {
        // t runs from 0 up to but not including 1, so the curves keep their shape at every n and
        // only the sampling gets denser.
        double t = static_cast<double>(j) / static_cast<double>(n);
        k[j] = 0.5 + 0.3 * sin(40.0 * t);
        gamma[j] = 0.1 * exp(-t);
        // The phase wraps once, near t = 0.898: with n = 96, sample 86 is about 6.27 and sample 87
        // about 0.06.
        phase[j] = fmod(7.0 * t, 6.283185307179586);
    }
    Context holder;
    for (auto _ : state) {
        container_detail::context_set_trajectory_to(null_stream(), &holder.ctx, k.data(), n,
                                                    gamma.data(), n, phase.data(), n);
        benchmark::DoNotOptimize(holder.ctx.k_fourier.coefficients[11]);
    }
    // Seconds per sample over all three trajectories (each sample costs 12
    // sincos pairs and 8 cosines); shown with an SI prefix, so "5n" is 5 ns.
    state.counters["s_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 3.0 * static_cast<double>(n),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ContextSetTrajectory)->Arg(96)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

void BM_BreathingPerformCycle(benchmark::State &state)
{
    Context holder;
    for (auto _ : state) {
        // The context is not reset between iterations, so each cycle works on the seeds as the
        // previous one left them.
        breathing_perform_cycle(&holder.ctx, 1);
        benchmark::DoNotOptimize(holder.ctx.seeds[7].vector[63]);
    }
}
BENCHMARK(BM_BreathingPerformCycle);

void BM_GlyphGenerate(benchmark::State &state)
{
    uint64_t t = 1700000000;
    for (auto _ : state) {
        // The timestamp moves on with each call, so no two iterations ask for the same glyph.
        GlyphState g = glyph_generate(nullptr, 0, t++);
        benchmark::DoNotOptimize(g);
    }
}
BENCHMARK(BM_GlyphGenerate);

void BM_DnaEncodeState(benchmark::State &state)
{
    Context holder;
    char text[22];
    for (auto _ : state) {
        benchmark::DoNotOptimize(dna_encode_state(&holder.ctx, text, sizeof text));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DnaEncodeState);

void BM_CheckpointCreate(benchmark::State &state)
{
    Context holder;
    uint64_t sequence = 0;
    for (auto _ : state) {
        Checkpoint *cp = checkpoint_create(&holder.ctx, sequence++);
        benchmark::DoNotOptimize(cp);
        // The caller frees the checkpoint; doing so inside the loop keeps memory level, and the
        // reported time includes the release.
        free(cp);
    }
}
BENCHMARK(BM_CheckpointCreate);

}  // namespace
