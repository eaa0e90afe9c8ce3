// SPDX-License-Identifier: MIT
// The GPU program's hold on its X display: a lost connection recorded, and a
// watchdog for a display that no longer answers after a stop request.
#include "gpu/gpu_display.h"

#include "platform/stop_signals.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <cstdio>
#include <cstring>
#include <iterator>

// glfw3native.h would bring in the XRandR headers for this one declaration.
extern "C" Display *glfwGetX11Display(void);

namespace {

volatile sig_atomic_t g_lost = 0;
volatile sig_atomic_t g_stage = 0;  // a GpuStage
volatile sig_atomic_t g_armed = 0;

// Xlib calls this after the IO error handler; as it returns, Xlib goes on
// with the display marked broken (its calls on it then do nothing) instead
// of ending the process.
void go_on_without_display(Display * /*display*/, void * /*data*/) {}

// Xlib's default prints "XIO: fatal IO error"; the exit handler that follows
// is what ends the process, unless it is replaced.
int record_lost_display(Display * /*display*/)
{
    g_lost = 1;
    return 0;
}

// The watchdog's lines, made at installation: the handler only writes them.
constexpr const char *STAGE_NAMES[] = {"", "device bring-up", "the batch under way",
                                       "the final sync", "the device release"};
char g_stage_lines[std::size(STAGE_NAMES)][96];

long long cpu_time_ns()
{
    timespec used = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<long long>(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
}

// Less CPU time than this in a second (all threads together) is waiting,
// not working: a shader compiling or a batch running keeps a core busy.
constexpr long long BUSY_NS_PER_SECOND = 20'000'000;

std::atomic<long long> g_cpu_at_last_tick{0};
static_assert(std::atomic<long long>::is_always_lock_free);
volatile sig_atomic_t g_idle_seconds = 0;

// Once a second while armed.
void on_watchdog(int /*sig*/)
{
    const int saved_errno = errno;
    const int stage = g_stage;
    if (stage <= 0 || stage >= static_cast<int>(std::size(STAGE_NAMES))) {
        errno = saved_errno;
        return;  // the stage ended as the alarm went off
    }
    const long long now = cpu_time_ns();
    g_idle_seconds =
        now - g_cpu_at_last_tick.exchange(now) < BUSY_NS_PER_SECOND ? g_idle_seconds + 1 : 0;
    if (g_idle_seconds >= static_cast<sig_atomic_t>(GPU_WATCHDOG_SECONDS)) {
        const char *line = g_stage_lines[stage];
        const ssize_t written = write(STDERR_FILENO, line, std::strlen(line));
        (void)written;
        _exit(1);
    }
    alarm(1);
    errno = saved_errno;
}

void arm_once()
{
    if (g_armed != 0) return;
    g_armed = 1;
    g_idle_seconds = 0;
    g_cpu_at_last_tick.store(cpu_time_ns());
    alarm(1);
}

}  // namespace

void gpu_display_guard_install()
{
    XSetIOErrorHandler(record_lost_display);

    for (std::size_t k = 1; k < std::size(STAGE_NAMES); ++k) {
        std::snprintf(g_stage_lines[k], sizeof g_stage_lines[k],
                      "[ERROR] Display not answering: %s made no progress for %u s\n",
                      STAGE_NAMES[k], GPU_WATCHDOG_SECONDS);
    }
    struct sigaction action = {};
    action.sa_handler = on_watchdog;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
}

void gpu_display_guard_connection()
{
    if (Display *display = glfwGetX11Display()) {
        XSetIOErrorExitHandler(display, go_on_without_display, nullptr);
    }
}

bool gpu_display_lost()
{
    return g_lost != 0;
}

bool gpu_display_poll()
{
    Display *display = g_lost == 0 ? glfwGetX11Display() : nullptr;
    if (display == nullptr) return g_lost == 0;
    pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    // Only then can GLFW read without waiting: it takes the events queued
    // so far, then meets the end of a closed connection.
    if (poll(&connection, 1, 0) > 0) glfwPollEvents();
    return g_lost == 0;
}

void gpu_watchdog_stage(GpuStage stage)
{
    g_stage = 0;
    alarm(0);
    g_armed = 0;
    g_stage = static_cast<sig_atomic_t>(stage);
    if (stage != GpuStage::Idle && stop_requested()) arm_once();
}

void gpu_watchdog_on_stop(int /*sig*/)
{
    if (g_stage != 0) arm_once();
}
