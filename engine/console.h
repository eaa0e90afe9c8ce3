// The engine's console funnel: every line of the CPU program goes through it,
// so a pipe or a terminal sees each message as soon as it is made.
#pragma once

#include <cstdio>

// fprintf to out, then fflush(out).
void engine_print(FILE *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
