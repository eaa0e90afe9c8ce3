// SPDX-License-Identifier: MIT
// quorvelatrix_v42 as supervisors and users signal it: SIGALRM is theirs.
#include "support/subprocess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Both tests let the program reach its tick 100 header, so that SIGALRM arrives in a run already
// under way, and then require the signal to kill it. The first is the program's direct parent and
// reads the wait status itself, once mid-run and once during the shutdown. The second puts a shell
// between them and reads the status the shell prints.
constexpr int TIMEOUT_MS = 30000;

TEST(CpuSupervisorTest, SigalrmKeepsItsDefaultAction)
{
    if (subprocess_emulated()) GTEST_SKIP() << "an emulator installs signal handlers of its own";
    for (bool shutting_down : {false, true}) {
        SCOPED_TRACE(shutting_down ? "during the shutdown" : "mid-run");
        Subprocess child({QUORVELATRIX_V42_PATH});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.read_until("Evolution: 100 │", TIMEOUT_MS)) << child.err();
        EXPECT_EQ(child.caught_signals() & signal_bit(SIGALRM), 0u);
        int filler_fd = -1;
        if (shutting_down) {
            // Held in a write after the stop request, within its repeat window.
            ASSERT_GT(fill_stdout_pipe(child.pid(), filler_fd), 0);
            ASSERT_TRUE(blocked_writing_stdout(child.pid(), TIMEOUT_MS));
            child.signal(SIGINT);
            // SIGALRM must wait until SIGINT has been taken; sent sooner, it could kill a program
            // that has not yet begun to stop.
            ASSERT_TRUE(wait_until_signals_taken(child.pid(), TIMEOUT_MS));
        }
        child.signal(SIGALRM);
        if (filler_fd >= 0) close(filler_fd);
        const int status = child.wait(TIMEOUT_MS);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGALRM);
        EXPECT_EQ(child.out().find("Evolution complete"), std::string::npos);
    }
}

TEST(CpuSupervisorTest, KillAlrmFromAShellGivesStatus142)
{
    if (subprocess_emulated())
        GTEST_SKIP() << "the emulator, not the program, is the shell's child";
    // The shell reports a child killed by signal N as 128 + N.
    Subprocess shell({"/bin/sh", "-c", "\"$0\"; echo \"status $?\"", QUORVELATRIX_V42_PATH});
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.read_until("Evolution: 100 │", TIMEOUT_MS)) << shell.err();
    const pid_t program = first_child(shell.pid(), TIMEOUT_MS);
    // kill() treats 0 and negative numbers as process groups or as every process it may signal, so
    // only a positive pid may reach it.
    ASSERT_GT(program, 0);
    kill(program, SIGALRM);
    ASSERT_TRUE(shell.read_until("status ", TIMEOUT_MS)) << shell.err();
    const int status = shell.wait(TIMEOUT_MS);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const std::string &out = shell.out();
    // SIGALRM is 14 on Linux, and 128 + 14 = 142. Comparing the whole tail also shows that nothing
    // follows the status line.
    EXPECT_EQ(out.substr(out.rfind("status ")), "status 142\n");
}

}  // namespace
