// SPDX-License-Identifier: MIT
// The engine's internals: the operations behind a tick, shared by the
// engine's files and their tests. The CPU program calls only engine.h.
#pragma once

#include "engine/engine.h"
#include "mpf_exact/mpf_exact.h"
#include "platform/console.h"
#include "platform/fp_mode.h"

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- The state's start-up, reporting to any stream -----------------------

// init_analog_state with the report written to out.
void init_analog_state(AnalogState *state, FILE *out);

// ---- The control values in force ----------------------------------------------

// PHASE_TABLE[g_current_phase]'s gamma and k_coupling. Only the phase
// controller changes them, always together.
extern int32_t g_current_phase;
extern double g_gamma;
extern double g_k_coupling;

// Makes phase (an index of PHASE_TABLE) the one in force, with its gamma and
// k_coupling; control_values_set(START_PHASE) puts back the start-up values.
void control_values_set(int32_t phase);

// ---- The deterministic stream ----------------------------------------------

// The stream shared by start-up and the hybrid feedback: one 64-bit linear
// congruential generator with Knuth's MMIX multiplier, never reseeded.
inline constexpr uint64_t INITIAL_DET_SEED = 0x123456789abcdef0u;
inline constexpr uint64_t DET_MULTIPLIER = 6364136223846793005u;
extern uint64_t g_det_seed;

// The seed after one step with the increment x | 1.
constexpr uint64_t det_advance(uint64_t seed, uint64_t x)
{
    return seed * DET_MULTIPLIER + (x | 1u);
}

// One step, g_det_seed = det_advance(g_det_seed, x); returns the upper 32
// bits of the new seed.
uint32_t det_step(uint64_t x);
// det_step(x) scaled to [0, 1], both ends included.
double det_rand(uint64_t x);

// ---- The engine's globals as one record --------------------------------------

// Everything a tick reads and writes besides the state, so that two
// evolutions can run side by side, each with its own. g_gamma and
// g_k_coupling follow from the phase.
struct EngineGlobals {
    uint64_t det_seed;
    int32_t current_phase;
    double prev_cv;
    uint64_t phase_stuck_count;
    bool operator==(const EngineGlobals &) const = default;
};
EngineGlobals engine_globals_save();
void engine_globals_restore(const EngineGlobals &globals);

// Puts every global of the engine back to its start-up value (the control
// values, the deterministic stream, the phase controller's memory), as a
// run begins with them.
void reset_engine_globals();

// ---- The state's parts --------------------------------------------------------

// out (initialised) = sqrt(phi * F(n) * 2^n * P(n) * omega) * |r|^((n+1)/8);
// 1.0 for n outside 1..8.
void compute_Dn_r_mpf(mpf_ptr out, int32_t n, mpf_srcptr r, mpf_srcptr omega);

// compute_Dn_r_mpf with its square root from feedback_sqrt and its
// products and conversion from mpf_exact: the same result, the feedback's
// Dn target.
void feedback_dn_target(mpf_ptr out, int32_t n, mpf_srcptr r, mpf_srcptr omega);

// One explicit (forward) Euler step of all eight dimensions and their
// phases, a single stage despite the name, with the control values g_gamma
// and g_k_coupling in force.
void rk4_step(AnalogState *state, double dt);

// The terms of the step's sixteen coupling sums for the state as it is, with
// g_k_coupling and the floating-point mode in force: terms[m][2i] the m-th
// sine term of dimension i, terms[m][2i + 1] its cosine term.
void coupling_terms(const AnalogState *state, ExactSumTerms &terms);

// Scales every dimension whose magnitude exceeds 1e100 back to about 1e50.
void runaway_guard(AnalogState *state);

// ---- Hybrid feedback ------------------------------------------------------------

// Feeds the state back into itself through the digest of its decimal text;
// advances g_det_seed by FEEDBACK_MIX_BYTES draws.
void apply_hybrid_feedback(AnalogState *state, double strength);

inline constexpr int FEEDBACK_MIX_BYTES = 16 * NUM_DIMENSIONS;

// XORs the first (at most 8) characters of the 50-digit decimal text of each
// dimension's real part into bytes 16i.. of mix, and of its imaginary part
// into bytes 16i+8.. Bytes beyond a text's end keep their value.
void feedback_text_mix(const AnalogState *state, uint8_t mix[FEEDBACK_MIX_BYTES]);

// The first characters of mpf_get_str(x, base 10, 50 digits) (the sign,
// then the digits), at most TEXT_HEAD of them, into head; returns their
// count, 0 for x = 0. Formed from x's limbs wherever they decide them.
inline constexpr int TEXT_HEAD = 8;
int feedback_text_head(mpf_srcptr x, char head[TEXT_HEAD]);

