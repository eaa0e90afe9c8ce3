// SPDX-License-Identifier: MIT
// Child processes on pipes for the end-to-end tests.
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

// Runs a child program with its standard output and error on pipes, gathers what it writes, and
// ends it together with its process group. The constructor prepares pipes, signals and environment
// and spawns; pump() moves pipe data into out_ and err_, and read_until(), drain() and wait() are
// loops around it. An exited child is left as a zombie until kill_group() has signalled its group,
// so that the group's number stays valid. The free functions watch a process through /proc,
// polling until a deadline. A table of live children, shared with a signal handler, lets a stopped
// test kill them first.
extern char **environ;

namespace {

// Copies the test's environment without the names the options mention, then appends set_env. With
// set_env "A=2" an inherited "A=1" is dropped, so A appears once, while "AB=1" stays because whole
// names are compared.
std::vector<std::string> build_environment(const Subprocess::Options &options)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        // A bare name, as in unset_env, has no '=': find gives npos and substr keeps the whole
        // string.
        auto named = [&](const std::string &s) {
            return std::string_view(s).substr(0, s.find('=')) == name;
        };
        if (std::any_of(options.unset_env.begin(), options.unset_env.end(), named) ||
            std::any_of(options.set_env.begin(), options.set_env.end(), named)) {
            continue;
        }
        env.emplace_back(entry);
    }
    env.insert(env.end(), options.set_env.begin(), options.set_env.end());
    return env;
}

// Writes into fd until the pipe is full; returns the number of bytes written.
std::size_t fill_pipe(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Zero bytes; pump() drops them again by count, not by content.
    static const char filler[4096] = {};
    std::size_t total = 0;
    for (;;) {
        ssize_t n = write(fd, filler, sizeof filler);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Normally EAGAIN: no room is left for another write.
            break;
        }
    }
    fcntl(fd, F_SETFL, flags);  // the child gets a blocking pipe
    return total;
}

#ifdef QUORVELATRIX_EMULATOR
const char *const EMULATOR[] = {QUORVELATRIX_EMULATOR};
#endif

// The children still to be ended: the group a child leads, or the child
// itself (as -pid) when it joined another group. Read by the handler below.
std::atomic<pid_t> g_live[64];
// The signal handler reads the slots. An atomic built on a lock could deadlock there if the signal
// interrupted the lock's holder.
static_assert(std::atomic<pid_t>::is_always_lock_free);

void remember(pid_t target)
{
    for (std::atomic<pid_t> &slot : g_live) {
        // Set anew for each slot, because a failed exchange overwrites it with the value found.
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, target)) return;
    }
}

