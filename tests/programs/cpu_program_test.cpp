// SPDX-License-Identifier: MIT
// quorvelatrix_v42 end to end: its console text, its signals, its exit.
#include "support/expected_text.h"
#include "support/subprocess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int TIMEOUT_MS = 30000;

const std::string STARTUP = "╔═══════════════════════════════════════════════════════════════╗\n"
                            "║  Quorvelatrix V4.2 - Arbitrary Precision Evolution          ║\n"
                            "║  GMP Precision: 256 bits (77 decimal digits)                 ║\n"
                            "║  WHY: Cryptographic consensus, financial apps, long stability║\n"
                            "╚═══════════════════════════════════════════════════════════════╝\n"
                            "\n" +
                            std::string(EXPECTED_STARTUP_REPORT) +
                            "\n"
                            "[V4.2] Starting evolution loop (Press Ctrl+C to stop)...\n"
                            "\n";

const std::string FIRST_BLOCK(EXPECTED_FIRST_STATUS_BLOCK);

const std::string CLOSING =
    "\n[V4.2] Evolution complete. Final state preserved with arbitrary precision.\n";

constexpr unsigned long long STOP_SIGNALS = signal_bit(SIGINT) | signal_bit(SIGTERM);

// The options with LeakSanitizer's check at exit switched off (in a
// sanitizer build; elsewhere the variable means nothing).
SubprocessOptions without_leak_check(SubprocessOptions options = {})
{
    const char *asan = std::getenv("ASAN_OPTIONS");
    options.set_env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                              ":detect_leaks=0");
    return options;
}

// A child whose first write blocks until the test reads.
SubprocessOptions with_full_stdout_pipe()
{
    SubprocessOptions options;
    options.fill_stdout_pipe = true;
    return options;
}

// The timer slack of a run of the program once it prints, in nanoseconds;
// -errno when /proc refuses it (only a holder of CAP_SYS_NICE over the
// process may read it), -ECHILD with its standard error when it did not run.
long timer_slack_of_a_run(const SubprocessOptions &options, std::string &err)
{
    Subprocess child({QUORVELATRIX_V42_PATH}, options);
    if (!child.started() || !child.read_until("Evolution: 0 │", TIMEOUT_MS)) {
        child.wait(TIMEOUT_MS);
        err = child.err();
        return -ECHILD;
    }
    const std::string path = "/proc/" + std::to_string(child.pid()) + "/timerslack_ns";
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return -errno;
    long slack = 0;
    const bool read = std::fscanf(file, "%ld", &slack) == 1;
    const int error = errno;
    std::fclose(file);
    return read ? slack : -error;
}

// Why the tests that watch the program's handlers or blocked writes through
// /proc cannot run under an emulator.
constexpr const char *EMULATOR_HIDES_HANDLERS =
    "under an emulator /proc shows the emulator's signal handlers and system calls, not the program's";

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The program takes the same signal again within this time of the first as
// the same request.
constexpr auto REPEAT_WINDOW = std::chrono::milliseconds(200);

// Waits until process pid has taken the signals sent to it, then until the
// repeat window of the last one has closed: it opened when the handler ran,
// before the signal was seen taken.
bool wait_past_repeat_window(pid_t pid)
{
    if (!wait_until_signals_taken(pid, TIMEOUT_MS)) return false;
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + REPEAT_WINDOW +
                                  std::chrono::milliseconds(20));
    return true;
}

