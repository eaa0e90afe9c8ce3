// SPDX-License-Identifier: MIT
// The engine's internals: the operations behind a tick, shared by the
// engine's files and their tests. The CPU program calls only engine.h.
#pragma once

#include "engine/engine.h"
#include "platform/console.h"
#include "platform/fp_mode.h"

#include <gmp.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// One step, g_det_seed = g_det_seed * DET_MULTIPLIER + (x | 1); returns the
// upper 32 bits of the new seed.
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

// One explicit (forward) Euler step of all eight dimensions and their
// phases, a single stage despite the name, with the control values g_gamma
// and g_k_coupling in force.
void rk4_step(AnalogState *state, double dt);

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
inline constexpr int MAX_FIXED_DECIMALS = 2;
struct FixedText {
    char text[312 +
              MAX_FIXED_DECIMALS];  // the longest: -DBL_MAX, 309 digits, a point and the decimals
    std::size_t size;
};
FixedText format_fixed(double x, int decimals);

// ---- The step's limb-level fast operations ---------------------------------------
// Each gives exactly, limb for limb, what the GMP call it stands for gives,
// and forwards to that call while g_fast_paths_in_use is false.

// What the limb-level code assumes of GMP: full 64-bit limbs without nail
// bits, so a limb holds 64 bits of the mantissa and the carries of 64-bit
// additions are GMP's carries.
static_assert(GMP_LIMB_BITS == 64, "the limb-level code works on 64-bit GMP limbs");
static_assert(GMP_NAIL_BITS == 0, "the limb-level code assumes GMP limbs without nail bits");
static_assert(sizeof(mp_limb_t) == sizeof(unsigned long long),
              "the limbs' carries are taken with the unsigned long long builtins");

// The _mp_prec of a float of GMP_PRECISION_BITS: mpf_init2 gives it the
// limbs its bits fill, rounded up, and one more (GMP's __GMPF_BITS_TO_PREC),
// and room for one limb beyond that, which a sum's carry or a difference
// may use.
inline constexpr mp_size_t PRECISION_LIMBS =
    (GMP_PRECISION_BITS + 2 * GMP_NUMB_BITS - 1) / GMP_NUMB_BITS;
static_assert(PRECISION_LIMBS == 5, "the step's straight-line code is written for 5 limbs");

// a + b + carry and a - b - borrow, the carry or borrow (0 or 1) becoming
// the one out: one add-with-carry or subtract-with-borrow instruction where
// the compiler offers it, so that a chain of them stays in the flags.
inline mp_limb_t add_carry(mp_limb_t a, mp_limb_t b, unsigned char &carry)
{
#if defined(__x86_64__)
    unsigned long long sum;
    carry = _addcarry_u64(carry, a, b, &sum);
    return sum;
#else
    const unsigned __int128 t = static_cast<unsigned __int128>(a) + b + carry;
    carry = static_cast<unsigned char>(t >> 64);
    return static_cast<mp_limb_t>(t);
#endif
}

inline mp_limb_t sub_borrow(mp_limb_t a, mp_limb_t b, unsigned char &borrow)
{
#if defined(__x86_64__)
    unsigned long long difference;
    borrow = _subborrow_u64(borrow, a, b, &difference);
    return difference;
#else
    const unsigned __int128 t = static_cast<unsigned __int128>(a) - b - borrow;
    borrow = static_cast<unsigned char>(t >> 127);
    return static_cast<mp_limb_t>(t);
#endif
}

// r = u + v exactly as mpf_add leaves r: the same limbs, size and exponent.
// r may be u or v.
void fast_add(mpf_ptr r, mpf_srcptr u, mpf_srcptr v);

// The step's shape of a product: a 256-bit r, the top PRECISION_LIMBS limbs
// lp of a long operand, a factor sp of one or two limbs, the exponent the
// operands' exponents sum to.
void mul_prec_by_short(mpf_ptr r, const mp_limb_t *lp, const mp_limb_t *sp, mp_size_t ssize,
                       mp_exp_t exp, bool negative);
// Every shape, the step's included.
void mul_short_general(mpf_ptr r, mpf_srcptr u, mpf_srcptr v);

