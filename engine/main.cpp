// quorvelatrix_v42: evolves the 256-bit analog state tick by tick until
// SIGINT or SIGTERM.
#include "engine/engine.h"
#include "platform/console.h"
#include "platform/fp_mode.h"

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

// One-shot and unblocked, as System V's signal() installs handlers: a second
// signal of the same kind meets the default action. Unlike System V's, the
// handler restarts the write it interrupts, so that the tick under way still
// prints all of its lines (Linux never restarts nanosleep, so the sleep is
// still cut short). A signal the program was started with blocked is let
// through once its handler is in place.
void install_stop_handler(int sig)
{
    struct sigaction action = {};
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER | SA_RESTART);
    sigaction(sig, &action, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

}  // namespace

int main()
{
    console_hold_standard_descriptors();
    fp_enable_flush_to_zero();
    // In the floating-point mode of the run; prints nothing either way.
    fast_paths_check();
    // The default 50 us timer slack would stretch every 30.5 us sleep to
    // nearly three times its length.
    prctl(PR_SET_TIMERSLACK, 1ul, 0ul, 0ul, 0ul);
    install_stop_handler(SIGINT);
    install_stop_handler(SIGTERM);

    console_print(stdout, "╔═══════════════════════════════════════════════════════════════╗\n");
    console_print(stdout, "║  Quorvelatrix V4.2 - Arbitrary Precision Evolution          ║\n");
    console_print(stdout, "║  GMP Precision: %d bits (%d decimal digits)                 ║\n",
                  GMP_PRECISION_BITS, GMP_PRECISION_DIGITS);
    console_print(stdout, "║  WHY: Cryptographic consensus, financial apps, long stability║\n");
    console_print(stdout, "╚═══════════════════════════════════════════════════════════════╝\n\n");

    init_analog_state(&g_state);
    console_print(stdout, "\n[V4.2] Starting evolution loop (Press Ctrl+C to stop)...\n\n");

    // A line that could not be written stops the loop as a signal does.
    const timespec pause = {0, 30517};
    while (running && console_write_error() == 0) {
        evolution_tick(&g_state, stdout);
        nanosleep(&pause, nullptr);
    }

    cleanup_analog_state(&g_state);
    console_print(stdout, "\n[V4.2] Evolution complete. Final state preserved with arbitrary precision.\n");
    return console_report_write_error("quorvelatrix_v42") ? 1 : 0;
}
