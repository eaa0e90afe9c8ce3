// SPDX-License-Identifier: MIT
// quorvelatrix_v42_gpu end to end on the display the tests run under.
#include "support/subprocess.h"

#include "support/display_required.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Upper limits in milliseconds, not expected times: a step that finishes sooner goes on at once.
// This one is for waits that include device bring-up, the next for a program that has been told to
// stop.
constexpr int STARTUP_MS = 60000;
constexpr int EXIT_MS = 30000;

const char *const BANNER = "╔═══════════════════════════════════════════════════════════╗\n"
                           "║  Quorvelatrix V4.2-GPU - GPU-Accelerated Evolution       ║\n"
                           "║  GMP Precision: 256 bits (77 decimal digits)             ║\n"
                           "║  GPU: OpenGL Compute Shaders (8 parallel dimensions)     ║\n"
                           "║  Hybrid: GPU speed + GMP precision                       ║\n"
                           "╚═══════════════════════════════════════════════════════════╝\n\n";

const char *const START_LINE = "[V4.2-GPU] Starting evolution loop (Press Ctrl+C to stop)...\n\n";
const char *const SHUTDOWN_TAIL = "\n[V4.2-GPU] Evolution complete. Final sync...\n"
                                  "[V4.2-GPU] Shutdown complete.\n";

std::vector<std::string> lines_of(const std::string &text)
{
    // Empty lines are kept as empty strings, and a last piece without a newline still counts as a
    // line. Empty text gives no lines.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string caught_line(int sig)
{
    return "\n[V4.2-GPU] Caught signal " + std::to_string(sig) + ", shutting down...\n";
}

// Whether text matches pattern, where "%d" stands for one or more digits
// (each appended to digits) and "%s" for one or more characters; everything
// else is literal.
bool matches(std::string_view text, std::string_view pattern, std::vector<std::string> *digits)
{
    // Text left over when the pattern ends is a mismatch, so the whole text has to match and not
    // just its beginning.
    if (pattern.empty()) return text.empty();
    if (pattern.substr(0, 2) == "%d") {
        std::size_t n = 0;
        while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
        if (n == 0) return false;
        // The run of digits is taken whole and recorded before the rest is tried. If the rest
        // fails, the entry is removed again, so that another attempt by an enclosing "%s" does not
        // leave stale numbers behind.
        digits->emplace_back(text.substr(0, n));
        if (matches(text.substr(n), pattern.substr(2), digits)) return true;
        digits->pop_back();
        return false;
    }
    if (pattern.substr(0, 2) == "%s") {
        // The shortest piece is tried first and grows until the rest of the pattern fits. In "4.3
        // (Core)" against "%d.%d%s" the digits are 4 and 3, and "%s" grows to take in " (Core)".
        for (std::size_t n = 1; n <= text.size(); ++n) {
            if (matches(text.substr(n), pattern.substr(2), digits)) return true;
        }
        return false;
    }
    return !text.empty() && text[0] == pattern[0] &&
           matches(text.substr(1), pattern.substr(1), digits);
}

bool matches(std::string_view text, std::string_view pattern)
{
    // For callers that need the verdict alone; the numbers found are dropped.
    std::vector<std::string> digits;
    return matches(text, pattern, &digits);
}

// Children of the sanitizer build check their leaks, except one block that
// Mesa's llvmpipe allocates from its JIT-compiled code and still holds when
// glfwTerminate unloads the driver (see lsan.supp).
Subprocess::Options driver_options(Subprocess::Options options = {})
{
    // Options already in the environment are kept and come first in the colon-separated list, so
    // the two settings added here win where both name the same one.
    const char *lsan = std::getenv("LSAN_OPTIONS");
    options.set_env.push_back(std::string("LSAN_OPTIONS=") + (lsan != nullptr ? lsan : "") +
                              ":print_suppressions=0:suppressions=" + LSAN_SUPPRESSIONS);
    return options;
}

// Checks everything the program prints from its banner up to the end of its
// status lines, and returns the number of status lines.
int expect_running_output(const std::string &out)
{
    EXPECT_EQ(out.rfind(BANNER, 0), 0u) << out;
    const std::string device = out.substr(std::min(out.size(), std::string(BANNER).size()));
    const char *const patterns[] = {
        "[GPU] OpenGL %d.%d%s",
        "[GPU] Renderer: %s",
        "[GPU] Max work group size: %d",
        "[GPU] Initialization complete",
    };
    const std::vector<std::string> lines = lines_of(device);
    EXPECT_GE(lines.size(), std::size(patterns) + 2) << out;
    if (lines.size() < std::size(patterns) + 2) return 0;
    for (std::size_t k = 0; k < std::size(patterns); ++k) {
        EXPECT_TRUE(matches(lines[k], patterns[k])) << lines[k];
    }
    EXPECT_NE(device.find(std::string("[GPU] Initialization complete\n") + START_LINE),
              std::string::npos)
        << out;

    int count = 0;
    for (std::size_t k = std::size(patterns) + 2; k < lines.size(); ++k) {
        if (lines[k].empty() || lines[k].rfind("[V4.2-GPU]", 0) == 0) break;
        ++count;
        std::vector<std::string> digits;
        const bool ok =
            matches(lines[k], "Evolution: %d │ Phase: Pluck │ K/γ: 25.0:1 │ Ω: %d.%d │ Rate: %d Hz",
                    &digits);
        EXPECT_TRUE(ok) << lines[k];
        if (ok) {
            EXPECT_EQ(digits[0], std::to_string(10000 * count)) << lines[k];
            EXPECT_EQ(digits[2].size(), 4u) << lines[k];
        }
    }
    return count;
}

TEST(GpuProgramTest, RunsUntilASignalAndShutsDownInOrder)
{
    SKIP_WITHOUT_DISPLAY();
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Subprocess program({QUORVELATRIX_GPU_PROGRAM}, driver_options());
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.read_until("Evolution: 20000 ", STARTUP_MS))
            << program.out() << program.err();
        program.signal(sig);
        const int status = program.wait(EXIT_MS);
        ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(program.err(), "");

        const std::string &out = program.out();
        EXPECT_GE(expect_running_output(out), 2);
        const std::string tail = caught_line(sig) + SHUTDOWN_TAIL;
        ASSERT_GE(out.size(), tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    }
}