// True while the fast operations are in use.
extern bool g_fast_paths_in_use;

// r = u * v exactly as mpf_mul leaves r, quickest when one of them has one
// or two limbs (a double brought into a GMP float). r may be u or v. The
// step's shape is told apart here, in the caller's code.
inline void fast_mul_short(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    const int usize = u->_mp_size < 0 ? -u->_mp_size : u->_mp_size;
    const int vsize = v->_mp_size < 0 ? -v->_mp_size : v->_mp_size;
    if (r->_mp_prec == PRECISION_LIMBS && g_fast_paths_in_use) {
        const bool negative = (u->_mp_size ^ v->_mp_size) < 0;
        const mp_exp_t exp = u->_mp_exp + v->_mp_exp;
        if (usize >= 1 && usize <= 2 && vsize >= PRECISION_LIMBS) {
            mul_prec_by_short(r, v->_mp_d + (vsize - PRECISION_LIMBS), u->_mp_d, usize, exp,
                              negative);
            return;
        }
        if (vsize >= 1 && vsize <= 2 && usize >= PRECISION_LIMBS) {
            mul_prec_by_short(r, u->_mp_d + (usize - PRECISION_LIMBS), v->_mp_d, vsize, exp,
                              negative);
            return;
        }
    }
    mul_short_general(r, u, v);
}

// The same where the caller knows which operand is the double: x * factor,
// factor brought into a GMP float from a double, so only the one shape is
// told apart. r may be x.
inline void fast_mul_by_double(mpf_ptr r, mpf_srcptr x, mpf_srcptr factor)
{
    const int xsize = x->_mp_size < 0 ? -x->_mp_size : x->_mp_size;
    const unsigned fsize =
        static_cast<unsigned>(factor->_mp_size < 0 ? -factor->_mp_size : factor->_mp_size);
    if (fsize - 1 <= 1 && xsize >= PRECISION_LIMBS && r->_mp_prec == PRECISION_LIMBS &&
        g_fast_paths_in_use) {
        mul_prec_by_short(r, x->_mp_d + (xsize - PRECISION_LIMBS), factor->_mp_d, fsize,
                          x->_mp_exp + factor->_mp_exp, (x->_mp_size ^ factor->_mp_size) < 0);
        return;
    }
    mul_short_general(r, x, factor);
}

// r = d exactly as mpf_set_d leaves r: two limbs (GMP's LIMBS_PER_DOUBLE on
// 64-bit limbs) whatever the low limb holds. The 53-bit significand m, top
// bit first, lands across them where its exponent e (d = 0.m 2^e) puts it:
//
//     e mod 64 = s > 0:   limb 1: m >> (64 - s)   limb 0: m << s   exponent floor(e / 64) + 1
//     e mod 64 = 0:       limb 1: m               limb 0: 0        exponent e / 64
//
// Zeros, subnormals, infinities and NaNs go to mpf_set_d.
inline void fast_set_d(mpf_ptr r, double d)
{
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    const auto biased = static_cast<int64_t>((bits >> 52) & 0x7ff);
    if (!g_fast_paths_in_use || biased == 0 || biased == 0x7ff) {
        mpf_set_d(r, d);
        return;
    }
    const uint64_t m = (uint64_t{1} << 63) | (bits << 11);
    const int64_t e = biased - 1022;
    const int s = static_cast<int>(e & 63);
    mp_limb_t *p = r->_mp_d;
    if (s != 0) {
        p[1] = m >> (64 - s);
        p[0] = m << s;
        r->_mp_exp = (e >> 6) + 1;
    } else {
        p[1] = m;
        p[0] = 0;
        r->_mp_exp = e >> 6;
    }
    r->_mp_size = static_cast<int64_t>(bits) < 0 ? -2 : 2;
}

