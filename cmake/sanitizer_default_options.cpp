// SPDX-License-Identifier: MIT
// Default sanitizer settings of the project's sanitizer builds: stop at the
// first report and show where it came from. ASAN_OPTIONS and UBSAN_OPTIONS
// in the environment still take precedence.

extern "C" const char *__asan_default_options();
extern "C" const char *__ubsan_default_options();

extern "C" const char *__asan_default_options()
{
    return "halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1";
}

extern "C" const char *__ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}
