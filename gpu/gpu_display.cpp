// SPDX-License-Identifier: MIT
// The GPU program's hold on its X display: a lost connection recorded, and a
// watchdog for a display that no longer answers after a stop request.
#include "gpu/gpu_display.h"

#include "platform/stop_signals.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

// glfw3native.h would bring in the XRandR headers for this one declaration.
extern "C" Display *glfwGetX11Display(void);

namespace {

volatile sig_atomic_t g_lost = 0;
// Shared by the main thread, its signal handler and the watchdog's thread.
std::atomic<int> g_stage{0};  // a GpuStage
std::atomic<int> g_armed{0};
static_assert(std::atomic<int>::is_always_lock_free);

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

// The watchdog's lines, made at installation: the watchdog only writes them.
constexpr const char *STAGE_NAMES[] = {"", "device bring-up", "the batch under way",
                                       "the final sync", "the device release"};
char g_stage_lines[std::size(STAGE_NAMES)][96];

constexpr long long NS_PER_SECOND = 1'000'000'000;

long long clock_ns(clockid_t clock)
{
    timespec t = {};
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * NS_PER_SECOND + t.tv_nsec;
}

// Less than this in a second, all the program's threads together, running
// or waiting on a run queue for a CPU, is waiting on something else: a
// shader compiling or a batch running keeps a thread busy, and one that is
// starved of CPU (SCHED_IDLE or nice 19 beside a busy loop) still waits to
// run, which is not a stall.
constexpr long long BUSY_NS_PER_SECOND = 20'000'000;

// The time the program's other threads have run and waited to run, from
// each one's schedstat (run time, then run-queue wait, in ns). -1 when
// /proc does not tell; the CPU time alone then stands for it.
long long active_ns_from_schedstat(pid_t own_tid)
{
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    long long total = 0;
    bool any = false;
    while (const dirent *entry = readdir(tasks)) {
        char *end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || tid == own_tid) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", tid);
        FILE *file = std::fopen(path, "r");
        if (file == nullptr) continue;  // the thread has just exited
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        if (std::fscanf(file, "%llu %llu", &running, &waiting) == 2) {
            total += static_cast<long long>(running + waiting);
            any = true;
        }
        std::fclose(file);
    }
    closedir(tasks);
    return any ? total : -1;
}

long long active_ns(pid_t own_tid)
{
    const long long from_schedstat = active_ns_from_schedstat(own_tid);
    if (from_schedstat >= 0) return from_schedstat;
    return clock_ns(CLOCK_PROCESS_CPUTIME_ID) - clock_ns(CLOCK_THREAD_CPUTIME_ID);
}

// The watchdog: a thread of its own on a timer of its own (a timerfd), so
// that no signal is taken from the user. Arming bumps the epoch and makes
// the timer expire at once, then every second; any stage change disarms it.
int g_timer_fd = -1;
std::atomic<unsigned> g_epoch{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

void set_timer(long long first_ns, long long interval_ns)
{
    const itimerspec when = {{interval_ns / NS_PER_SECOND, interval_ns % NS_PER_SECOND},
                             {first_ns / NS_PER_SECOND, first_ns % NS_PER_SECOND}};
    timerfd_settime(g_timer_fd, 0, &when, nullptr);
}

[[noreturn]] void end_unanswered(int stage)
{
    const char *line = g_stage_lines[stage];
    const ssize_t written = write(STDERR_FILENO, line, std::strlen(line));
    (void)written;
    _exit(1);
}

void *watch(void * /*unused*/)
{
    const pid_t own_tid = static_cast<pid_t>(syscall(SYS_gettid));
    unsigned epoch = 0;
    long long checked_at = 0;
    long long active_at = 0;
    long long stalled_ns = 0;
    for (;;) {
        uint64_t expirations = 0;
        if (read(g_timer_fd, &expirations, sizeof expirations) < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return nullptr;  // no timer: no watchdog
        }
        const unsigned now_epoch = g_epoch.load();
        const int stage = g_stage;
        if (g_armed == 0 || stage <= 0 || stage >= static_cast<int>(std::size(STAGE_NAMES))) {
            continue;  // the stage ended as the timer went off
        }
        const long long now = clock_ns(CLOCK_MONOTONIC);
        const long long active = active_ns(own_tid);
        if (now_epoch != epoch) {
            epoch = now_epoch;
            stalled_ns = 0;
        } else {
            const long long elapsed = now - checked_at;
            const long long used = active - active_at;
            // A thread that ended lowers the sum: that is progress too.
            const bool idle = used >= 0 && used * NS_PER_SECOND < BUSY_NS_PER_SECOND * elapsed;
            stalled_ns = idle ? stalled_ns + elapsed : 0;
        }
        checked_at = now;
        active_at = active;
        if (stalled_ns >= static_cast<long long>(GPU_WATCHDOG_SECONDS) * NS_PER_SECOND &&
            g_epoch.load() == epoch && g_stage == stage) {
            end_unanswered(stage);
        }
    }
}

void start_watchdog()
{
    g_timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (g_timer_fd < 0) return;
    // With every signal blocked, the stop signals are taken by the threads
    // that do the work, as before there was a watchdog.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, watch, nullptr) != 0) {
        close(g_timer_fd);
        g_timer_fd = -1;
    }
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void arm_once()
{
    if (g_timer_fd < 0 || g_armed.exchange(1) != 0) return;
    g_epoch.fetch_add(1);
    set_timer(1, NS_PER_SECOND);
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
    start_watchdog();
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
    if (g_timer_fd >= 0) set_timer(0, 0);
    g_armed = 0;
    g_stage = static_cast<int>(stage);
    if (stage != GpuStage::Idle && stop_requested()) arm_once();
}

void gpu_watchdog_on_stop(int /*sig*/)
{
    if (g_stage != 0) arm_once();
}
