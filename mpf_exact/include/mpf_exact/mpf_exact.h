// SPDX-License-Identifier: MIT
// mpf_exact: operations on 256-bit GMP floats that give exactly, limb for
// limb, what the GMP call each stands for gives, in fewer instructions, and
// exact sums of doubles as a 256-bit accumulation rounds them. On first use
// the library checks them against the GMP linked at run time and, should
// any differ, forwards every call to GMP for the rest of the run.
#pragma once

#include "analog/mpf_complex.h"
#include "analog/tables.h"

#include <gmp.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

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
static_assert(PRECISION_LIMBS == 5, "the straight-line code is written for 5 limbs");

// r = u + v exactly as mpf_add leaves r: the same limbs, size and exponent.
// r may be u or v.
void fast_add(mpf_ptr r, mpf_srcptr u, mpf_srcptr v);

// r = u + x * factor exactly as mpf_mul into a float t of GMP_PRECISION_BITS
// and then mpf_add(r, u, t) leave r, factor brought into a GMP float from a
// double (as for fast_mul_by_double), with the product kept in registers.
// r may be u or x.
void fast_add_mul_by_double(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor);

// r = x * f + w * g + v exactly as mpf_mul into a float t of
// GMP_PRECISION_BITS, mpf_mul into another, t', mpf_add of the two into a
// third, s, mpf_set_d of v and mpf_add(r, s, v) leave r, f and g brought
// into GMP floats from doubles: the whole chain with its intermediates in
// registers. r may be x or w.
void fast_add_products_and_double(mpf_ptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w, mpf_srcptr g,
                                  double v);

// r = w * g + v exactly as mpf_mul into a float t of GMP_PRECISION_BITS,
// mpf_set_d of v and mpf_add(r, v, t) leave r, g brought into a GMP float
// from a double. r may be w.
void fast_add_product_and_double(mpf_ptr r, mpf_srcptr w, mpf_srcptr g, double v);

// The three in each of their forms: the baseline one, which serves on every
// CPU, and on x86-64 one for CPUs with BMI2. Both give the results above;
// each of the three calls the form the check on first use chose, which
// g_fused_sums_bmi2 tells (false until the check has run). A caller of many
// fused sums reads it once and calls the form itself.
void fused_add_mul_baseline(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor);
void fused_add_products_baseline(mpf_ptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w, mpf_srcptr g,
                                 double v);
void fused_add_product_baseline(mpf_ptr r, mpf_srcptr w, mpf_srcptr g, double v);
#if defined(__x86_64__)
void fused_add_mul_bmi2(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor);
void fused_add_products_bmi2(mpf_ptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w, mpf_srcptr g,
                             double v);
void fused_add_product_bmi2(mpf_ptr r, mpf_srcptr w, mpf_srcptr g, double v);
#endif
extern bool g_fused_sums_bmi2;

// Exactly what mpf_complex_abs(z) returns, without its three 256-bit
// operations whenever they can be skipped.
double fast_magnitude(const MpfComplex *z);

// m[k] = fast_magnitude(&z[k]) for every k: one call for the whole state,
// the check of the mode and the call's own cost paid once.
void fast_magnitudes(std::span<const MpfComplex> z, double *m);

// ---- What the inline operations below reach ---------------------------------

// True while the fast operations are in use: false until the first check
// has found them exact, and after a check that found them not.
extern bool g_fast_paths_in_use;

// The shape the inline products tell apart: a 256-bit r, the top
// PRECISION_LIMBS limbs lp of a long operand, a factor sp of one or two
// limbs, the exponent the operands' exponents sum to.
void mul_prec_by_short(mpf_ptr r, const mp_limb_t *lp, const mp_limb_t *sp, mp_size_t ssize,
                       mp_exp_t exp, bool negative);
// Every shape, that one included; GMP's mpf_mul while the fast operations
// are not in use.
void mul_short_general(mpf_ptr r, mpf_srcptr u, mpf_srcptr v);
// mpf_set_d and mpf_get_d while the fast operations are not in use, the
// check run first if it never has been.
void set_d_by_gmp(mpf_ptr r, double d);
double get_d_by_gmp(mpf_srcptr x);