TEST(CpuProgramTest, PrintsItsTextAndStopsInOrderOnSigintAndSigterm)
{
    std::string stopped_text[2];
    const int signals[2] = {SIGINT, SIGTERM};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(signals[run] == SIGINT ? "SIGINT" : "SIGTERM");
        Subprocess child({QUORVELATRIX_V42_PATH});
        ASSERT_TRUE(child.started());
        // The second run goes on for longer, so that the runs stop at
        // different ticks.
        const char *until = run == 0 ? "Evolution: 200 │" : "Evolution: 600 │";
        ASSERT_TRUE(child.read_until(until, TIMEOUT_MS)) << child.out();
        child.signal(signals[run]);
        const int status = child.wait(TIMEOUT_MS);
        ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(child.err(), "");

        const std::string &out = child.out();
        EXPECT_EQ(out.substr(0, STARTUP.size() + FIRST_BLOCK.size()), STARTUP + FIRST_BLOCK);
        // On the first controller call the trend is far below -0.1, so
        // Pluck moves to Sustain before the block of tick 100.
        const std::string after_first = out.substr(STARTUP.size() + FIRST_BLOCK.size());
        EXPECT_EQ(after_first.rfind("[PHASE] Pluck → Sustain: CV=", 0), 0u) << after_first;
        EXPECT_NE(after_first.find(":1\nEvolution: 100 │ Phase: Sustain │ K/γ: 66.7:1 │ Ω: 1.0"),
                  std::string::npos);
        // The tick under way ends (with its block, if it has one), then the
        // closing line follows an empty line.
        ASSERT_TRUE(ends_with(out, "\n" + CLOSING)) << out.substr(out.size() - 200);
        EXPECT_EQ(count_occurrences(out, CLOSING), 1u);
        stopped_text[run] = out.substr(0, out.size() - CLOSING.size());
    }
    // The program is deterministic: the shorter run's text is where the
    // longer one began.
    ASSERT_LT(stopped_text[0].size(), stopped_text[1].size());
    EXPECT_EQ(stopped_text[1].substr(0, stopped_text[0].size()), stopped_text[0]);
}

TEST(CpuProgramTest, SleepsWithOneNanosecondTimerSlack)
{
    // 1 ns, not the default 50 us that would stretch every 30.5 us sleep.
    std::string err;
    long slack = timer_slack_of_a_run({}, err);
    if (slack == -EPERM) {
        // The owner of a user namespace holds every capability over the
        // processes in it.
        SubprocessOptions in_namespace;
        in_namespace.launcher = {"/usr/bin/unshare", "--user", "--"};
        slack = timer_slack_of_a_run(in_namespace, err);
        if (slack == -ECHILD) {
            GTEST_SKIP() << "the timer slack of another process needs CAP_SYS_NICE over it, and "
                            "no user namespace could be made for the program: "
                         << err;
        }
    }
    EXPECT_EQ(slack, 1) << err;
}

TEST(CpuProgramTest, SignalBeforeTheFirstTickGivesNoStatusBlock)
{
    if (subprocess_emulated()) GTEST_SKIP() << EMULATOR_HIDES_HANDLERS;
    // With its standard output pipe full, the program cannot get past the
    // banner, so no tick can run before the signal lands.
    Subprocess child({QUORVELATRIX_V42_PATH}, with_full_stdout_pipe());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(blocked_writing_stdout(child.pid(), TIMEOUT_MS));
    child.signal(SIGINT);
    const int status = child.wait(TIMEOUT_MS);
    ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The write the signal interrupted resumes: nothing of the banner is lost.
    EXPECT_EQ(child.out(), STARTUP + CLOSING);
}

TEST(CpuProgramTest, SecondSigintMeetsTheDefaultAction)
{
    if (subprocess_emulated()) GTEST_SKIP() << EMULATOR_HIDES_HANDLERS;
    // The pipe is full, so the program stays blocked before its closing
    // line until the test reads; a SIGINT after the first one's repeat
    // window is a second request.
    Subprocess child({QUORVELATRIX_V42_PATH}, with_full_stdout_pipe());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(wait_for_handlers(child, STOP_SIGNALS, true, TIMEOUT_MS));
    child.signal(SIGINT);
    ASSERT_TRUE(wait_past_repeat_window(child.pid()));
    // Both handlers stay: the second SIGINT's is what gives it its default
    // action.
    EXPECT_EQ(child.caught_signals() & STOP_SIGNALS, STOP_SIGNALS);
    child.signal(SIGINT);
    const int status = child.wait(TIMEOUT_MS);
    ASSERT_TRUE(WIFSIGNALED(status)) << describe_wait_status(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(child.out().find("Evolution complete"), std::string::npos);
}

// The number of whole status blocks in text, which must be a run of them
// for ticks 0, 100, 200, ..., each with the [PHASE] lines of its tick before
// it; -1 if it is anything else.
int count_whole_blocks(const std::string &text)
{
    std::size_t pos = 0;
    int blocks = 0;
    while (pos < text.size()) {
        if (text.compare(pos, 8, "[PHASE] ") == 0) {
            const std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) return -1;
            pos = end + 1;
            continue;
        }
        for (int line = 0; line <= 8; ++line) {
            const std::string prefix = line == 0
                                           ? "Evolution: " + std::to_string(100 * blocks) + " │"
                                           : "  D" + std::to_string(line) + ": ";
            const std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) return -1;
            if (text.compare(pos, prefix.size(), prefix) != 0) return -1;
            pos = end + 1;
        }
        if (text.compare(pos, 1, "\n") != 0) return -1;
        ++pos;
        ++blocks;
    }
    return blocks;
}

