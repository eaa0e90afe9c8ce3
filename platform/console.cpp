// SPDX-License-Identifier: MIT
// The console funnel of both programs.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace {

int g_write_error = 0;

void record_error(int error)
{
    if (g_write_error == 0) g_write_error = error != 0 ? error : EIO;
}

// A descriptor on which reads see end of file and writes fail (EBADF), as on
// /dev/null opened read-only: the reading end of a pipe whose writing end is
// closed. For a sandbox without /dev/null.
int open_dead_end()
{
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[1]);
    return ends[0];
}

// The lines console_print_held keeps for one descriptor until the next
// console_print; the capacity stays, so a run's blocks allocate only once.
struct Held {
    int fd = -1;
    std::vector<char> text;
};
Held g_held;

// Writes all of data to fd, waiting whenever the descriptor would block
// (a parent may have left it non-blocking) and resuming after a signal.
// Returns 0 or the errno of the failure.
int write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return EIO;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        pollfd ready = {fd, POLLOUT, 0};
        while (poll(&ready, 1, -1) < 0) {
            if (errno != EINTR) return errno;
        }
    }
    return 0;
}

void write_held()
{
    if (g_held.text.empty()) return;
    const int error = write_all(g_held.fd, g_held.text.data(), g_held.text.size());
    if (error != 0) record_error(error);
    g_held.text.clear();
}

// Readies the held lines for text bound for out's descriptor fd: whatever
// stdio still buffers for the stream goes first, and the lines held for
// another descriptor leave before these.
void hold_for(FILE *out, int fd)
{
    if (std::fflush(out) != 0) record_error(errno);
    if (g_held.fd != fd) {
        write_held();
        g_held.fd = fd;
    }
}

__attribute__((format(printf, 3, 0))) void print(FILE *out, bool flush, const char *format,
                                                 va_list args)
{
    const int fd = fileno(out);
    if (fd < 0) {
        // A stream without a descriptor (a memory stream): stdio alone.
        errno = 0;
        const int printed = std::vfprintf(out, format, args);
        if ((flush && std::fflush(out) != 0) || printed < 0) record_error(errno);
        return;
    }
    hold_for(out, fd);

    va_list again;
    va_copy(again, args);
    char line[512];
    const int length = std::vsnprintf(line, sizeof line, format, args);
    if (length < 0) {
        record_error(errno);
    } else if (static_cast<std::size_t>(length) < sizeof line) {
        g_held.text.insert(g_held.text.end(), line, line + length);
    } else {
        const std::size_t start = g_held.text.size();
        g_held.text.resize(start + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(g_held.text.data() + start, static_cast<std::size_t>(length) + 1, format,
                       again);
        g_held.text.pop_back();
    }
    va_end(again);
    if (flush) write_held();
}

}  // namespace

bool console_hold_standard_descriptors(const char *program)
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is fd itself, as those below it are open.
        int held = open("/dev/null", O_RDONLY);
        if (held < 0) held = open_dead_end();
        if (held < 0) {
            const int error = errno;
            // Descriptor 2 may be the one that could not be held.
            if (fd != 2) {
                dprintf(2, "%s: cannot hold descriptor %d: %s\n", program, fd,
                        std::strerror(error));
            }
            return false;
        }
        if (held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
    return true;
}

void console_print(FILE *out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    print(out, true, format, args);
    va_end(args);
}

void console_print_held(FILE *out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    print(out, false, format, args);
    va_end(args);
}

void console_hold_text(FILE *out, std::string_view text)
{
    const int fd = fileno(out);
    if (fd < 0) {
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) record_error(errno);
        return;
    }
    hold_for(out, fd);
    g_held.text.insert(g_held.text.end(), text.begin(), text.end());
}

int console_write_error()
{
    return g_write_error;
}

bool console_report_write_error(const char *program)
{
    const int error = g_write_error;
    if (error == 0) return false;
    console_print(stderr, "%s: write error: %s\n", program, std::strerror(error));
    return true;
}
