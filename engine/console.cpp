// The console funnel of the CPU program.
#include "engine/console.h"

#include <cstdarg>

void engine_print(FILE *out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fflush(out);
}
