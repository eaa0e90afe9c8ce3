// SPDX-License-Identifier: MIT
// quorvelatrix_v42: evolves the 256-bit analog state tick by tick until
// SIGINT or SIGTERM.
#include "engine/engine.h"
#include "platform/console.h"
#include "platform/fp_mode.h"
#include "platform/stop_signals.h"

#include <sys/prctl.h>
#include <time.h>

namespace {

AnalogState g_state;

}  // namespace

int main()
{
    if (!console_hold_standard_descriptors("quorvelatrix_v42")) return 1;
    // Before any other start-up work: a request from here on stops in order.
    stop_signals_install(StopRepeat::Ends);
    // Before the first 256-bit operation, whose check of the exact
    // operations against GMP runs in the mode of the run.
    fp_enable_flush_to_zero();
    // The default 50 us timer slack would stretch every 30.5 us sleep to
    // nearly three times its length.
    prctl(PR_SET_TIMERSLACK, 1ul, 0ul, 0ul, 0ul);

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
    while (!stop_requested() && console_write_error() == 0) {
        evolution_tick(&g_state, stdout);
        nanosleep(&pause, nullptr);
    }

    cleanup_analog_state(&g_state);
    console_print(stdout,
                  "\n[V4.2] Evolution complete. Final state preserved with arbitrary precision.\n");
    return console_report_write_error("quorvelatrix_v42") ? 1 : 0;
}
