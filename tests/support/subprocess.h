// SPDX-License-Identifier: MIT
// Runs a program as a child process with its standard output and standard
// error on pipes, for end-to-end tests of the console programs. Each child
// leads a process group of its own, which is ended and reaped as a whole, so
// that nothing it started outlives the test (see docs/testing.md).
#pragma once

#include <sys/types.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

// What a child gets besides its arguments.
struct SubprocessOptions {
    std::vector<std::string> set_env;    // "NAME=value" entries added or replaced
    std::vector<std::string> unset_env;  // names removed from the environment
    // Fill the standard output pipe to capacity before the child starts, so
    // that the child's first write blocks until the test reads. The filler
    // is discarded as it is read and never appears in out().
    bool fill_stdout_pipe = false;
    // Leave the standard output pipe non-blocking (O_NONBLOCK on the open
    // file description the child shares), as some terminals, CI runners and
    // process managers do.
    bool nonblocking_stdout = false;
    // The child's process group: 0 (or less) a new one that it leads, or the
    // number of a group to join, which its owner then ends; the test's own
    // group is refused (started() is false), as ending it would end the test.
    pid_t process_group = 0;
    // Where standard output goes instead of the pipe: a file opened for
    // writing (e.g. "/dev/full"). out() then stays empty.
    std::string stdout_file;
    // Descriptors among 0, 1 and 2 that the child starts with closed.
    std::vector<int> closed_descriptors;
    // Signals the child starts with ignored, and those it starts with blocked.
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
    // A command, its first word a path, that starts the program (through the
    // emulator of a cross build) as its last words, e.g. {"/usr/bin/unshare",
    // "--user", "--"}.
    std::vector<std::string> launcher;
};

class Subprocess {
public:
    using Options = SubprocessOptions;

    // Starts argv[0] (a path) with default signal dispositions and an empty
    // signal mask, through the emulator in a cross build, unless the options
    // say otherwise. started() tells whether it ran.
    explicit Subprocess(const std::vector<std::string> &argv, const Options &options = {});
    // Kills and reaps a child that is still running, with its whole group
    // when it leads one.
    ~Subprocess();
    Subprocess(const Subprocess &) = delete;
    Subprocess &operator=(const Subprocess &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The process group the child leads, or -1 when it joined another.
    pid_t group() const { return group_; }

    // Reads both pipes until standard output holds `needle` at least `count`
    // times, or timeout_ms passes. Returns whether it was found.
    bool read_until(std::string_view needle, int timeout_ms, int count = 1);
    // Sends sig to the child.
    void signal(int sig);
    // Closes the reading end of the child's standard output pipe, so that
    // its next write meets a broken pipe.
    void close_stdout();
    // The child's set of caught signals (bit sig - 1 set when sig has a
    // handler), read from /proc; 0 when it cannot be read.
    unsigned long long caught_signals() const;
    // Reads both pipes until the child exits, killing it after timeout_ms.
    // Returns the wait status (use WIFEXITED etc.), or -1 on a timeout.
    // Whatever is left of the child's group once the child has exited (or
    // timed out) is killed and reaped before it returns.
    int wait(int timeout_ms);
    // Whether the last wait() met its deadline.
    bool timed_out() const { return timed_out_; }
    // Kills the child now, with its group when it leads one, and reaps them.
    void kill_group();
    // Waits, reading nothing, until the standard output pipe has no room
    // left (the test's reader pausing, for as long as that takes).
    bool stdout_full(int timeout_ms);

    // Whether the child has closed both pipes (it exited, as a rule).
    bool output_ended() const { return out_fd_ < 0 && err_fd_ < 0; }
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    // Reads whatever is available for up to timeout_ms; false once both pipes are closed.
    bool pump(int timeout_ms);
    // Reads what the pipes still hold once the child is gone.
    void drain();

    pid_t pid_ = -1;
    pid_t group_ = -1;
    bool timed_out_ = false;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::size_t stdout_filler_ = 0;  // filler bytes still to discard from standard output
};

// A wait status as a failed assertion shows it: "exited with status 1",
// "killed by signal 2 (Interrupt)", or for -1 that the deadline passed and the
// group was killed.
std::string describe_wait_status(int status);

// The bit of sig in a signal mask as /proc shows it.
constexpr unsigned long long signal_bit(int sig)
{
    return 1ull << (sig - 1);
}
// Waits until the child has (want true) or no longer has (want false) a
// handler for every signal in mask.
bool wait_for_handlers(const Subprocess &child, unsigned long long mask, bool want, int timeout_ms);

// The generator of the stress tests' signal choices and delays, seeded from
// QUORVELATRIX_STRESS_SEED when it is set (otherwise at random); the seed is
// printed so that a failing run can be replayed.
std::mt19937_64 stress_generator();

// Whether process pid has a signal pending (sent, not yet taken).
bool signal_pending(pid_t pid);
// Waits until process pid has taken every signal sent to it.
bool wait_until_signals_taken(pid_t pid, int timeout_ms);

// The first child of process pid (e.g. the program a tracer started), or -1.
pid_t first_child(pid_t pid, int timeout_ms);

// Fills the pipe behind the standard output of process pid, so that its next
// write blocks until the pipe is read. Returns the number of filler bytes
// written (-1 on failure) and the descriptor that must stay open while the
// filler is to stay in the pipe.
long fill_stdout_pipe(pid_t pid, int &fd);
// Waits until the main thread of pid is in a write to its standard output.
bool blocked_writing_stdout(pid_t pid, int timeout_ms);
// Waits until the main thread of pid is in a write to its standard output or
// polls a descriptor, as a writer whose output would block does.
bool waiting_to_write(pid_t pid, int timeout_ms);
// Waits until the main thread of pid is in one of the system calls (by
// number) that /proc/PID/syscall shows.
bool in_system_call(pid_t pid, const std::vector<long> &calls, int timeout_ms);
// The numbers of poll and ppoll, where the system has them.
std::vector<long> polling_calls();

// What descriptor fd of process pid refers to, followed by " (read-only)"
// when it is open for reading only; empty when it is closed.
std::string descriptor_target(pid_t pid, int fd);

// Standard output that cannot be written, from the start or from the moment
// the test closes the pipe's reading end.
struct UnwritableOutputCase {
    const char *what;
    SubprocessOptions options;
    bool break_pipe_after_a_while;
    const char *error;  // strerror's text of the write error, or null when SIGPIPE kills
};
// /dev/full, closed, a broken pipe with SIGPIPE ignored and with its default.
std::vector<UnwritableOutputCase> unwritable_output_cases();

// The command that runs program in a mount namespace whose /dev is an empty
// tmpfs, so that /dev/null cannot be opened, after the shell redirection
// shell_redirect (e.g. ">&-"). Empty, with the reason in *why, where that
// cannot be done (it needs root).
std::vector<std::string> without_dev_null(const std::string &program,
                                          const std::string &shell_redirect, std::string *why);

// Whether children run under a user-mode emulator, which installs signal
// handlers of its own: /proc then shows its handlers, not the program's.
bool subprocess_emulated();

// Counts the non-overlapping occurrences of needle in text.
std::size_t count_occurrences(std::string_view text, std::string_view needle);
