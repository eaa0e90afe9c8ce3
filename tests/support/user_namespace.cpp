// A probe run in a user namespace of its own, in a forked child.
#include "support/user_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The child's answer: whether the namespace was made, then the probe's value
// or the errno of unshare.
struct Answer {
    int made;
    long value;
};

bool read_all(int fd, void *buffer, std::size_t size)
{
    auto *bytes = static_cast<char *>(buffer);
    while (size > 0) {
        const ssize_t n = read(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<long> in_own_user_namespace(const std::function<long()> &probe, std::string &why)
{
    int answer_pipe[2];
    if (pipe2(answer_pipe, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        close(answer_pipe[0]);
        close(answer_pipe[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        close(answer_pipe[0]);
        Answer answer{0, 0};
        if (unshare(CLONE_NEWUSER) == 0) {
            answer = {1, probe()};
        } else {
            answer.value = errno;
        }
        const bool sent = write(answer_pipe[1], &answer, sizeof answer) == sizeof answer;
        // No exit handlers: they belong to the test process, not to this copy.
        _exit(sent ? 0 : 1);
    }
    close(answer_pipe[1]);
    Answer answer{};
    const bool received = read_all(answer_pipe[0], &answer, sizeof answer);
    close(answer_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!received) {
        why = "the child running the probe ended without an answer";
        return std::nullopt;
    }
    if (answer.made == 0) {
        why = std::string("no user namespace could be made: ") +
              std::strerror(static_cast<int>(answer.value));
        return std::nullopt;
    }
    return answer.value;
}
