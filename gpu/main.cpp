// quorvelatrix_v42_gpu: evolves the eight dimensions in a compute shader,
// 1000 steps per batch, mirroring each batch into 256-bit GMP numbers.
#include "gpu/gpu_backend.h"
#include "platform/console.h"
#include "platform/fp_mode.h"

#include <cinttypes>
#include <csignal>
#include <ctime>

namespace {

constexpr int BATCH_STEPS = 1000;
constexpr uint64_t STATUS_EVERY = 10000;

volatile sig_atomic_t g_running = 1;
volatile sig_atomic_t g_caught_signal = 0;

void signal_handler(int sig)
{
    g_caught_signal = sig;
    g_running = 0;
}

// The handler stays installed after each delivery (a second signal during
// shutdown is only recorded), blocks its own signal while it runs, and lets
// interrupted writes resume. A signal the program was started with blocked
// is let through once its handler is in place.
void install_signal_handler(int sig)
{
    struct sigaction action = {};
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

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

// Runs batches until a signal clears g_running or a line cannot be written.
// Returns false when a read-back was not finite (the GMP numbers keep the
// last good state).
bool run_evolution_loop()
{
    const time_t start = time(nullptr);
    while (g_running != 0 && console_write_error() == 0) {
        gpu_evolve_batch(BATCH_STEPS);
        g_gmp_state.evolution_count += BATCH_STEPS;
        if (!gpu_to_gmp()) {
            report_non_finite(g_gmp_state.evolution_count);
            return false;
        }
        if (g_gmp_state.evolution_count % STATUS_EVERY != 0) continue;

        const double omega = gpu_mean_amplitude(&g_gmp_state);
        const double rate = gpu_step_rate(g_gmp_state.evolution_count, time(nullptr) - start);
        gpu_print_status(stdout, g_gmp_state.evolution_count, omega, rate);
    }
    return true;
}

}  // namespace

int main()
{
    console_hold_standard_descriptors();
    fp_enable_flush_to_zero();
    install_signal_handler(SIGINT);
    install_signal_handler(SIGTERM);
    print_banner();

    gpu_gmp_state_init(&g_gmp_state);
    if (init_gpu() != 0) {
        console_print(stderr, "[ERROR] GPU initialization failed\n");
        gpu_gmp_state_clear(&g_gmp_state);
        return 1;
    }
    gmp_to_gpu();
    console_print(stdout, "[V4.2-GPU] Starting evolution loop (Press Ctrl+C to stop)...\n\n");

    int status = 0;
    if (run_evolution_loop()) {
        // A loop stopped by a write error caught no signal.
        if (g_caught_signal != 0) {
            console_print(stdout, "\n[V4.2-GPU] Caught signal %d, shutting down...\n",
                          static_cast<int>(g_caught_signal));
        }
        console_print(stdout, "\n[V4.2-GPU] Evolution complete. Final sync...\n");
        if (!gpu_to_gmp()) {
            report_non_finite(g_gmp_state.evolution_count);
            status = 1;
        }
    } else {
        status = 1;
    }

    gpu_gmp_state_clear(&g_gmp_state);
    gpu_release();
    console_print(stdout, "[V4.2-GPU] Shutdown complete.\n");
    if (console_report_write_error("quorvelatrix_v42_gpu")) status = 1;
    return status;
}
