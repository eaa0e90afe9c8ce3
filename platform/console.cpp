// The console funnel of both programs.
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

int g_write_error = 0;

}  // namespace

void console_hold_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is fd itself, as those below it are open.
        const int held = open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

namespace {

__attribute__((format(printf, 3, 0)))
void print(FILE *out, bool flush, const char *format, va_list args)
{
    errno = 0;
    const int printed = std::vfprintf(out, format, args);
    if ((flush && std::fflush(out) != 0) || printed < 0) {
        if (g_write_error == 0) g_write_error = errno != 0 ? errno : EIO;
    }
}

}  // namespace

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
