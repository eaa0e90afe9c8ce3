// SPDX-License-Identifier: MIT
// The console funnel: every line either program prints goes through
// console_print (or, inside a block, console_print_held), so a pipe or a
// terminal sees each message as soon as it is complete, and a line that
// cannot be written is noticed.
#pragma once

#include <cstdio>
#include <string_view>

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, before
// anything else can take its number (a library's socket on descriptor 1
// would receive the program's lines). They are opened read-only: a program
// started with standard output or error closed still meets a failed write
// (EBADF) and says so, rather than writing into nothing. Where /dev/null
// cannot be opened (a bare sandbox), the reading end of a closed pipe takes
// its place, which behaves the same. Returns false, after a line on standard
// error naming program, when neither can be had.
[[nodiscard]] bool console_hold_standard_descriptors(const char *program);

// fprintf to out, then fflush(out). On a stream with a descriptor the text
// is written with write(2) itself: a write cut short by a signal resumes, and
// one that would block on a non-blocking descriptor waits until it can go on.
// The first real failure is recorded.
void console_print(FILE *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// fprintf to out without the flush, for the leading lines of a block whose
// last line console_print writes: the block leaves in one write, not one per
// line. The first failure is recorded as well.
void console_print_held(FILE *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// console_print_held for text that is already formatted: the text as it
// stands, no format read from it.
void console_hold_text(FILE *out, std::string_view text);

// The errno of the first write that failed, 0 while every write succeeded.
int console_write_error();

// If a write failed, writes "<program>: write error: <reason>\n" to standard
// error and returns true.
bool console_report_write_error(const char *program);