// ---- Products and conversions, inline where they are called ------------------

// r = u * v exactly as mpf_mul leaves r, quickest when one of them has one
// or two limbs (a double brought into a GMP float). r may be u or v. That
// shape is told apart here, in the caller's code.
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

// mpf_set_d gives a double two limbs (GMP's LIMBS_PER_DOUBLE on
// 64-bit limbs) whatever the low limb holds. The 53-bit significand m, top
// bit first, lands across them where its exponent e (d = 0.m 2^e) puts it:
//
//     e mod 64 = s > 0:   limb 1: m >> (64 - s)   limb 0: m << s   exponent floor(e / 64) + 1
//     e mod 64 = 0:       limb 1: m               limb 0: 0        exponent e / 64
//
// A normal d's limbs and exponent as mpf_set_d gives them.
struct DoubleLimbs {
    mp_limb_t low;
    mp_limb_t high;
    mp_exp_t exp;
};

inline DoubleLimbs limbs_of_double(uint64_t bits)
{
    const auto biased = static_cast<int64_t>((bits >> 52) & 0x7ff);
    const uint64_t m = (uint64_t{1} << 63) | (bits << 11);
    const int64_t e = biased - 1022;
    const int s = static_cast<int>(e & 63);
    if (s != 0) return {m << s, m >> (64 - s), (e >> 6) + 1};
    return {0, m, e >> 6};
}

// Whether mpf_set_d of a double of these bits takes the two-limb shape
// above: neither a zero, a subnormal, an infinity nor a NaN.
inline bool double_has_limbs(uint64_t bits)
{
    const auto biased = static_cast<int64_t>((bits >> 52) & 0x7ff);
    return biased != 0 && biased != 0x7ff;
}

// r = d exactly as mpf_set_d leaves r; zeros, subnormals, infinities and
// NaNs go to mpf_set_d.
inline void fast_set_d(mpf_ptr r, double d)
{
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    if (!g_fast_paths_in_use) {
        set_d_by_gmp(r, d);
        return;
    }
    if (!double_has_limbs(bits)) {
        mpf_set_d(r, d);
        return;
    }
    const DoubleLimbs limbs = limbs_of_double(bits);
    mp_limb_t *p = r->_mp_d;
    p[1] = limbs.high;
    p[0] = limbs.low;
    r->_mp_exp = limbs.exp;
    r->_mp_size = static_cast<int64_t>(bits) < 0 ? -2 : 2;
}

// mpf_get_d(x): x truncated toward zero to a double, from its top two limbs
// (the 53 bits below the leading one; lower limbs cannot change a
// truncation). Results outside the normal range go to mpf_get_d.
inline double fast_get_d(mpf_srcptr x)
{
    const int size = x->_mp_size < 0 ? -x->_mp_size : x->_mp_size;
    if (!g_fast_paths_in_use) return get_d_by_gmp(x);
    if (size == 0) return mpf_get_d(x);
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

// ---- Exact sums of doubles -----------------------------------------------------

// Sums side by side: EXACT_SUMS sums of EXACT_SUM_TERMS terms, term j of
// sum k at terms[j][k], so that the sums of a vector's lanes lie next to
// each other (one per part of each dimension, over the other dimensions).
inline constexpr std::size_t EXACT_SUM_TERMS = NUM_DIMENSIONS - 1;
inline constexpr std::size_t EXACT_SUMS = 2 * NUM_DIMENSIONS;
using ExactSumTerms = std::array<std::array<double, EXACT_SUMS>, EXACT_SUM_TERMS>;
using ExactSums = std::array<double, EXACT_SUMS>;

// sums[k] = what mpf_get_d gives for the terms of sum k accumulated in
// order (from zero, one mpf_set_d and mpf_add per term) into a GMP float of
// GMP_PRECISION_BITS, with the widest vector form the CPU has. The terms
// must be finite.
void exact_sums_get_d(const ExactSumTerms &terms, ExactSums &sums);
// The same for the terms each flushed first as det_flush_subnormal flushes
// them (a subnormal term read as a zero of its sign), as the step's
// software flush needs them.
void exact_sums_of_flushed_get_d(const ExactSumTerms &terms, ExactSums &sums);