TEST(CpuProgramTest, StatusBlockUnderWayIsWrittenWhenASignalInterruptsIt)
{
    if (subprocess_emulated()) GTEST_SKIP() << EMULATOR_HIDES_HANDLERS;
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Subprocess child({QUORVELATRIX_V42_PATH});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.read_until("Evolution: 200 │", TIMEOUT_MS)) << child.out();
        // With its pipe full, the program's next line (a status block or a
        // [PHASE] line) blocks in its write; the signal interrupts that write.
        int filler_fd = -1;
        const long filler = fill_stdout_pipe(child.pid(), filler_fd);
        ASSERT_GT(filler, 0);
        ASSERT_TRUE(blocked_writing_stdout(child.pid(), TIMEOUT_MS));
        child.signal(sig);
        ASSERT_TRUE(wait_until_signals_taken(child.pid(), TIMEOUT_MS));
        close(filler_fd);
        const int status = child.wait(TIMEOUT_MS);
        ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(child.err(), "");

        // Cut out the filler. It went in by chunks, between which the
        // program may have written; the program never prints '#'.
        std::string out = child.out();
        ASSERT_EQ(std::erase(out, '#'), static_cast<std::size_t>(filler));
        ASSERT_EQ(out.rfind(STARTUP, 0), 0u) << out;
        ASSERT_TRUE(ends_with(out, CLOSING)) << out.substr(out.size() - 400);
        const std::string held =
            out.substr(STARTUP.size(), out.size() - STARTUP.size() - CLOSING.size());
        EXPECT_GT(count_whole_blocks(held), 0) << held;
    }
}

TEST(CpuProgramTest, ClosedStandardDescriptorsAreHeldOnDevNull)
{
    for (int fd : {0, 2}) {
        SCOPED_TRACE(fd);
        SubprocessOptions options;
        options.closed_descriptors = {fd};
        Subprocess child({QUORVELATRIX_V42_PATH}, options);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.read_until("Evolution: 100 │", TIMEOUT_MS)) << child.out();
        EXPECT_EQ(descriptor_target(child.pid(), fd), "/dev/null (read-only)");
        child.signal(SIGINT);
        const int status = child.wait(TIMEOUT_MS);
        ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(ends_with(child.out(), CLOSING));
    }
}

TEST(CpuProgramTest, UnwritableOutputEndsWithAWriteError)
{
    for (const UnwritableOutputCase &c : unwritable_output_cases()) {
        SCOPED_TRACE(c.what);
        Subprocess child({QUORVELATRIX_V42_PATH}, c.options);
        ASSERT_TRUE(child.started());
        if (c.break_pipe_after_a_while) {
            ASSERT_TRUE(child.read_until("Evolution: 200 │", TIMEOUT_MS)) << child.out();
            child.close_stdout();
        }
        const int status = child.wait(TIMEOUT_MS);
        if (c.error != nullptr) {
            ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(child.err(), std::string("quorvelatrix_v42: write error: ") + c.error + "\n");
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << describe_wait_status(status);
            EXPECT_EQ(WTERMSIG(status), SIGPIPE);
        }
    }
}

TEST(CpuProgramTest, StopsWhenStartedWithStopSignalsBlocked)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        SubprocessOptions options;
        options.blocked_signals = {SIGINT, SIGTERM};
        Subprocess child({QUORVELATRIX_V42_PATH}, options);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.read_until("Evolution: 100 │", TIMEOUT_MS)) << child.out();
        child.signal(sig);
        const int status = child.wait(TIMEOUT_MS);
        ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(ends_with(child.out(), CLOSING));
    }
}

