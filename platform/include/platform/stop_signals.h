// SPDX-License-Identifier: MIT
// Stop requests: SIGINT and SIGTERM turned into a flag that a program's main
// loop tests. Both programs install them first thing, so that a request in
// the first milliseconds already leads to the orderly stop.
#pragma once

// What a later delivery of a signal already taken does.
enum class StopRepeat {
    // Ends the process by that signal at once, without the shutdown: a
    // person asking a second time means it (the CPU program).
    Ends,
    // Is recorded like the first, and the shutdown runs on (the GPU program).
    Recorded,
};

// Within this time of the first delivery, the same signal again is the same
// request: GNU timeout and some supervisors signal the child and then its
// whole process group, which holds the child too. With StopRepeat::Ends the
// handler compares a repeat's time with the first one's: later than this, it
// gives the signal its default action back and raises it again. No other
// signal (SIGALRM included) is touched.
inline constexpr long long STOP_REPEAT_MERGE_NS = 200'000'000;

// Installs the handler for SIGINT, then for SIGTERM, and unblocks both (a
// mask inherited from a supervisor would hold them pending for ever). The
// handler only records the request; interrupted writes resume. With
// StopRepeat::Ends each signal is blocked neither while its handler runs nor
// after, and the handler stays installed until a second request ends the
// process.
void stop_signals_install(StopRepeat repeat);

// Called from the handler after it has recorded a request, first or later,
// with the signal's number; it must be async-signal-safe. Null for none.
void stop_signals_set_hook(void (*hook)(int sig));

// Whether SIGINT or SIGTERM has arrived.
bool stop_requested();

// The number of the last stop signal taken, 0 while none has come.
int stop_signal();
