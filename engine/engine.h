// The analog evolution engine: 256-bit complex numbers, the state of the
// CPU program, its constant tables and control globals, and the operations
// of one tick. The GPU program includes this header for MpfComplex and
// PHASE_TABLE and links only the engine_core library.
#pragma once

#include <gmp.h>

#include <cstdio>
#include <cstddef>
#include <cstdint>

inline constexpr int GMP_PRECISION_BITS = 256;
inline constexpr int GMP_PRECISION_DIGITS = 77;  // 256 bits shown as decimal digits
inline constexpr int NUM_DIMENSIONS = 8;

// ---- Complex numbers of two 256-bit GMP floats (engine_core) -------------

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

// ---- Control phases and constant tables (engine_core) --------------------

struct PhaseEntry {
    double gamma;       // damping of the phase
    double k_coupling;  // coupling strength of the phase
    double band_high;
    double band_low;
    const char *name;
};

inline constexpr int NUM_PHASES = 5;
extern const PhaseEntry PHASE_TABLE[NUM_PHASES];
extern const double ANALOG_DIMS[NUM_DIMENSIONS];
extern const uint64_t PRIME_TABLE[NUM_DIMENSIONS];
extern const uint64_t FIB_TABLE[NUM_DIMENSIONS];

// The control values in force; only the phase controller changes them,
// always together.
extern int32_t g_current_phase;
extern double g_gamma;
extern double g_k_coupling;

// ---- Floating-point mode of the calling thread (engine_core) -------------

// Subnormal inputs and results read and written as zero: MXCSR's FTZ and DAZ
// on x86-64, FPCR.FZ on aarch64.
void fp_enable_flush_to_zero();

// The whole control register (MXCSR or FPCR), to put back what was changed.
struct FpMode {
    uint64_t control;
};
FpMode fp_mode_save();
void fp_mode_restore(FpMode mode);

// ---- The CPU program's state and tick (engine) ---------------------------

struct AnalogState {
    MpfComplex dimensions[NUM_DIMENSIONS];
    double freq[NUM_DIMENSIONS];
    double phase[NUM_DIMENSIONS];
    double reserved[NUM_DIMENSIONS];
    mpf_t dn[NUM_DIMENSIONS];
    mpf_t r[NUM_DIMENSIONS];
    double res_weight[NUM_DIMENSIONS];
    mpf_t omega;
    uint64_t evolution_count;
    double reserved_a;
    double reserved_b;
    int32_t reserved_c;
};

// The deterministic stream shared by start-up and the hybrid feedback.
extern uint64_t g_det_seed;
// One LCG step with increment x | 1; returns the upper 32 bits of the new
// seed scaled to [0, 1], both ends included.
double det_rand(uint64_t x);

// out (initialised) = sqrt(phi * F(n) * 2^n * P(n) * omega) * |r|^((n+1)/8);
// 1.0 for n outside 1..8.
void compute_Dn_r_mpf(mpf_ptr out, int32_t n, mpf_srcptr r, mpf_srcptr omega);

// Initialises and fills the state from the deterministic stream and prints
// the start-up report; cleanup releases every GMP number of it.
void init_analog_state(AnalogState *state);
// The same, with the report written to out.
void init_analog_state(AnalogState *state, FILE *out);
void cleanup_analog_state(AnalogState *state);

// One forward step of all eight dimensions and their phases, with the
// control values g_gamma and g_k_coupling in force.
void rk4_step(AnalogState *state, double dt);

// Scales every dimension whose magnitude exceeds 1e100 back to about 1e50.
void runaway_guard(AnalogState *state);

// Feeds the state back into itself through the digest of its decimal text;
// advances g_det_seed by 128 draws.
void apply_hybrid_feedback(AnalogState *state, double strength);

// Phase controller memory.
extern double g_prev_cv;
extern uint64_t g_phase_stuck_count;
// Coefficient of variation of the eight amplitudes (1.0 when their mean is
// not above 1e-10).
double amplitude_cv(const AnalogState *state);
// Moves to another phase when a rule fires, printing its "[PHASE]" line.
void adaptive_phase_transition(AnalogState *state, double cv);
// The same, with the message written to out.
void adaptive_phase_transition(AnalogState *state, double cv, FILE *out);

// One tick of the evolution loop without its sleep: step, guard, feedback
// and phase control on feedback ticks, status block every hundredth tick
// (written to out), counter advanced.
void evolution_tick(AnalogState *state, FILE *out);