// Checks a run that was asked to stop: status 0, nothing on standard error,
// the whole start-up text, whole status blocks, the closing line.
void expect_orderly_stop(int status, const std::string &out, const std::string &err)
{
    ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(out.rfind(STARTUP, 0), 0u) << out.substr(0, 2000);
    ASSERT_TRUE(ends_with(out, CLOSING)) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
    EXPECT_GE(count_whole_blocks(
                  out.substr(STARTUP.size(), out.size() - STARTUP.size() - CLOSING.size())),
              0);
}

TEST(CpuProgramTest, NonBlockingStandardOutputWaitsForTheReader)
{
    // The parent leaves descriptor 1 non-blocking and its reader pauses.
    const struct {
        const char *what;
        bool full_from_the_start;
    } cases[] = {{"pipe full from the start", true}, {"reader pauses mid-run", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SubprocessOptions options;
        options.nonblocking_stdout = true;
        options.fill_stdout_pipe = c.full_from_the_start;
        Subprocess child({QUORVELATRIX_V42_PATH}, options);
        ASSERT_TRUE(child.started());
        if (!c.full_from_the_start) {
            ASSERT_TRUE(child.read_until("Evolution: 100 │", TIMEOUT_MS)) << child.out();
        }
        // The reader pauses until the pipe is full and the program is
        // waiting for room (its writes meet EAGAIN); it must wait, not fail.
        ASSERT_TRUE(child.stdout_full(TIMEOUT_MS));
        if (!subprocess_emulated()) {
            ASSERT_TRUE(waiting_to_write(child.pid(), TIMEOUT_MS));
        }
        ASSERT_TRUE(child.read_until("Evolution: 20000 │", TIMEOUT_MS)) << child.err();
        child.signal(SIGINT);
        expect_orderly_stop(child.wait(TIMEOUT_MS), child.out(), child.err());
    }
}

TEST(CpuProgramTest, WriteInterruptedBySignalWithoutRestartIsResumed)
{
    if (subprocess_emulated()) GTEST_SKIP() << EMULATOR_HIDES_HANDLERS;
    // strace fails the chosen write with EINTR, as a handler installed
    // without SA_RESTART would: the banner's, the start-up report's, a
    // status block's.
    if (std::string(STRACE_PATH).empty()) GTEST_SKIP() << "strace was not found when configuring";
    for (int when : {1, 12, 40}) {
        SCOPED_TRACE("write " + std::to_string(when));
        // LeakSanitizer cannot run under a tracer.
        const SubprocessOptions options = without_leak_check();
        Subprocess tracer({STRACE_PATH, "-f", "-qq", "-o", "/dev/null", "-e", "trace=write", "-e",
                           "inject=write:error=EINTR:when=" + std::to_string(when),
                           QUORVELATRIX_V42_PATH},
                          options);
        ASSERT_TRUE(tracer.started());
        if (!tracer.read_until("Evolution: 200 │", TIMEOUT_MS)) {
            if (tracer.err().find("strace:") != std::string::npos) {
                GTEST_SKIP() << "strace cannot trace here: " << tracer.err();
            }
            FAIL() << tracer.out() << tracer.err();
        }
        const pid_t program = first_child(tracer.pid(), TIMEOUT_MS);
        ASSERT_GT(program, 0);
        kill(program, SIGINT);
        expect_orderly_stop(tracer.wait(TIMEOUT_MS), tracer.out(), tracer.err());
    }
}

TEST(CpuProgramTest, SignalInTheFirstMillisecondsStopsInOrder)
{
    if (subprocess_emulated()) GTEST_SKIP() << EMULATOR_HIDES_HANDLERS;
    // The handlers come before the start-up work (the fast-path check alone
    // takes about 5 ms), so a request from the moment they are in place stops
    // the program in order: one sent before the program even ran, pending
    // while it starts with the signal blocked, and one sent as soon as /proc
    // shows the handlers.
    for (bool pending_from_the_start : {true, false}) {
        for (int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(pending_from_the_start ? "pending from the start"
                                                            : "as soon as the handlers are in") +
                         ", signal " + std::to_string(sig));
            SubprocessOptions options;
            if (pending_from_the_start) options.blocked_signals = {sig};
            Subprocess child({QUORVELATRIX_V42_PATH}, options);
            ASSERT_TRUE(child.started());
            if (!pending_from_the_start) {
                ASSERT_TRUE(wait_for_handlers(child, STOP_SIGNALS, true, TIMEOUT_MS));
            }
            child.signal(sig);
            const int status = child.wait(TIMEOUT_MS);
            ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(child.out().rfind(STARTUP, 0), 0u) << child.out();
            EXPECT_TRUE(ends_with(child.out(), CLOSING)) << child.out();
        }
    }
}

