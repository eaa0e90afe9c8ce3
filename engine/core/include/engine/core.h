// engine_core: what both programs share. Complex numbers of two 256-bit GMP
// floats, the constant tables and the control values in force, the
// floating-point mode of the calling thread, and the console funnel through
// which every line of both programs goes.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <cstdio>

inline constexpr int GMP_PRECISION_BITS = 256;
inline constexpr int GMP_PRECISION_DIGITS = 77;  // 256 bits shown as decimal digits
inline constexpr int NUM_DIMENSIONS = 8;

// ---- Complex numbers of two 256-bit GMP floats ----------------------------

struct MpfComplex {
    mpf_t real;
    mpf_t imag;
};

// Initialises both parts at GMP_PRECISION_BITS with the value 0. Every other
// operation needs initialised arguments.
void mpf_complex_init(MpfComplex *z);
void mpf_complex_clear(MpfComplex *z);
void mpf_complex_set(MpfComplex *dst, const MpfComplex *src);
void mpf_complex_set_d(MpfComplex *z, double re, double im);
// out = a + b; out may be a or b.
void mpf_complex_add(MpfComplex *out, const MpfComplex *a, const MpfComplex *b);
// out = a * b with the products formed at twice GMP_PRECISION_BITS.
// out must be a different number from a and from b.
void mpf_complex_mul(MpfComplex *out, const MpfComplex *a, const MpfComplex *b);
// |z|: re^2 + im^2 formed at 256 bits, square root taken in double.
double mpf_complex_abs(const MpfComplex *z);

// A GMP float owned by a scope (or by a thread, for scratch numbers that are
// reused from one call to the next instead of being allocated every tick).
struct ScopedMpf {
    mpf_t v;
    explicit ScopedMpf(mp_bitcnt_t bits) { mpf_init2(v, bits); }
    ~ScopedMpf() { mpf_clear(v); }
    ScopedMpf(const ScopedMpf &) = delete;
    ScopedMpf &operator=(const ScopedMpf &) = delete;
    operator mpf_ptr() { return v; }
};

// ---- Control phases, constant tables and the control values in force -------

struct PhaseEntry {
    double gamma;       // damping of the phase
    double k_coupling;  // coupling strength of the phase
    double band_high;
    double band_low;
    const char *name;
};

inline constexpr int NUM_PHASES = 5;

// Each row's band meets the next row's, from 100 down to 0.
inline constexpr PhaseEntry PHASE_TABLE[NUM_PHASES] = {
    // gamma   k_coupling  band_high  band_low  name
    {0.04,     0.5,        100.0,     10.0,     "Emergency"},
    {0.02,     0.5,        10.0,      0.1,      "Pluck"},
    {0.015,    1.0,        0.1,       0.01,     "Sustain"},
    {0.012,    1.5,        0.01,      1e-6,     "Fine Tune"},
    {0.01,     2.0,        1e-6,      0.0,      "Lock"},
};

inline constexpr double ANALOG_DIMS[NUM_DIMENSIONS] = {
    8.3141592654, 7.8541019662, 6.4721359549, 5.6180339887,
    4.8541019662, 3.6180339887, 2.6180339887, 1.6180339887,
};

inline constexpr uint64_t PRIME_TABLE[NUM_DIMENSIONS] = {2, 3, 5, 7, 11, 13, 17, 19};
inline constexpr uint64_t FIB_TABLE[NUM_DIMENSIONS] = {1, 1, 2, 3, 5, 8, 13, 21};

// The phase a run starts in: Pluck.
inline constexpr int32_t START_PHASE = 1;

// The control values in force: PHASE_TABLE[g_current_phase]'s gamma and
// k_coupling. Only the phase controller changes them, always together.
extern int32_t g_current_phase;
extern double g_gamma;
extern double g_k_coupling;

// Makes phase (an index of PHASE_TABLE) the one in force, with its gamma and
// k_coupling; control_values_set(START_PHASE) puts back the start-up values.
void control_values_set(int32_t phase);

// ---- Floating-point mode of the calling thread ------------------------------

// Subnormal inputs and results read and written as zero: MXCSR's FTZ and DAZ
// on x86-64, FPCR.FZ on aarch64.
void fp_enable_flush_to_zero();

// The whole control register (MXCSR or FPCR), to put back what was changed.
struct FpMode {
    uint64_t control;
};
FpMode fp_mode_save();
void fp_mode_restore(FpMode mode);

// ---- The console funnel -------------------------------------------------------
// Every line either program prints goes through console_print (or, inside a
// block, console_print_held), so a pipe or a terminal sees each message as
// soon as it is complete, and a line that cannot be written is noticed.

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

// The errno of the first write that failed, 0 while every write succeeded.
int console_write_error();

// If a write failed, writes "<program>: write error: <reason>\n" to standard
// error and returns true.
bool console_report_write_error(const char *program);
