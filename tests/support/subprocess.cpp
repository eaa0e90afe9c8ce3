// Child processes on pipes for the end-to-end tests.
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>

extern char **environ;

namespace {

std::vector<std::string> build_environment(const Subprocess::Options &options)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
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
    static const char filler[4096] = {};
    std::size_t total = 0;
    for (;;) {
        ssize_t n = write(fd, filler, sizeof filler);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    fcntl(fd, F_SETFL, flags);  // the child gets a blocking pipe
    return total;
}

#ifdef QUORVELATRIX_EMULATOR
const char *const EMULATOR[] = {QUORVELATRIX_EMULATOR};
#endif

std::vector<char *> c_strings(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (std::string &s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

Subprocess::Subprocess(const std::vector<std::string> &argv, const Options &options)
{
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return;
    }

    if (options.fill_stdout_pipe) stdout_filler_ = fill_pipe(out_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> args;
#ifdef QUORVELATRIX_EMULATOR
    args.assign(std::begin(EMULATOR), std::end(EMULATOR));
#endif
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<std::string> env = build_environment(options);
    std::vector<char *> c_args = c_strings(args);
    std::vector<char *> c_env = c_strings(env);

    pid_t pid = -1;
    if (posix_spawn(&pid, c_args[0], &actions, &attr, c_args.data(), c_env.data()) == 0) {
        pid_ = pid;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);

    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

Subprocess::~Subprocess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

bool Subprocess::pump(int timeout_ms)
{
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno != EINTR) return false;
    std::string *sinks[2] = {&out_, &err_};
    int *fd_slots[2] = {&out_fd_, &err_fd_};
    for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || fds[k].revents == 0) continue;
        char buffer[65536];
        ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
        if (n > 0) {
            std::size_t skip = 0;
            if (k == 0) {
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

bool Subprocess::read_until(std::string_view needle, int timeout_ms, int count)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (count_occurrences(out_, needle) < static_cast<std::size_t>(count)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        if (!pump(static_cast<int>(left.count()))) {
            return count_occurrences(out_, needle) >= static_cast<std::size_t>(count);
        }
    }
    return true;
}

void Subprocess::signal(int sig)
{
    if (pid_ > 0) kill(pid_, sig);
}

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

int Subprocess::wait(int timeout_ms)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (pid_ <= 0) return -1;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            while (pump(100)) {
            }
            return status;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        // Keep the pipes drained so a chatty child never blocks on a full pipe.
        if (!pump(std::min<int>(20, static_cast<int>(left.count())))) {
            usleep(2000);
        }
    }
}

std::size_t count_occurrences(std::string_view text, std::string_view needle)
{
    if (needle.empty()) return 0;
    std::size_t count = 0;
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

bool subprocess_emulated()
{
#ifdef QUORVELATRIX_EMULATOR
    return true;
#else
    return false;
#endif
}