TEST(GpuProgramTest, SecondSignalDuringShutdownIsOnlyRecorded)
{
    SKIP_WITHOUT_DISPLAY();
    Subprocess program({QUORVELATRIX_GPU_PROGRAM}, driver_options());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.read_until("Evolution: 10000 ", STARTUP_MS))
        << program.out() << program.err();
    // The next status line is nine batches away, so the first line the
    // program writes after SIGINT is the first line of its shutdown, and it
    // stays stuck in that write until the pipe is drained.
    int filler_fd = -1;
    const long filler = fill_stdout_pipe(program.pid(), filler_fd);
    ASSERT_GT(filler, 0);
    program.signal(SIGINT);
    ASSERT_TRUE(blocked_writing_stdout(program.pid(), EXIT_MS));

    program.signal(SIGTERM);
    program.signal(SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (signal_pending(program.pid()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Both signals were taken, and the write they interrupted carries on.
    EXPECT_FALSE(signal_pending(program.pid()));
    EXPECT_TRUE(blocked_writing_stdout(program.pid(), 1000));
    close(filler_fd);

    const int status = program.wait(EXIT_MS);
    ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string &out = program.out();
    const std::string after_filler =
        std::string(static_cast<std::size_t>(filler), '#') + caught_line(SIGINT) + SHUTDOWN_TAIL;
    ASSERT_GE(out.size(), after_filler.size());
    EXPECT_EQ(out.substr(out.size() - after_filler.size()), after_filler) << out;
}

TEST(GpuProgramTest, SignalDuringStartUpEndsInOrder)
{
    SKIP_WITHOUT_DISPLAY();
    // The program's first line blocks on the full pipe, after its handlers
    // are in place and before the device is brought up.
    Subprocess::Options options;
    options.fill_stdout_pipe = true;
    Subprocess program({QUORVELATRIX_GPU_PROGRAM}, driver_options(options));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(blocked_writing_stdout(program.pid(), EXIT_MS));
    program.signal(SIGTERM);

    const int status = program.wait(EXIT_MS);
    ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string &out = program.out();
    EXPECT_EQ(expect_running_output(out), 0);
    EXPECT_EQ(out.find("Evolution: "), std::string::npos) << out;
    const std::string tail = std::string(START_LINE) + caught_line(SIGTERM) + SHUTDOWN_TAIL;
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

// A display number that no X server holds: no socket file and no abstract
// socket of that name.
std::string unused_display()
{
    std::ifstream sockets_file("/proc/net/unix");
    std::ostringstream listed;
    listed << sockets_file.rdbuf();
    const std::string sockets = listed.str();
    for (int n = 4200;; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(socket.c_str(), F_OK) != 0 && sockets.find(socket + "\n") == std::string::npos) {
            return ":" + std::to_string(n);
        }
    }
}

TEST(GpuProgramTest, DeviceFailuresEndWithStatusOneAndSayWhy)
{
    SKIP_WITHOUT_DISPLAY();
    const std::string no_server = unused_display();
    // GLFW's own reason comes first, then the program's lines; "%s" stands
    // for GLFW's words around the part that must be there.
    const struct {
        const char *what;
        std::vector<std::string> set_env;
        std::vector<std::string> unset_env;
        std::string err;
    } cases[] = {
        {"no display",
         {},
         {"DISPLAY", "WAYLAND_DISPLAY"},
         "[GPU] GLFW: %sDISPLAY%s\n[GPU] GLFW initialization failed\n"},
        {"no X server on the display",
         {"DISPLAY=" + no_server},
         {"WAYLAND_DISPLAY"},
         "[GPU] GLFW: %s" + no_server + "\n[GPU] GLFW initialization failed\n"},
        // Mesa then offers no context above OpenGL 3.3.
        {"OpenGL 3.3 only",
         {"MESA_GL_VERSION_OVERRIDE=3.3", "MESA_GLSL_VERSION_OVERRIDE=330"},
         {},
         "[GPU] GLFW: %s\n[GPU] Window creation failed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Subprocess::Options options;
        options.set_env = c.set_env;
        options.unset_env = c.unset_env;
        Subprocess program({QUORVELATRIX_GPU_PROGRAM}, driver_options(options));
        ASSERT_TRUE(program.started());
        const int status = program.wait(EXIT_MS);
        ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(program.out(), BANNER);
        EXPECT_TRUE(matches(program.err(), c.err + "[ERROR] GPU initialization failed\n"))
            << program.err();
    }
}

// Runs the program until its first status line; then SIGINT must end it in
// order with status 0.
void expect_stops_in_order(Subprocess &program, int sig)
{
    ASSERT_TRUE(program.read_until("Evolution: 10000 ", STARTUP_MS))
        << program.out() << program.err();
    program.signal(sig);
    const int status = program.wait(EXIT_MS);
    ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string tail = caught_line(sig) + SHUTDOWN_TAIL;
    const std::string &out = program.out();
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST(GpuProgramTest, ClosedStandardDescriptorsAreHeldOnDevNull)
{
    SKIP_WITHOUT_DISPLAY();
    // Left closed, the lowest of them would become the X connection, which
    // the program's lines would then corrupt.
    for (int fd : {0, 2}) {
        // Descriptor 1 is not in this list, because the test needs standard output to follow the
        // program's progress.
        SCOPED_TRACE(fd);
        Subprocess::Options options;
        options.closed_descriptors = {fd};
        Subprocess program({QUORVELATRIX_GPU_PROGRAM}, driver_options(options));
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.read_until("[GPU] Initialization complete", STARTUP_MS));
        EXPECT_EQ(descriptor_target(program.pid(), fd), "/dev/null (read-only)");
        expect_stops_in_order(program, SIGINT);
    }
}

TEST(GpuProgramTest, UnwritableOutputEndsWithAWriteError)
{
    SKIP_WITHOUT_DISPLAY();
    for (const UnwritableOutputCase &c : unwritable_output_cases()) {
        SCOPED_TRACE(c.what);
        Subprocess program({QUORVELATRIX_GPU_PROGRAM}, driver_options(c.options));
        ASSERT_TRUE(program.started());
        if (c.break_pipe_after_a_while) {
            ASSERT_TRUE(program.read_until("Evolution: 10000 ", STARTUP_MS)) << program.err();
            program.close_stdout();
        }
        const int status = program.wait(STARTUP_MS);
        if (c.error != nullptr) {
            ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(program.err(),
                      std::string("quorvelatrix_v42_gpu: write error: ") + c.error + "\n");
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << describe_wait_status(status);
            EXPECT_EQ(WTERMSIG(status), SIGPIPE);
        }
    }
}

TEST(GpuProgramTest, StopsWhenStartedWithStopSignalsBlocked)
{
    SKIP_WITHOUT_DISPLAY();
    Subprocess::Options options;
    // A blocked signal mask survives exec, so the program starts with both signals held back and
    // has to unblock them itself. If it did not, SIGTERM would stay pending and the wait would run
    // out.
    options.blocked_signals = {SIGINT, SIGTERM};
    Subprocess program({QUORVELATRIX_GPU_PROGRAM}, driver_options(options));
    ASSERT_TRUE(program.started());
    expect_stops_in_order(program, SIGTERM);
}

TEST(GpuProgramTest, NonBlockingStandardOutputWaitsForTheReader)
{
    SKIP_WITHOUT_DISPLAY();
    for (bool full_from_the_start : {true, false}) {
        SCOPED_TRACE(full_from_the_start ? "pipe full from the start" : "pipe filled mid-run");
        Subprocess::Options options;
        options.nonblocking_stdout = true;
        options.fill_stdout_pipe = full_from_the_start;
        Subprocess program({QUORVELATRIX_GPU_PROGRAM}, driver_options(options));
        ASSERT_TRUE(program.started());
        int filler_fd = -1;
        if (!full_from_the_start) {
            ASSERT_TRUE(program.read_until("Evolution: 10000 ", STARTUP_MS)) << program.err();
            // Through a description of its own: the program's stays non-blocking.
            ASSERT_GT(fill_stdout_pipe(program.pid(), filler_fd), 0);
        }
        // The reader pauses until the program waits for room in the pipe.
        if (full_from_the_start) {
            ASSERT_TRUE(program.stdout_full(STARTUP_MS));
        }
        ASSERT_TRUE(waiting_to_write(program.pid(), STARTUP_MS));
        if (filler_fd >= 0) close(filler_fd);
        ASSERT_TRUE(program.read_until("Evolution: 30000 ", STARTUP_MS)) << program.err();
        program.signal(SIGINT);
        const int status = program.wait(EXIT_MS);
        ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(program.err(), "");
        const std::string tail = caught_line(SIGINT) + SHUTDOWN_TAIL;
        std::string out = program.out();
        std::erase(out, '#');
        ASSERT_GE(out.size(), tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
        EXPECT_GE(expect_running_output(out), 3);
    }
}

TEST(GpuProgramTest, StandardOutputClosedWithoutDevNullEndsWithAWriteError)
{
    SKIP_WITHOUT_DISPLAY();
    // Left free, descriptor 1 would become the X connection.
    std::string why;
    const std::vector<std::string> argv = without_dev_null(QUORVELATRIX_GPU_PROGRAM, ">&-", &why);
    if (argv.empty()) GTEST_SKIP() << why;
    Subprocess program(argv, driver_options());
    ASSERT_TRUE(program.started());
    const int status = program.wait(STARTUP_MS);
    if (program.err().find("unshare") != std::string::npos) GTEST_SKIP() << program.err();
    ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status) << program.err();
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(program.err(), "quorvelatrix_v42_gpu: write error: Bad file descriptor\n");
}

// An X server of the test's own, in a process group of its own, which a
// test may stop, kill or signal together with the program.
class OwnDisplay {
public:
    OwnDisplay()
    {
        // Without a server path server_ stays null and the name empty. Callers therefore check
        // ready() before they use pid() or signal(), which go through server_.
        if (std::string(XVFB_PATH).empty()) return;
        Subprocess::Options options;
        // Zero makes the server the leader of a new process group whose number is its own pid. A
        // test can then put the program into that group, or signal the whole group through the
        // negated pid.
        options.process_group = 0;
        // With -displayfd the server picks a free display number itself and writes it to
        // descriptor 1, so tests that run side by side do not compete for one.
        server_ = std::make_unique<Subprocess>(
            std::vector<std::string>{XVFB_PATH, "-displayfd", "1", "-noreset", "-nolisten", "tcp",
                                     "-screen", "0", "640x480x24"},
            options);
        if (server_->started() && server_->read_until("\n", STARTUP_MS)) {
            // The number is cut at its newline and gets a colon in front: "99\n" becomes ":99".
            name_ = ":" + server_->out().substr(0, server_->out().find('\n'));
        }
    }
    bool ready() const { return !name_.empty(); }
    const std::string &name() const { return name_; }
    pid_t pid() const { return server_->pid(); }
    void signal(int sig) { server_->signal(sig); }

private:
    std::unique_ptr<Subprocess> server_;  // killed and reaped with the display
    std::string name_;
};

TEST(GpuProgramTest, DisplayFailuresEndTheRunInOrder)
{
    SKIP_WITHOUT_DISPLAY();
    if (std::string(XVFB_PATH).empty()) GTEST_SKIP() << "Xvfb was not found when configuring";
    enum class Failure { CtrlCToTheGroup, ServerKilled, ServerStopped, StoppedBeforeStartUp };
    const struct {
        const char *what;
        Failure failure;
        int status;
        const char *err;   // "%d" stands for a number
        const char *tail;  // the end of standard output
    } cases[] = {
        {"Ctrl+C reaches Xvfb too", Failure::CtrlCToTheGroup, 0, "",
         "\n[V4.2-GPU] Caught signal 2, shutting down...\n"
         "\n[V4.2-GPU] Evolution complete. Final sync...\n"
         "[V4.2-GPU] Shutdown complete.\n"},
        {"server killed mid-run", Failure::ServerKilled, 1,
         "[ERROR] Display connection lost at step %d; stopping\n",
         " Hz\n[V4.2-GPU] Shutdown complete.\n"},
        {"server stopped mid-run, then SIGINT", Failure::ServerStopped, 1,
         "[ERROR] Display not answering: the device release made no progress for 5 s\n",
         "\n[V4.2-GPU] Caught signal 2, shutting down...\n"
         "\n[V4.2-GPU] Evolution complete. Final sync...\n"},
        {"server stopped before start-up, then SIGINT", Failure::StoppedBeforeStartUp, 1,
         "[ERROR] Display not answering: device bring-up made no progress for 5 s\n", BANNER},
    };
    // Each case in a function of its own, so that one that fails does not
    // hide the others.
    for (const auto &c : cases)
        [&] {
            SCOPED_TRACE(c.what);
            OwnDisplay display;
            ASSERT_TRUE(display.ready());
            Subprocess::Options options;
            options.set_env = {"DISPLAY=" + display.name()};
            options.unset_env = {"WAYLAND_DISPLAY", "XAUTHORITY"};
            if (c.failure == Failure::CtrlCToTheGroup) options.process_group = display.pid();
            if (c.failure == Failure::StoppedBeforeStartUp) display.signal(SIGSTOP);
            Subprocess program({QUORVELATRIX_GPU_PROGRAM}, driver_options(options));
            ASSERT_TRUE(program.started());
            if (c.failure == Failure::StoppedBeforeStartUp) {
                ASSERT_TRUE(program.read_until(BANNER, STARTUP_MS));
                // Bring-up under way: waiting for the stopped server's answer.
                std::vector<long> calls = polling_calls();
                calls.insert(calls.end(), {SYS_read, SYS_recvmsg, SYS_recvfrom});
                ASSERT_TRUE(in_system_call(program.pid(), calls, STARTUP_MS));
            } else {
                ASSERT_TRUE(program.read_until("Evolution: 20000 ", STARTUP_MS)) << program.err();
            }
            switch (c.failure) {
            case Failure::CtrlCToTheGroup:
                kill(-display.pid(), SIGINT);
                break;
            case Failure::ServerKilled:
                display.signal(SIGKILL);
                break;
            case Failure::ServerStopped:
                display.signal(SIGSTOP);
                program.signal(SIGINT);
                break;
            case Failure::StoppedBeforeStartUp:
                program.signal(SIGINT);
                break;
            }
            // The watchdog's seconds and more.
            const int status = program.wait(20000);
            ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status) << "\n"
                                           << program.out() << program.err();
            EXPECT_EQ(WEXITSTATUS(status), c.status);
            EXPECT_TRUE(matches(program.err(), c.err)) << program.err();
            const std::string &out = program.out();
            const std::string tail = c.tail;
            ASSERT_GE(out.size(), tail.size()) << out;
            EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
        }();
}

// Reads the child's output until it ends or ms pass, whichever comes first.
void read_for(Subprocess &child, int ms)
{
    child.read_until("\x01 never printed", ms);
}

// The CPUs the test may run on.
cpu_set_t allowed_cpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) CPU_ZERO(&allowed);
    return allowed;
}