TEST(CpuProgramTest, SameRequestDeliveredTwiceAtOnceIsOneRequest)
{
    if (subprocess_emulated()) GTEST_SKIP() << EMULATOR_HIDES_HANDLERS;
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        {
            SCOPED_TRACE("the second as soon as the first is taken");
            Subprocess child({QUORVELATRIX_V42_PATH});
            ASSERT_TRUE(child.started());
            ASSERT_TRUE(child.read_until("Evolution: 100 │", TIMEOUT_MS)) << child.out();
            child.signal(sig);
            ASSERT_TRUE(wait_until_signals_taken(child.pid(), TIMEOUT_MS));
            child.signal(sig);
            expect_orderly_stop(child.wait(TIMEOUT_MS), child.out(), child.err());
        }
        // GNU timeout signals the child, then its own process group, then
        // sends SIGCONT to both. In a sanitizer build a late SIGCONT can land
        // while LeakSanitizer's check at exit attaches to the program to stop
        // it, and discard the SIGSTOP that attach queued: the checker then
        // waits for a stop that never comes while the program spins waiting
        // for the checker. That is a fault of the sanitizer's runtime against
        // timeout's signals, not of the program, so these rows run without
        // the leak check; the runs above and below end by the same shutdown
        // with it.
        const std::string name = sig == SIGINT ? "INT" : "TERM";
        for (int run = 0; run < 10; ++run) {
            SCOPED_TRACE("timeout -s " + name + ", run " + std::to_string(run));
            Subprocess timeout(
                {TIMEOUT_PATH, "--preserve-status", "-s", name, "0.2", QUORVELATRIX_V42_PATH},
                without_leak_check());
            ASSERT_TRUE(timeout.started());
            expect_orderly_stop(timeout.wait(TIMEOUT_MS), timeout.out(), timeout.err());
        }
        {
            SCOPED_TRACE("a deliberate second request, after the repeat window");
            Subprocess child({QUORVELATRIX_V42_PATH});
            ASSERT_TRUE(child.started());
            ASSERT_TRUE(child.read_until("Evolution: 100 │", TIMEOUT_MS)) << child.out();
            int filler_fd = -1;
            ASSERT_GT(fill_stdout_pipe(child.pid(), filler_fd), 0);
            ASSERT_TRUE(blocked_writing_stdout(child.pid(), TIMEOUT_MS));
            child.signal(sig);
            ASSERT_TRUE(wait_past_repeat_window(child.pid()));
            child.signal(sig);
            close(filler_fd);
            const int status = child.wait(TIMEOUT_MS);
            ASSERT_TRUE(WIFSIGNALED(status)) << describe_wait_status(status);
            EXPECT_EQ(WTERMSIG(status), sig);
            EXPECT_EQ(child.out().find("Evolution complete"), std::string::npos);
        }
    }
}

