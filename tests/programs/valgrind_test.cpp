// SPDX-License-Identifier: MIT
// Both programs under valgrind's memcheck: no invalid access, no use of
// uninitialised memory, nothing leaked, on the paths a run really takes.
#include "support/subprocess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

// Each test runs one program under memcheck and judges it by its exit status and its closing
// message. The CPU program is stopped by SIGINT and must exit with 0; the GPU program, built in
// only when its path is defined, must give up by itself with 1.
constexpr int TIMEOUT_MS = 120000;
// Must equal the number in the --error-exitcode argument below. It differs from the 0 and 1 the
// tests expect, so memcheck errors cannot pass for a normal exit.
constexpr int MEMCHECK_ERROR = 99;

std::vector<std::string> under_memcheck(const char *program)
{
    // Only definite and indirect leaks count as errors; blocks still reachable at exit do not
    // change the status.
    return {VALGRIND_PATH,
            "--quiet",
            "--error-exitcode=99",
            "--leak-check=full",
            "--show-leak-kinds=definite,indirect",
            "--errors-for-leak-kinds=definite,indirect",
            program};
}

std::string exit_text(int status)
{
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

TEST(MemcheckTest, CpuProgramThroughFeedbackTicksAndShutdown)
{
    // Two feedback ticks: digest, decimal texts from GMP, phase control.
    Subprocess child(under_memcheck(QUORVELATRIX_V42_PATH));
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.read_until("Evolution: 200 ", TIMEOUT_MS)) << child.out() << child.err();
    child.signal(SIGINT);
    const int status = child.wait(TIMEOUT_MS);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << exit_text(status) << " (" << MEMCHECK_ERROR << " means memcheck errors)\n"
        << child.err();
    EXPECT_NE(child.out().find("[V4.2] Evolution complete."), std::string::npos);
}

#ifdef QUORVELATRIX_V42_GPU_PATH
TEST(MemcheckTest, GpuProgramWithoutDisplayReleasesItsState)
{
    Subprocess::Options options;
    // With neither variable set, the program finds no display even when the test runs in a desktop
    // session, so the failure path is taken there too.
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    Subprocess child(under_memcheck(QUORVELATRIX_V42_GPU_PATH), options);
    ASSERT_TRUE(child.started());
    const int status = child.wait(TIMEOUT_MS);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
        << exit_text(status) << " (" << MEMCHECK_ERROR << " means memcheck errors)\n"
        << child.err();
    EXPECT_NE(child.err().find("[ERROR] GPU initialization failed"), std::string::npos)
        << child.err();
}
#endif

}  // namespace