// The last of those CPUs alone; empty if none is known.
cpu_set_t last_cpu(const cpu_set_t &allowed)
{
    cpu_set_t only;
    CPU_ZERO(&only);
    for (int k = CPU_SETSIZE - 1; k >= 0; --k) {
        if (CPU_ISSET(static_cast<std::size_t>(k), &allowed)) {
            CPU_SET(static_cast<std::size_t>(k), &only);
            break;
        }
    }
    return only;
}

// Moves every thread of process pid to the CPUs and to the policy (SCHED_IDLE
// as `chrt -i 0` would have started it, or SCHED_OTHER); the threads it
// starts later inherit both. Returns whether every thread took both.
bool set_threads(pid_t pid, const cpu_set_t &cpus, int policy)
{
    const sched_param no_priority = {};
    std::error_code error;
    bool all = true;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const pid_t tid = std::stoi(task.path().filename().string());
        all &= sched_setaffinity(tid, sizeof cpus, &cpus) == 0;
        all &= sched_setscheduler(tid, policy, &no_priority) == 0;
    }
    return all && !error;
}

TEST(GpuProgramTest, StarvedOfCpuStillStopsInOrder)
{
    SKIP_WITHOUT_DISPLAY();
    const cpu_set_t allowed = allowed_cpus();
    const cpu_set_t cpu = last_cpu(allowed);
    ASSERT_EQ(CPU_COUNT(&cpu), 1);
    // Longer than the watchdog's 5 s: long enough for it to have ended a run
    // it took for stalled.
    constexpr int STARVED_MS = 7000;
    for (bool in_bring_up : {true, false}) {
        SCOPED_TRACE(in_bring_up ? "stopped during bring-up" : "stopped mid-run");
        Subprocess::Options options = driver_options();
        options.process_group = 0;
        options.fill_stdout_pipe = in_bring_up;
        Subprocess program({QUORVELATRIX_GPU_PROGRAM}, options);
        ASSERT_TRUE(program.started());
        if (in_bring_up) {
            // Held in its first line, before the bring-up, until the test reads.
            ASSERT_TRUE(blocked_writing_stdout(program.pid(), EXIT_MS));
        } else {
            ASSERT_TRUE(program.read_until("Evolution: 10000 ", STARTUP_MS))
                << program.out() << program.err();
        }
        // At SCHED_IDLE, on one CPU with a busy loop at the default policy,
        // the program runs for a few milliseconds a second and otherwise
        // waits to run.
        Subprocess::Options busy_options;
        busy_options.process_group = 0;
        Subprocess busy({"/bin/sh", "-c", "while :; do :; done"}, busy_options);
        ASSERT_TRUE(busy.started());
        ASSERT_TRUE(set_threads(busy.pid(), cpu, SCHED_OTHER));
        ASSERT_TRUE(set_threads(program.pid(), cpu, SCHED_IDLE));
        program.signal(SIGINT);
        ASSERT_TRUE(wait_until_signals_taken(program.pid(), EXIT_MS));
        read_for(program, STARVED_MS);
        busy.kill_group();
        // Its CPUs back, and its policy where this user may raise it again, so
        // that other work on that one CPU cannot starve its shutdown.
        set_threads(program.pid(), allowed, SCHED_OTHER);

        const int status = program.wait(STARTUP_MS);
        ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status) << "\n" << program.err();
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(program.err(), "");
        const std::string &out = program.out();
        std::string tail = caught_line(SIGINT) + SHUTDOWN_TAIL;
        if (in_bring_up) tail = START_LINE + tail;
        ASSERT_GE(out.size(), tail.size()) << out;
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    }
}

