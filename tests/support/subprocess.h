// Runs a program as a child process with its standard output and standard
// error on pipes, for end-to-end tests of the console programs.
#pragma once

#include <sys/types.h>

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
};

class Subprocess {
public:
    using Options = SubprocessOptions;

    // Starts argv[0] (a path) with default signal dispositions and an empty
    // signal mask, through the emulator in a cross build. started() tells
    // whether it ran.
    explicit Subprocess(const std::vector<std::string> &argv, const Options &options = {});
    ~Subprocess();  // kills and reaps a child that is still running
    Subprocess(const Subprocess &) = delete;
    Subprocess &operator=(const Subprocess &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads both pipes until standard output holds `needle` at least `count`
    // times, or timeout_ms passes. Returns whether it was found.
    bool read_until(std::string_view needle, int timeout_ms, int count = 1);
    // Sends sig to the child.
    void signal(int sig);
    // The child's set of caught signals (bit sig - 1 set when sig has a
    // handler), read from /proc; 0 when it cannot be read.
    unsigned long long caught_signals() const;
    // Reads both pipes until the child exits, killing it after timeout_ms.
    // Returns the wait status (use WIFEXITED etc.), or -1 on a timeout.
    int wait(int timeout_ms);

    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    // Reads whatever is available for up to timeout_ms; false once both pipes are closed.
    bool pump(int timeout_ms);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::size_t stdout_filler_ = 0;  // filler bytes still to discard from standard output
};

// Whether children run under a user-mode emulator, which installs signal
// handlers of its own: /proc then shows its handlers, not the program's.
bool subprocess_emulated();

// Counts the non-overlapping occurrences of needle in text.
std::size_t count_occurrences(std::string_view text, std::string_view needle);
