// SPDX-License-Identifier: MIT
// quorvelatrix_v42_gpu: evolves the eight dimensions in a compute shader,
// 1000 steps per batch, mirroring each batch into 256-bit GMP numbers.
#include "gpu/gpu_backend.h"
#include "gpu/gpu_display.h"
#include "platform/console.h"
#include "platform/fp_mode.h"
#include "platform/stop_signals.h"

#include <cinttypes>
#include <ctime>

namespace {

constexpr int BATCH_STEPS = 1000;
constexpr uint64_t STATUS_EVERY = 10000;

void print_banner()
{
    console_print(stdout, "╔═══════════════════════════════════════════════════════════╗\n");
    console_print(stdout, "║  Quorvelatrix V4.2-GPU - GPU-Accelerated Evolution       ║\n");
    console_print(stdout, "║  GMP Precision: %d bits (%d decimal digits)             ║\n",
                  GMP_PRECISION_BITS, GMP_PRECISION_DIGITS);
    console_print(stdout, "║  GPU: OpenGL Compute Shaders (8 parallel dimensions)     ║\n");
    console_print(stdout, "║  Hybrid: GPU speed + GMP precision                       ║\n");
    console_print(stdout, "╚═══════════════════════════════════════════════════════════╝\n\n");
}

void report_non_finite(uint64_t count)
{
    console_print(stderr, "[ERROR] Non-finite state read back at step %" PRIu64 "; stopping\n",
                  count);
}

// How the batch loop ended.
enum class LoopEnd {
    Stopped,      // a stop request or a line that could not be written
    NotFinite,    // a read-back was not finite (the GMP numbers keep the last good state)
    DisplayLost,  // the X connection closed
    DeviceError,  // a batch met an OpenGL error
};

// Runs batches until a stop request or a write error, or until the device
// can no longer go on.
LoopEnd run_evolution_loop()
{
    const time_t start = time(nullptr);
    while (!stop_requested() && console_write_error() == 0) {
        gpu_watchdog_stage(GpuStage::Batch);
        if (const unsigned error = gpu_evolve_batch(BATCH_STEPS); error != 0) {
            gpu_watchdog_stage(GpuStage::Idle);
            console_print(stderr,
                          "[ERROR] OpenGL error 0x%04x in the batch after step %" PRIu64
                          "; stopping\n",
                          error, g_gmp_state.evolution_count);
            return LoopEnd::DeviceError;
        }
        g_gmp_state.evolution_count += BATCH_STEPS;
        const bool finite = gpu_to_gmp();
        const bool display = gpu_display_poll();
        gpu_watchdog_stage(GpuStage::Idle);
        // After a stop request the display may go first (Ctrl+C reaches the
        // whole process group, Xvfb included); the shutdown goes on without it.
        if (!display && !stop_requested()) {
            console_print(stderr, "[ERROR] Display connection lost at step %" PRIu64 "; stopping\n",
                          g_gmp_state.evolution_count);
            return LoopEnd::DisplayLost;
        }
        if (!finite) {
            report_non_finite(g_gmp_state.evolution_count);
            return LoopEnd::NotFinite;
        }
        if (g_gmp_state.evolution_count % STATUS_EVERY != 0) continue;

        const double omega = gpu_mean_amplitude(&g_gmp_state);
        const double rate = gpu_step_rate(g_gmp_state.evolution_count, time(nullptr) - start);
        gpu_print_status(stdout, g_gmp_state.evolution_count, omega, rate);
    }
    return LoopEnd::Stopped;
}

}  // namespace

int main()
{
    if (!console_hold_standard_descriptors("quorvelatrix_v42_gpu")) return 1;
    // Before any other start-up work: a request from here on stops in order.
    stop_signals_install(StopRepeat::Recorded);
    gpu_display_guard_install();
    stop_signals_set_hook(gpu_watchdog_on_stop);
    fp_enable_flush_to_zero();
    print_banner();

    gpu_gmp_state_init(&g_gmp_state);
    gpu_watchdog_stage(GpuStage::BringUp);
    const int brought_up = init_gpu();
    if (brought_up == 0) gmp_to_gpu();
    gpu_watchdog_stage(GpuStage::Idle);
    if (brought_up != 0) {
        console_print(stderr, "[ERROR] GPU initialization failed\n");
        gpu_gmp_state_clear(&g_gmp_state);
        return 1;
    }
    console_print(stdout, "[V4.2-GPU] Starting evolution loop (Press Ctrl+C to stop)...\n\n");

    int status = 0;
    if (run_evolution_loop() == LoopEnd::Stopped) {
        // A loop stopped by a write error caught no signal.
        if (stop_signal() != 0) {
            console_print(stdout, "\n[V4.2-GPU] Caught signal %d, shutting down...\n",
                          stop_signal());
        }
        console_print(stdout, "\n[V4.2-GPU] Evolution complete. Final sync...\n");
        gpu_watchdog_stage(GpuStage::FinalSync);
        const bool finite = gpu_to_gmp();
        gpu_watchdog_stage(GpuStage::Idle);
        if (!finite) {
            report_non_finite(g_gmp_state.evolution_count);
            status = 1;
        }
    } else {
        status = 1;
    }

    gpu_gmp_state_clear(&g_gmp_state);
    // A display lost by now (Ctrl+C reaches Xvfb too) leaves these calls
    // nothing to do on the server; the shutdown still ends here.
    gpu_watchdog_stage(GpuStage::Release);
    gpu_release();
    gpu_watchdog_stage(GpuStage::Idle);
    console_print(stdout, "[V4.2-GPU] Shutdown complete.\n");
    if (console_report_write_error("quorvelatrix_v42_gpu")) status = 1;
    return status;
}