TEST(GpuProgramTest, SigalrmKeepsItsDefaultAction)
{
    SKIP_WITHOUT_DISPLAY();
    for (bool shutting_down : {false, true}) {
        SCOPED_TRACE(shutting_down ? "during the shutdown" : "mid-run");
        Subprocess::Options options = driver_options();
        options.process_group = 0;
        Subprocess program({QUORVELATRIX_GPU_PROGRAM}, options);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.read_until("Evolution: 10000 ", STARTUP_MS))
            << program.out() << program.err();
        EXPECT_EQ(program.caught_signals() & signal_bit(SIGALRM), 0u);
        int filler_fd = -1;
        if (shutting_down) {
            // Held in the first line of its shutdown.
            ASSERT_GT(fill_stdout_pipe(program.pid(), filler_fd), 0);
            program.signal(SIGINT);
            ASSERT_TRUE(blocked_writing_stdout(program.pid(), EXIT_MS));
        }
        program.signal(SIGALRM);
        if (filler_fd >= 0) close(filler_fd);
        const int status = program.wait(EXIT_MS);
        ASSERT_TRUE(WIFSIGNALED(status)) << describe_wait_status(status);
        EXPECT_EQ(WTERMSIG(status), SIGALRM);
        EXPECT_EQ(program.out().find("Shutdown complete"), std::string::npos);
    }
}