// mpf_get_d(x): x truncated toward zero to a double, from its top two limbs
// (the 53 bits below the leading one; lower limbs cannot change a
// truncation). Results outside the normal range go to mpf_get_d.
inline double fast_get_d(mpf_srcptr x)
{
    const int size = x->_mp_size < 0 ? -x->_mp_size : x->_mp_size;
    if (!g_fast_paths_in_use || size == 0) return mpf_get_d(x);
    const mp_limb_t *top = x->_mp_d + size - 1;
    const int shift = std::countl_zero(top[0]);
    const uint64_t next = size >= 2 ? top[-1] : 0;
    const uint64_t lead = shift == 0 ? top[0] : (top[0] << shift) | (next >> (64 - shift));
    // lead's top bit has the weight 2^(64 exp - 1 - shift).
    const int64_t exponent = 64 * static_cast<int64_t>(x->_mp_exp) - 1 - shift;
    if (exponent < -1022 || exponent > 1023) return mpf_get_d(x);
    const uint64_t sign = x->_mp_size < 0 ? uint64_t{1} << 63 : 0;
    return std::bit_cast<double>(sign | (static_cast<uint64_t>(exponent + 1023) << 52) |
                                 ((lead >> 11) & ((uint64_t{1} << 52) - 1)));
}

// Exactly what mpf_complex_abs(z) returns, without its three 256-bit
// operations whenever they can be skipped.
double fast_magnitude(const MpfComplex *z);

// What mpf_get_d gives for the sum of terms, accumulated in order (from
// zero, one mpf_set_d and mpf_add per term) into a GMP float of
// GMP_PRECISION_BITS. The terms must be finite.
double coupling_sum_get_d(std::span<const double> terms);
// The same, always by that accumulation in GMP.
double coupling_sum_mpf(std::span<const double> terms);

// The step's coupling sums side by side: COUPLING_SUMS sums of
// COUPLING_TERMS terms, term j of sum k at terms[j][k], so that the sums of
// a vector's lanes lie next to each other.
inline constexpr std::size_t COUPLING_TERMS = NUM_DIMENSIONS - 1;
inline constexpr std::size_t COUPLING_SUMS = 2 * NUM_DIMENSIONS;
using CouplingTerms = std::array<std::array<double, COUPLING_SUMS>, COUPLING_TERMS>;
using CouplingSums = std::array<double, COUPLING_SUMS>;

// sums[k] = coupling_sum_get_d(the terms of sum k), with the widest vector
// form of the exact path that the CPU has.
void coupling_sums_get_d(const CouplingTerms &terms, CouplingSums &sums);

// A vector form of the exact path: width sums at a time, each lane giving
// the scalar bits.
struct CouplingCascade;
struct CouplingSumForm {
    const char *name;
    int width;  // lanes, at most 4
    bool (*available)();
    void (*cascades)(const CouplingTerms &terms, std::size_t first, CouplingCascade *out);
};

// Every form built for this target, the scalar one first.
std::span<const CouplingSumForm> coupling_sum_forms();
// coupling_sums_get_d with the given form.
void coupling_sums_with(const CouplingSumForm &form, const CouplingTerms &terms,
                        CouplingSums &sums);

// ---- Their check against the linked GMP ------------------------------------------

// A set of operations to check against GMP: the engine's own unless a test
// puts one of its own in their place.
struct FastOperations {
    void (*add)(mpf_ptr r, mpf_srcptr u, mpf_srcptr v) = fast_add;        // as mpf_add
    void (*mul)(mpf_ptr r, mpf_srcptr u, mpf_srcptr v) = fast_mul_short;  // as mpf_mul
    double (*magnitude)(const MpfComplex *z) = fast_magnitude;            // as mpf_complex_abs
    double (*coupling_sum)(std::span<const double> terms) =
        coupling_sum_get_d;                           // as coupling_sum_mpf
    void (*set_d)(mpf_ptr r, double d) = fast_set_d;  // as mpf_set_d
    double (*get_d)(mpf_srcptr x) = fast_get_d;       // as mpf_get_d
};

// Whether ops give exactly GMP's results on a fixed table of operand shapes
// that reaches every branch of the fast operations: carries, cancellations,
// exponent gaps, signs, zeros, in place and into other precisions.
bool fast_paths_agree(const FastOperations &ops);

// GMP's own calls from now on (true) or the fast operations (false),
// whatever the check found.
void fast_paths_force_gmp(bool force);
