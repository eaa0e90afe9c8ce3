// SPDX-License-Identifier: MIT
// Stop requests by SIGINT and SIGTERM, shared by both programs.
#include "platform/stop_signals.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace {

volatile sig_atomic_t g_stop_requested = 0;
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_repeat_ends = 0;

// When each signal was first taken (CLOCK_MONOTONIC, ns; 0 before), read and
// written only by the handler, which may interrupt itself. A repeat compares
// its own time with it, so no timer (and no signal of its own, such as
// SIGALRM, which stays the user's) closes the window.
using Stamp = std::atomic<long long>;
static_assert(Stamp::is_always_lock_free);
Stamp g_first_taken[2];

std::atomic<void (*)(int)> g_hook{nullptr};
static_assert(std::atomic<void (*)(int)>::is_always_lock_free);

long long monotonic_ns()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void set_default_action(int sig)
{
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
}

// The handlers realign their stack: the x86-64 ABI promises 16 bytes at
// entry, which the compiler's aligned vector stores rely on, but an emulator
// such as qemu-user 7.2 may enter a handler with the stack 8 bytes off.
#if defined(__x86_64__)
#define STOP_SIGNAL_HANDLER __attribute__((force_align_arg_pointer))
#else
#define STOP_SIGNAL_HANDLER
#endif

STOP_SIGNAL_HANDLER void handle_stop(int sig)
{
    const int saved_errno = errno;
    Stamp &first = g_first_taken[sig == SIGINT ? 0 : 1];
    const long long now = monotonic_ns();
    long long expected = 0;
    const bool first_time = first.compare_exchange_strong(expected, now);
    // A repeat within the window is the same request; a later one is a
    // second request, which meets the default action here and now. The
    // signal is not blocked in its handler, so raise delivers it at once.
    if (g_repeat_ends != 0 && !first_time && now - expected > STOP_REPEAT_MERGE_NS) {
        set_default_action(sig);
        raise(sig);
    }
    g_stop_signal = sig;
    g_stop_requested = 1;
    if (void (*hook)(int) = g_hook.load()) hook(sig);
    errno = saved_errno;
}

void install(int sig, StopRepeat repeat)
{
    struct sigaction action = {};
    action.sa_handler = handle_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (repeat == StopRepeat::Ends) {
        action.sa_flags |= SA_NODEFER;
    } else {
        sigaddset(&action.sa_mask, sig);
    }
    sigaction(sig, &action, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

}  // namespace

void stop_signals_install(StopRepeat repeat)
{
    g_repeat_ends = repeat == StopRepeat::Ends ? 1 : 0;
    install(SIGINT, repeat);
    install(SIGTERM, repeat);
}

void stop_signals_set_hook(void (*hook)(int sig))
{
    g_hook.store(hook);
}

bool stop_requested()
{
    return g_stop_requested != 0;
}

int stop_signal()
{
    return g_stop_signal;
}
