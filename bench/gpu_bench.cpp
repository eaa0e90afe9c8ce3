// SPDX-License-Identifier: MIT
// Steps per second of the program's batch (1000 dispatches, one glFinish and
// the read-back into GMP) against the bare loop of the same dispatches and
// barriers with one glFinish. Needs a display with OpenGL 4.3 (xvfb-run -a).
#include "gpu_internal.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int BATCH_STEPS = 1000;

// One context for the whole run, released at exit.
struct Device {
    bool ready = false;
    Device()
    {
        gpu_gmp_state_init(&g_gmp_state);
        ready = init_gpu() == 0;
        if (ready) gmp_to_gpu();
    }
    ~Device()
    {
        gpu_gmp_state_clear(&g_gmp_state);
        if (ready) gpu_release();
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
};

bool device_ready()
{
    static Device device;
    return device.ready;
}

void BM_BareDispatchLoop(benchmark::State &state)
{
    if (!device_ready()) {
        state.SkipWithError("no OpenGL 4.3 core context");
        return;
    }
    glUseProgram(g_compute_program);
    for (auto _ : state) {
        for (int step = 0; step < BATCH_STEPS; ++step) {
            glDispatchCompute(1, 1, 1);
            glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * BATCH_STEPS);
}

void BM_EvolveBatchAndReadBack(benchmark::State &state)
{
    if (!device_ready()) {
        state.SkipWithError("no OpenGL 4.3 core context");
        return;
    }
    for (auto _ : state) {
        const unsigned error = gpu_evolve_batch(BATCH_STEPS);
        bool finite = gpu_to_gmp();
        benchmark::DoNotOptimize(finite);
        if (error != 0) {
            state.SkipWithError("the batch met an OpenGL error");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * BATCH_STEPS);
}

// The device works on its own threads: wall-clock time is what counts.
BENCHMARK(BM_BareDispatchLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvolveBatchAndReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
