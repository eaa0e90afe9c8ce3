// quorvelatrix_v42 end to end: its console text, its signals, its exit.
#include "tests/engine/expected_text.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int TIMEOUT_MS = 30000;

const std::string STARTUP =
    "╔═══════════════════════════════════════════════════════════════╗\n"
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

constexpr unsigned long long bit(int sig) { return 1ull << (sig - 1); }

// Waits until the child has (want true) or no longer has (want false) a
// handler for every signal in mask.
bool wait_for_handlers(const Subprocess &child, unsigned long long mask, bool want)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        const unsigned long long caught = child.caught_signals() & mask;
        if (want ? caught == mask : caught == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A child whose first write blocks until the test reads.
SubprocessOptions with_full_stdout_pipe()
{
    SubprocessOptions options;
    options.fill_stdout_pipe = true;
    return options;
}

// The timer slack the child runs with, in nanoseconds (-1 if unreadable).
long timer_slack_ns(const Subprocess &child)
{
    std::ifstream file("/proc/" + std::to_string(child.pid()) + "/timerslack_ns");
    long slack = -1;
    file >> slack;
    return slack;
}

// Why the tests that wait for the program's handlers through /proc cannot
// run under an emulator.
constexpr const char *EMULATOR_HIDES_HANDLERS =
    "under an emulator /proc shows the emulator's signal handlers, not the program's";

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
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
        // 1 ns, not the default 50 us that would stretch every 30.5 us sleep.
        EXPECT_EQ(timer_slack_ns(child), 1);
        child.signal(signals[run]);
        const int status = child.wait(TIMEOUT_MS);
        ASSERT_TRUE(WIFEXITED(status)) << status;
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

TEST(CpuProgramTest, SignalBeforeTheFirstTickGivesNoStatusBlock)
{
    if (subprocess_emulated()) GTEST_SKIP() << EMULATOR_HIDES_HANDLERS;
    // With its standard output pipe full, the program cannot get past the
    // banner, so no tick can run before the signal lands.
    Subprocess child({QUORVELATRIX_V42_PATH}, with_full_stdout_pipe());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(wait_for_handlers(child, bit(SIGINT) | bit(SIGTERM), true));
    child.signal(SIGINT);
    const int status = child.wait(TIMEOUT_MS);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The write the signal interrupted may have lost part of the banner;
    // everything after it arrives.
    const std::string &out = child.out();
    EXPECT_EQ(out.find("Evolution:"), std::string::npos) << out;
    EXPECT_TRUE(ends_with(out, "[V4.2] Starting evolution loop (Press Ctrl+C to stop)...\n\n" + CLOSING))
        << out;
}

TEST(CpuProgramTest, SecondSigintMeetsTheDefaultAction)
{
    if (subprocess_emulated()) GTEST_SKIP() << EMULATOR_HIDES_HANDLERS;
    // The pipe is full, so the program stays blocked before its closing
    // line until the test reads; meanwhile the first SIGINT's handler has
    // reset the disposition, which /proc shows.
    Subprocess child({QUORVELATRIX_V42_PATH}, with_full_stdout_pipe());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(wait_for_handlers(child, bit(SIGINT) | bit(SIGTERM), true));
    child.signal(SIGINT);
    ASSERT_TRUE(wait_for_handlers(child, bit(SIGINT), false));
    EXPECT_EQ(child.caught_signals() & bit(SIGTERM), bit(SIGTERM));  // SIGTERM still handled
    child.signal(SIGINT);
    const int status = child.wait(TIMEOUT_MS);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(child.out().find("Evolution complete"), std::string::npos);
}

}  // namespace