TEST(CpuProgramTest, StandardDescriptorsAreHeldWithoutDevNull)
{
    if (subprocess_emulated()) GTEST_SKIP() << EMULATOR_HIDES_HANDLERS;
    for (const auto &[fd, redirect] : {std::pair{0, "<&-"}, std::pair{2, "2>&-"}}) {
        SCOPED_TRACE(fd);
        std::string why;
        const std::vector<std::string> argv =
            without_dev_null(QUORVELATRIX_V42_PATH, redirect, &why);
        if (argv.empty()) GTEST_SKIP() << why;
        auto child = std::make_unique<Subprocess>(argv);
        ASSERT_TRUE(child->started());
        if (!child->read_until("Evolution: 100 │", TIMEOUT_MS)) {
            if (child->err().find("unshare") != std::string::npos) GTEST_SKIP() << child->err();
            FAIL() << child->out() << child->err();
        }
        // Held by the reading end of a closed pipe: reads see end of file,
        // writes fail.
        const std::string target = descriptor_target(child->pid(), fd);
        EXPECT_EQ(target.rfind("pipe:[", 0), 0u) << target;
        EXPECT_TRUE(ends_with(target, " (read-only)")) << target;
        child->signal(SIGINT);
        const int status = child->wait(TIMEOUT_MS);
        ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(ends_with(child->out(), CLOSING));
    }
}

// A delay from the moment the handlers are in place: a quarter of the runs
// within start-up and the first ticks, the rest anywhere in the first 150 ms.
std::chrono::microseconds random_delay(std::mt19937_64 &generator)
{
    const int limit = std::uniform_int_distribution<int>(0, 3)(generator) == 0 ? 2000 : 150000;
    return std::chrono::microseconds(std::uniform_int_distribution<int>(0, limit)(generator));
}

TEST(CpuProgramStressTest, StopsInOrderAtRandomMoments)
{
    if (subprocess_emulated()) GTEST_SKIP() << EMULATOR_HIDES_HANDLERS;
    std::mt19937_64 generator = stress_generator();
    for (int run = 0; run < 50; ++run) {
        const int sig = std::uniform_int_distribution<int>(0, 1)(generator) == 0 ? SIGINT : SIGTERM;
        const auto delay = random_delay(generator);
        SCOPED_TRACE("run " + std::to_string(run) + ", signal " + std::to_string(sig) + " after " +
                     std::to_string(delay.count()) + " us");
        Subprocess child({QUORVELATRIX_V42_PATH});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(wait_for_handlers(child, STOP_SIGNALS, true, TIMEOUT_MS));
        std::this_thread::sleep_for(delay);
        child.signal(sig);
        const int status = child.wait(TIMEOUT_MS);
        ASSERT_TRUE(WIFEXITED(status)) << describe_wait_status(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(child.err(), "");
        const std::string &out = child.out();
        ASSERT_EQ(out.rfind(STARTUP, 0), 0u) << out;
        ASSERT_TRUE(ends_with(out, CLOSING)) << out;
        EXPECT_GE(count_whole_blocks(
                      out.substr(STARTUP.size(), out.size() - STARTUP.size() - CLOSING.size())),
                  0)
            << out;
    }
}

TEST(CpuProgramStressTest, SecondSigintAtARandomMomentKills)
{
    if (subprocess_emulated()) GTEST_SKIP() << EMULATOR_HIDES_HANDLERS;
    // A full pipe holds the program in a write after the first SIGINT, so the
    // second one surely meets it before it ends.
    std::mt19937_64 generator = stress_generator();
    for (int run = 0; run < 10; ++run) {
        const auto delay = random_delay(generator);
        SCOPED_TRACE("run " + std::to_string(run) + " after " + std::to_string(delay.count()) +
                     " us");
        Subprocess child({QUORVELATRIX_V42_PATH});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(wait_for_handlers(child, STOP_SIGNALS, true, TIMEOUT_MS));
        std::this_thread::sleep_for(delay);
        int filler_fd = -1;
        ASSERT_GT(fill_stdout_pipe(child.pid(), filler_fd), 0);
        ASSERT_TRUE(blocked_writing_stdout(child.pid(), TIMEOUT_MS));
        child.signal(SIGINT);
        ASSERT_TRUE(wait_past_repeat_window(child.pid()));
        child.signal(SIGINT);
        close(filler_fd);
        const int status = child.wait(TIMEOUT_MS);
        ASSERT_TRUE(WIFSIGNALED(status)) << describe_wait_status(status);
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        EXPECT_EQ(child.out().find("Evolution complete"), std::string::npos);
    }
}

}  // namespace