TEST(GpuProgramStressTest, StopsInOrderAtRandomMomentsAndThroughSignalBursts)
{
    SKIP_WITHOUT_DISPLAY();
    std::mt19937_64 generator = stress_generator();
    auto any_stop_signal = [&] {
        return std::uniform_int_distribution<int>(0, 1)(generator) == 0 ? SIGINT : SIGTERM;
    };
    for (int run = 0; run < 20; ++run) {
        // From the moment the handlers are in place: a quarter of the runs
        // within device bring-up, the rest anywhere in the first 600 ms.
        const int limit = std::uniform_int_distribution<int>(0, 3)(generator) == 0 ? 150 : 600;
        const std::chrono::milliseconds delay(
            std::uniform_int_distribution<int>(0, limit)(generator));
        const int sig = any_stop_signal();
        const bool burst = run % 2 == 1;
        SCOPED_TRACE("run " + std::to_string(run) + ", signal " + std::to_string(sig) + " after " +
                     std::to_string(delay.count()) + " ms" + (burst ? ", then a burst" : ""));
        Subprocess program({QUORVELATRIX_GPU_PROGRAM}, driver_options());
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(
            wait_for_handlers(program, signal_bit(SIGINT) | signal_bit(SIGTERM), true, EXIT_MS));
        std::this_thread::sleep_for(delay);
        program.signal(sig);
        // Thirty more over the next ~30 ms: the batch under way ends and the
        // shutdown runs meanwhile.
        std::vector<int> sent = {sig};
        for (int k = 0; burst && k < 30; ++k) {
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(generator)));
            sent.push_back(any_stop_signal());
            program.signal(sent.back());
        }
        const int status = program.wait(EXIT_MS);
        ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(program.err(), "");
        const std::string &out = program.out();
        EXPECT_GE(expect_running_output(out), 0);
        // The caught-signal line names one of the signals sent.
        bool named = false;
        for (int s : {SIGINT, SIGTERM}) {
            const std::string tail = caught_line(s) + SHUTDOWN_TAIL;
            named |= std::count(sent.begin(), sent.end(), s) > 0 && out.size() >= tail.size() &&
                     out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
        }
        EXPECT_TRUE(named) << out;
    }
}

}  // namespace
