// quorvelatrix_v42: evolves the 256-bit analog state tick by tick until
// SIGINT or SIGTERM.
#include "engine/console.h"
#include "engine/engine.h"
#include "engine/fast_paths.h"

#include <signal.h>
#include <sys/prctl.h>
#include <time.h>

AnalogState g_state;
volatile sig_atomic_t running = 1;

void signal_handler(int /*sig*/)
{
    running = 0;
}

namespace {

// One-shot, unblocked and not restarting, as System V's signal() installs
// handlers: a second signal of the same kind meets the default action, and a
// sleep or write it interrupts is not resumed.
void install_stop_handler(int sig)
{
    struct sigaction action = {};
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    sigaction(sig, &action, nullptr);
}

}  // namespace

int main()
{
    fp_enable_flush_to_zero();
    // In the floating-point mode of the run; prints nothing either way.
    fast_paths_check();
    // The default 50 us timer slack would stretch every 30.5 us sleep to
    // nearly three times its length.
    prctl(PR_SET_TIMERSLACK, 1ul, 0ul, 0ul, 0ul);
    install_stop_handler(SIGINT);
    install_stop_handler(SIGTERM);

    std::printf("╔═══════════════════════════════════════════════════════════════╗\n");
    std::printf("║  Quorvelatrix V4.2 - Arbitrary Precision Evolution          ║\n");
    std::printf("║  GMP Precision: %d bits (%d decimal digits)                 ║\n",
                GMP_PRECISION_BITS, GMP_PRECISION_DIGITS);
    std::printf("║  WHY: Cryptographic consensus, financial apps, long stability║\n");
    engine_print(stdout, "╚═══════════════════════════════════════════════════════════════╝\n\n");

    init_analog_state(&g_state);
    engine_print(stdout, "\n[V4.2] Starting evolution loop (Press Ctrl+C to stop)...\n\n");

    const timespec pause = {0, 30517};
    while (running) {
        evolution_tick(&g_state, stdout);
        nanosleep(&pause, nullptr);
    }

    cleanup_analog_state(&g_state);
    engine_print(stdout, "\n[V4.2] Evolution complete. Final state preserved with arbitrary precision.\n");
    return 0;
}