// Takes the same signed number that remember() was given; a number not in the table changes
// nothing.
void forget(pid_t target)
{
    for (std::atomic<pid_t> &slot : g_live) {
        pid_t expected = target;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

// Ctrl+C, ctest or a supervisor stopping the test: the children, each in a
// group of its own, would not get the signal, and would outlive the test.
void end_children_and_die(int sig)
{
    // Only atomic loads, kill, signal and raise are used here, all of which are allowed in a
    // signal handler. Negating the target serves both kinds of entry: 500 gives kill(-500), the
    // whole group, and -500 gives kill(500), the one process.
    for (std::atomic<pid_t> &slot : g_live) {
        const pid_t target = slot.load();
        if (target != 0) kill(-target, SIGKILL);
    }
    signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs, so this one is delivered on return and ends
    // the test by that signal, which is what its parent then sees.
    raise(sig);
}

// Makes the test's process the reaper of its orphaned descendants (when a
// child dies, what it started, a sanitizer's helper or the program under a
// supervisor, is handed to the test, which can then reap it with its
// group), and has a stop signal to the test end its children first.
void take_charge_of_children()
{
    // A static's initializer runs once, even with several threads, so later spawns skip the setup.
    static const bool done = [] {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            struct sigaction action = {};
            sigaction(sig, nullptr, &action);
            if (action.sa_handler != SIG_DFL) continue;  // ignored, or the test's own
            action.sa_handler = end_children_and_die;
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0;
            sigaction(sig, &action, nullptr);
        }
        return true;
    }();
    (void)done;
}

// Reaps every child of the test's that belongs to group pgid, after it was
// killed: each reaped process's own children have been handed to the test
// by then, so the loop ends only when none is left.
void reap_group(pid_t pgid)
{
    for (;;) {
        // A negative pid selects the group, and __WALL includes children that do not report with
        // SIGCHLD. Success means there may be more; ECHILD ends the loop.
        if (waitpid(-pgid, nullptr, __WALL) >= 0) continue;
        if (errno != EINTR) return;
    }
}

// Whether pid has exited, without reaping it: while its zombie stays, its
// number (and so its group's) cannot be given to another process.
bool exited_unreaped(pid_t pid, int *status)
{
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        // With no such child left, further waiting could not succeed; *status stays as the caller
        // set it.
        return errno == ECHILD;
    }
    // With WNOHANG, waitid also returns 0 when nothing has exited, and then si_pid keeps the zero
    // from the initializer.
    if (info.si_pid != pid) return false;
    *status = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : info.si_status & 0x7f;
    // The status is rebuilt in waitpid's layout, so the usual macros can read it: exit code 3
    // gives 0x300, signal 11 gives 0x0b, and 0x8b if it dumped core.
    if (info.si_code == CLD_DUMPED) *status |= 0x80;
    return true;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn is
// done. The closing null is the end mark posix_spawn needs.
std::vector<char *> c_strings(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (std::string &s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

// pid_ is assigned only after a successful spawn; the other methods take pid_ <= 0 to mean that
// there is no child.
Subprocess::Subprocess(const std::vector<std::string> &argv, const Options &options)
{
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original descriptors out of every child. A stray copy of a writing
    // end would hold back end of file; the dup2 copies made below lack the flag and survive.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return;
    }

    // Done before the spawn, so that the child's first write already meets a full pipe.
    if (options.fill_stdout_pipe) stdout_filler_ = fill_pipe(out_pipe[1]);
    // The flag belongs to the open file description, so the child's dup2 copy shares it. It is set
    // after fill_pipe(), which puts the old flags back.
    if (options.nonblocking_stdout) {
        fcntl(out_pipe[1], F_SETFL, fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened in the child and without O_CREAT, so it must exist. The stdout pipe then
    // reaches end of file once the test closes its own writing end.
    if (!options.stdout_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdout_file.c_str(),
                                         O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    // Actions run in the order added, so closing descriptor 1 here undoes the redirection above
    // and the child starts without a stdout.
    for (int fd : options.closed_descriptors) posix_spawn_file_actions_addclose(&actions, fd);

    // A child inherits ignored dispositions only, so the ones it is to start
    // with are set here for the moment of the spawn.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t to_default;
    sigset_t mask;
    // Every signal starts at its default except those removed below, whatever the test itself
    // ignores.
    sigfillset(&to_default);
    sigemptyset(&mask);
    std::vector<std::pair<int, struct sigaction>> saved;
    for (int sig : options.ignored_signals) {
        sigdelset(&to_default, sig);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous = {};
        sigaction(sig, &ignore, &previous);
        saved.emplace_back(sig, previous);
    }
    // The child's mask is exactly this list and takes nothing from the test's thread.
    for (int sig : options.blocked_signals) sigaddset(&mask, sig);
    posix_spawnattr_setsigdefault(&attr, &to_default);
    posix_spawnattr_setsigmask(&attr, &mask);
    // Zero asks for a new group led by the child; a positive number joins an existing one.
    const pid_t join = options.process_group > 0 ? options.process_group : 0;
    // Joining the test's own group is refused: everything acquired so far is released, the signal
    // dispositions are put back, and nothing is spawned.
    if (join == getpgrp()) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        for (auto &[sig, action] : saved) sigaction(sig, &action, nullptr);
        return;
    }
    posix_spawnattr_setpgroup(&attr, join);
    // Attributes set above have no effect unless their flag is named here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETPGROUP);
    // Comes before the spawn, so that the child never runs without the stop handlers and the
    // reaper role in place.
    take_charge_of_children();

    // The order is launcher, emulator, program. The first of them is what gets executed, and
    // posix_spawn does not search PATH for it.
    std::vector<std::string> args = options.launcher;
#ifdef QUORVELATRIX_EMULATOR
    args.insert(args.end(), std::begin(EMULATOR), std::end(EMULATOR));
#endif
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<std::string> env = build_environment(options);
    std::vector<char *> c_args = c_strings(args);
    std::vector<char *> c_env = c_strings(env);

    pid_t pid = -1;
    if (posix_spawn(&pid, c_args[0], &actions, &attr, c_args.data(), c_env.data()) == 0) {
        pid_ = pid;
        // A child in a joined group gets -1 here, so that kill_group() ends it alone and spares
        // the group's other members.
        group_ = join == 0 ? pid : -1;
        remember(group_ > 0 ? group_ : -pid);
    }
    // Needed whether or not the spawn worked, or the test would go on ignoring these signals.
    for (auto &[sig, action] : saved) sigaction(sig, &action, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);

    // While the test held a writing end itself, read would never report end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

Subprocess::~Subprocess()
{
    kill_group();
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

// Does one poll and at most one read per stream. Returns false once both streams are closed or
// poll fails, so callers can loop on it.
bool Subprocess::pump(int timeout_ms)
{
    // poll skips negative descriptors and leaves their revents at 0, so a closed stream needs no
    // special case.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno != EINTR) return false;
    std::string *sinks[2] = {&out_, &err_};
    int *fd_slots[2] = {&out_fd_, &err_fd_};
    for (int k = 0; k < 2; ++k) {
        // A hang-up without data also passes, so that the read below returns 0 and the stream gets
        // closed.
        if (fds[k].fd < 0 || fds[k].revents == 0) continue;
        char buffer[65536];
        ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
        if (n > 0) {
            std::size_t skip = 0;
            if (k == 0) {
                // Removes what fill_pipe() wrote ahead of the child's output: with 1000 filler
                // bytes left and 4096 read, 1000 are skipped and 3096 kept.
                skip = std::min(stdout_filler_, static_cast<std::size_t>(n));
                stdout_filler_ -= skip;
            }
            sinks[k]->append(buffer + skip, static_cast<std::size_t>(n) - skip);
        } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            close(fds[k].fd);
            *fd_slots[k] = -1;
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

// The count covers all output gathered since the start, not just what arrives during this call; to
// await a second status block, pass 2.
bool Subprocess::read_until(std::string_view needle, int timeout_ms, int count)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (count_occurrences(out_, needle) < static_cast<std::size_t>(count)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        if (!pump(static_cast<int>(left.count()))) {
            // The last pump may have read the text and met the end of the other stream in one
            // call, so look once more.
            return count_occurrences(out_, needle) >= static_cast<std::size_t>(count);
        }
    }
    return true;
}

// Signals the child alone, not its group.
void Subprocess::signal(int sig)
{
    if (pid_ > 0) kill(pid_, sig);
}

// With no reader left, the child's next write to the pipe raises SIGPIPE or fails with EPIPE. The
// -1 makes pump() pass over the stream.
void Subprocess::close_stdout()
{
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
}

// Signal n is bit n - 1: SIGINT (2) is 0x2 and SIGTERM (15) is 0x4000. The result is also 0 when
// there is no child or its status cannot be opened.
unsigned long long Subprocess::caught_signals() const
{
    if (pid_ <= 0) return 0;
    const std::string path = "/proc/" + std::to_string(pid_) + "/status";
    FILE *status = std::fopen(path.c_str(), "r");
    if (status == nullptr) return 0;
    unsigned long long mask = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "SigCgt: %llx", &mask) == 1) break;
    }
    std::fclose(status);
    return mask;
}

void Subprocess::kill_group()
{
    if (pid_ <= 0) return;
    // The child is not reaped yet, so its group's number is still its own.
    kill(group_ > 0 ? -group_ : pid_, SIGKILL);
    forget(group_ > 0 ? group_ : -pid_);  // dying already, whatever comes now
    if (group_ > 0) reap_group(group_);
    // A group leader was reaped just above, so this ends at once with ECHILD; a child in a joined
    // group is reaped here.
    while (waitpid(pid_, nullptr, __WALL) < 0 && errno == EINTR) {}
    pid_ = -1;
}

void Subprocess::drain()
{
    // A process that left the group (setsid) may still hold a pipe open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Stops when both streams have ended or, with a pipe still held open, after about five
    // seconds.
    while (pump(100) && std::chrono::steady_clock::now() < deadline) {}
}

bool Subprocess::stdout_full(int timeout_ms)
{
    if (out_fd_ < 0) return false;
    // A writing end of the test's own: poll shows it writable while the pipe
    // has a free buffer slot, as the child's write would find it.
    const int fd =
        open(("/proc/self/fd/" + std::to_string(out_fd_)).c_str(), O_WRONLY | O_NONBLOCK);
    // Opening through /proc makes a separate file description, so O_NONBLOCK here does not reach
    // the child's end.
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool full = false;
    do {
        pollfd writable = {fd, POLLOUT, 0};
        // Zero ready descriptors means the pipe is not writable. The loop tests once even with a
        // timeout of 0.
        full = poll(&writable, 1, 0) == 0;
        if (!full) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (!full && std::chrono::steady_clock::now() < deadline);
    // Left open, this writing end would keep pump() from ever seeing end of file.
    close(fd);
    return full;
}

// Returns the child's wait status, or -1 without a child or after a timeout, which timed_out_
// tells apart. Exit is checked before the deadline, so a finished child is reported even with a
// timeout of 0.
int Subprocess::wait(int timeout_ms)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    timed_out_ = false;
    if (pid_ <= 0) return -1;
    for (;;) {
        int status = 0;
        if (exited_unreaped(pid_, &status)) {
            // Anything of its group still running would hold the pipes open.
            kill_group();
            drain();
            return status;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            kill_group();
            drain();
            timed_out_ = true;
            return -1;
        }
        // Keep the pipes drained so a chatty child never blocks on a full pipe.
        if (!pump(std::min<int>(20, static_cast<int>(left.count())))) {
            // pump() returns at once when both streams are closed; the pause keeps the loop from
            // spinning until the child exits.
            usleep(2000);
        }
    }
}

std::string describe_wait_status(int status)
{
    // This is wait()'s own value, not a status from the system, so it is handled before the
    // macros.
    if (status == -1) {
        return "no exit before the deadline: the child and its process group were killed";
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "wait status " + std::to_string(status);
}

bool wait_for_handlers(const Subprocess &child, unsigned long long mask, bool want, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        const unsigned long long caught = child.caught_signals() & mask;
        // All signals of the mask must be caught, or none: with mask 0x4002, a child catching only
        // 0x2 satisfies neither wish.
        if (want ? caught == mask : caught == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::mt19937_64 stress_generator()
{
    const char *given = std::getenv("QUORVELATRIX_STRESS_SEED");
    const unsigned long long seed =
        given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    // Printed so that a failing run can be repeated by setting the variable to this number.
    std::printf("stress seed: QUORVELATRIX_STRESS_SEED=%llu\n", seed);
    return std::mt19937_64(seed);
}

bool signal_pending(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // SigPnd holds the signals pending for the thread, ShdPnd those for the whole process;
        // either counts.
        if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
        // 7 is the length of the "SigPnd:" prefix. After the blanks, a character other than '0'
        // means some bit is set: "0000000000004000" is pending, all zeros is not.
        if (line.find_first_not_of("0", line.find_first_not_of(" \t", 7)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool wait_until_signals_taken(pid_t pid, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A process whose status file cannot be opened counts as having nothing pending, so this
    // returns true for it.
    while (signal_pending(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

pid_t first_child(pid_t pid, int timeout_ms)
{
    const std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        std::ifstream in(path);
        pid_t child = -1;
        // An empty list makes the extraction fail, and the file is opened afresh for the next try.
        if (in >> child) return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

// Returns the bytes written, or -1 if the pipe could not be opened. On success fd stays open and
// is the caller's to close.
long fill_stdout_pipe(pid_t pid, int &fd)
{
    fd = open(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    long total = 0;
    const std::string chunk(4096, '#');
    // A non-blocking pipe write this small goes in whole or not at all, so halving the size uses
    // up the rest: 1000 free bytes take 512, 256, 128, 64, 32 and 8.
    for (std::size_t size = chunk.size(); size > 0; size /= 2) {
        for (ssize_t n; (n = write(fd, chunk.data(), size)) > 0;) total += n;
    }
    return total;
}

bool blocked_writing_stdout(pid_t pid, int timeout_ms)
{
    // /proc shows the current system call as its number and arguments.
    const std::string write_to_stdout = std::to_string(SYS_write) + " 0x1 ";
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        // The space after 0x1 keeps descriptors such as 0x10 from matching. A process that is not
        // blocked shows "running" instead of a number.
        if (text.rfind(write_to_stdout, 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool in_system_call(pid_t pid, const std::vector<long> &calls, int timeout_ms)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        long call = -1;
        // The stream is tested first because a failed extraction stores 0, which is itself a
        // system call number on some platforms.
        if (in >> call && std::find(calls.begin(), calls.end(), call) != calls.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

std::vector<long> polling_calls()
{
#ifdef SYS_poll
    // Some architectures have no poll call, and there the C library's poll uses ppoll.
    return {SYS_poll, SYS_ppoll};
#else
    return {SYS_ppoll};
#endif
}

bool waiting_to_write(pid_t pid, int timeout_ms)
{
    std::vector<long> calls = polling_calls();
    calls.push_back(SYS_write);
    return in_system_call(pid, calls, timeout_ms);
}

std::string descriptor_target(pid_t pid, int fd)
{
    const std::string base = "/proc/" + std::to_string(pid);
    std::error_code error;
    // The error_code overload gives an empty path instead of throwing when the link cannot be
    // read.
    std::string target = std::filesystem::read_symlink(base + "/fd/" + std::to_string(fd), error);
    std::ifstream info(base + "/fdinfo/" + std::to_string(fd));
    for (std::string word; info >> word;) {
        if (word != "flags:" || !(info >> word)) continue;
        // The flags are octal and O_RDONLY is 0, so the access bits must be masked out before
        // comparing: 0100000 is read-only, 0100001 is not.
        if ((std::stoi(word, nullptr, 8) & O_ACCMODE) == O_RDONLY) target += " (read-only)";
        break;
    }
    return target;
}

std::vector<UnwritableOutputCase> unwritable_output_cases()
{
    SubprocessOptions full;
    full.stdout_file = "/dev/full";
    SubprocessOptions closed;
    closed.closed_descriptors = {STDOUT_FILENO};
    SubprocessOptions sigpipe_ignored;
    // Ignoring SIGPIPE lets the write fail with an error that can be reported. At its default the
    // signal kills the writer first, so the last case has no message.
    sigpipe_ignored.ignored_signals = {SIGPIPE};
    return {
        {"/dev/full", full, false, "No space left on device"},
        {"closed", closed, false, "Bad file descriptor"},
        {"broken pipe, SIGPIPE ignored", sigpipe_ignored, true, "Broken pipe"},
        {"broken pipe, SIGPIPE default", {}, true, nullptr},
    };
}

std::size_t count_occurrences(std::string_view text, std::string_view needle)
{
    // An empty needle matches everywhere without moving pos, so the loop would not end. Matches do
    // not overlap: "aa" occurs twice in "aaaa".
    if (needle.empty()) return 0;
    std::size_t count = 0;
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

// Builds a command line that runs program with an empty /dev, or returns an empty one and sets
// *why. Both strings go unquoted into a shell command, so the shell splits and expands them.
std::vector<std::string> without_dev_null(const std::string &program,
                                          const std::string &shell_redirect, std::string *why)
{
    if (geteuid() != 0) {
        *why = "hiding /dev/null needs root (unshare -m, then mount -t tmpfs on /dev)";
        return {};
    }
    // The private mount namespace confines the empty /dev to this command. exec replaces the
    // shell, so the child's pid becomes the program's own.
    return {UNSHARE_PATH, "-m", "/bin/sh", "-c",
            "mount -t tmpfs none /dev && exec " + program + " " + shell_redirect};
}

// Fixed when the tests are built, by the same macro that puts the emulator into the command line.
bool subprocess_emulated()
{
#ifdef QUORVELATRIX_EMULATOR
    return true;
#else
    return false;
#endif
}