// Whether the feedback's own fast forms (the text heads, the damping
// factor, the damped phases, the Dn update's square roots and divisions)
// give what GMP and MPFR give, on a fixed table of values: leading digits
// the limbs decide and a text left to GMP, both signs, ties made by the
// rounding to 64 bits, a damping factor of 1, and feedback_sqrt_agrees' and
// feedback_div_ui_agrees' shapes.
bool feedback_paths_agree();
// Whether the feedback uses them: feedback_paths_agree's answer, asked on
// the first call; GMP and MPFR give every result otherwise.
bool feedback_fast_forms_in_use();

// r = sqrt(u) exactly as mpf_sqrt leaves r: by feedback_sqrt_limbs while
// the fast forms are in use, by mpf_sqrt otherwise. r may be u.
void feedback_sqrt(mpf_ptr r, mpf_srcptr u);
// mpf_sqrt's limbs, size and exponent, from an integer square root of the
// operand's limbs, for a positive u and an r of PRECISION_LIMBS; false
// (r untouched) for the other shapes.
bool feedback_sqrt_limbs(mpf_ptr r, mpf_srcptr u);
// mpf_div_ui(r, u, v)'s limbs, size and exponent, for a non-zero u of at
// most PRECISION_LIMBS + 1 limbs, an r of PRECISION_LIMBS and v from 1 to
// 2^32 - 1; false (r untouched) for the other shapes. r may be u.
bool feedback_div_ui_limbs(mpf_ptr r, mpf_srcptr u, unsigned long v);
// r = u / v exactly as mpf_div_ui leaves r: by feedback_div_ui_limbs while
// the fast forms are in use, by mpf_div_ui otherwise.
void feedback_div_ui(mpf_ptr r, mpf_srcptr u, unsigned long v);
// Whether div_ui_limbs gives mpf_div_ui's results on a fixed table of
// operand shapes (the Dn update's divisor and the largest, a quotient one
// limb shorter or not, both signs, short dividends, an exponent below zero,
// in place) and leaves the others to GMP; feedback_paths_agree asks it of
// feedback_div_ui_limbs.
bool feedback_div_ui_agrees(bool (*div_ui_limbs)(mpf_ptr, mpf_srcptr, unsigned long));
// Whether sqrt_limbs gives mpf_sqrt's results on a fixed table of operand
// shapes (odd and even exponents, a short operand with a small top limb, a
// perfect square, all-one limbs) and leaves the others to GMP;
// feedback_paths_agree asks it of feedback_sqrt_limbs.
bool feedback_sqrt_agrees(bool (*sqrt_limbs)(mpf_ptr, mpf_srcptr));

// H = -sum p log2 p over the non-zero bytes, p = byte / 255.
double feedback_entropy(const uint8_t digest[32]);

// The damping factor a with the 64 significant bits of 80-bit extended
// arithmetic, held exactly as hi + lo, hi being a rounded to double.
struct FeedbackDamping {
    double hi;
    double lo;
};

// a = 1 - 0.0002 x with x = ln(1 + 2H) * strength clamped to [0, 100]
// (0 when it is not a number); a lies in [0.98, 1]. Every step is rounded
// to 64 bits.
FeedbackDamping feedback_damping(double entropy, double strength);

// phase * a rounded to 64 bits, then to double, as an extended product
// stored into a double.
double feedback_damp_phase(double phase, FeedbackDamping a);

// ---- Phase controller -------------------------------------------------------------

// Its memory: the CV of the last call, and the calls since the last move.
extern double g_prev_cv;
extern uint64_t g_phase_stuck_count;

// Coefficient of variation of the eight amplitudes (1.0 when their mean is
// not above 1e-10).
double amplitude_cv(const AnalogState *state);
// Moves to another phase when a rule fires, writing its "[PHASE]" line to
// out. It reads only cv and the controller's own memory.
void adaptive_phase_transition(double cv, FILE *out);

// ---- The status block ---------------------------------------------------------------

// The text printf's "%.<decimals>f" gives for x, NUL-terminated, for
// decimals from 0 to MAX_FIXED_DECIMALS.
inline constexpr int MAX_FIXED_DECIMALS = 4;
struct FixedText {
    char text[312 +
              MAX_FIXED_DECIMALS];  // the longest: -DBL_MAX, 309 digits, a point and the decimals
    std::size_t size;
};
FixedText format_fixed(double x, int decimals);

// "00" to "99", two characters a number.
extern const char DIGIT_PAIRS[201];

// format_fixed for |x| of 2^63 and more (whole numbers): the digits of
// m 2^e from m times 2^e held in base 10^9, nine at a time; false (t
// untouched) for smaller |x|, numbers that are not finite and decimals
// outside 0..MAX_FIXED_DECIMALS.
bool format_fixed_large(double x, int decimals, FixedText &t);
// Whether form gives printf's bytes (as std::to_chars gives them, which
// format_fixed takes in its stead) on a fixed table of values (the smallest
// and the largest, a power of ten without decimals, both signs) and
// declines the rest.
bool format_fixed_large_agrees(bool (*form)(double, int, FixedText &));
// Whether format_fixed uses format_fixed_large: format_fixed_large_agrees'
// answer, asked on the first call.
bool format_fixed_large_in_use();
