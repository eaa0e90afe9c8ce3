// SPDX-License-Identifier: MIT
// mpf_exact's internals: the limb helpers, the single sums, the vector forms
// of the sums and the check against GMP, shared by the library's files and
// its tests. Callers use mpf_exact.h.
#pragma once

#include "mpf_exact/limb_carry.h"
#include "mpf_exact/mpf_exact.h"

#include <bit>
#include <cmath>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// ---- The short product's limbs, shared by the product and the fused sum -----

// p[0 .. PRECISION_LIMBS] = v[0 .. PRECISION_LIMBS-1] * b: the PRECISION_LIMBS double-limb products
// first, then one carry chain through their halves.
//
//     v[k] * b:                 hi4 lo4
//                           hi3 lo3
//                       ...
//     p:           p5   p4  ...  p1  p0     p0 = lo0, pk = lok + hi(k-1) + carry
[[gnu::always_inline]] inline void mul_prec_by_limb(mp_limb_t p[PRECISION_LIMBS + 1],
                                                    const mp_limb_t *v, mp_limb_t b)
{
    mp_limb_t lo[PRECISION_LIMBS];
    mp_limb_t hi[PRECISION_LIMBS];
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < PRECISION_LIMBS; ++k) {
        const unsigned __int128 t = static_cast<unsigned __int128>(v[k]) * b;
        lo[k] = static_cast<mp_limb_t>(t);
        hi[k] = static_cast<mp_limb_t>(t >> 64);
    }
    unsigned char carry = 0;
    p[0] = lo[0];
#pragma GCC unroll 8
    for (mp_size_t k = 1; k < PRECISION_LIMBS; ++k) p[k] = add_carry(lo[k], hi[k - 1], carry);
    p[PRECISION_LIMBS] = hi[PRECISION_LIMBS - 1] + carry;
}

// p[0 .. PRECISION_LIMBS + 1] = v[0 .. PRECISION_LIMBS-1] * (u1 2^64 + u0). A double's two limbs
// hold its 53 bits, u1 u0 = m 2^z with m of one limb and z the zeros at the
// low end of u0 (64 when u0 is zero): then one row of products, v * m,
// shifted left by z, gives the product.
//
//     u0 zero:        p:  (v * u1)  0
//     u1 one:         p:  v * u0 + v 2^64     (a double in [1, 2), as the frequencies)
//     m of one limb:  p:  (v * m) << z
//     otherwise:      p:  v * u0 + (v * u1) 2^64
[[gnu::always_inline]] inline void two_limb_product(mp_limb_t p[PRECISION_LIMBS + 2],
                                                    const mp_limb_t *v, mp_limb_t u0, mp_limb_t u1)
{
    if (u0 == 0) {
        p[0] = 0;
        mul_prec_by_limb(p + 1, v, u1);
        return;
    }
    if (u1 == 1) {
        // One row and a carry chain cost less than the shifts by z.
        mul_prec_by_limb(p, v, u0);
        unsigned char carry = 0;
#pragma GCC unroll 8
        for (mp_size_t k = 0; k < PRECISION_LIMBS; ++k) p[k + 1] = add_carry(p[k + 1], v[k], carry);
        p[PRECISION_LIMBS + 1] = carry;
        return;
    }
    const int z = std::countr_zero(u0);
    if (z != 0 && (u1 >> z) == 0) {
        mp_limb_t q[PRECISION_LIMBS + 1];
        mul_prec_by_limb(q, v, (u1 << (64 - z)) | (u0 >> z));
        p[0] = q[0] << z;
#pragma GCC unroll 8
        for (mp_size_t k = 1; k <= PRECISION_LIMBS; ++k)
            p[k] = (q[k] << z) | (q[k - 1] >> (64 - z));
        p[PRECISION_LIMBS + 1] = q[PRECISION_LIMBS] >> (64 - z);
        return;
    }
    mp_limb_t q[PRECISION_LIMBS + 1];
    mul_prec_by_limb(p, v, u0);
    mul_prec_by_limb(q, v, u1);
    unsigned char carry = 0;
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < PRECISION_LIMBS; ++k) p[k + 1] = add_carry(p[k + 1], q[k], carry);
    p[PRECISION_LIMBS + 1] = q[PRECISION_LIMBS] + carry;
}

// The limbs mpf_mul keeps of vp[0 .. PRECISION_LIMBS-1] times a factor of
// usize (one or two) limbs up: size limbs from top on, top within p. exp
// comes in as the sum of the operands' exponents and goes out as the
// product's (one less for a zero top limb).
//
//     one limb:   p5 p4 p3 p2 p1 p0      p5 zero: p4 .. p0, exponent - 1
//     two limbs:  p6 p5 p4 p3 p2 p1 p0   p6 nonzero: p6 .. p1; zero: p5 .. p0, exponent - 1
struct ShortProduct {
    const mp_limb_t *top;
    mp_size_t size;
};

[[gnu::always_inline]] inline ShortProduct short_product(mp_limb_t (&p)[PRECISION_LIMBS + 2],
                                                         const mp_limb_t *vp, const mp_limb_t *up,
                                                         mp_size_t usize, mp_exp_t &exp)
{
    if (usize == 1) {
        mul_prec_by_limb(p, vp, up[0]);
        if (p[PRECISION_LIMBS] == 0) {
            --exp;
            return {p, PRECISION_LIMBS};
        }
        return {p, PRECISION_LIMBS + 1};
    }
    two_limb_product(p, vp, up[0], up[1]);
    if (p[PRECISION_LIMBS + 1] != 0) return {p + 1, PRECISION_LIMBS + 1};
    --exp;
    return {p, PRECISION_LIMBS + 1};
}

// ---- Exact sums, one at a time ----------------------------------------------------

// What mpf_get_d gives for the sum of terms, accumulated in order (from
// zero, one mpf_set_d and mpf_add per term) into a GMP float of
// GMP_PRECISION_BITS. The terms must be finite.
double exact_sum_get_d(std::span<const double> terms);
// The same, always by that accumulation in GMP.
double exact_sum_mpf(std::span<const double> terms);

// ---- The vector forms of exact_sums_get_d ---------------------------------------

// A vector form of the exact path: width sums at a time, each lane giving
// the scalar bits.
struct ExactSumCascade;

// A form's cascades of sums first .. first + width - 1: the lanes' sums go
// into sums[first ..] where the lane settles them and its range is surely
// exact, which the returned bits (bit k for lane k) leave clear; a lane
// with its bit set is described in out[k] instead, for exact_sums_with to
// finish. A lane with a subnormal term is left open, with a zero exponent
// in its magnitude_min, so that exact_sums_with can flush its terms first,
// as det_flush_subnormal does, where flushed sums are asked for.
using ExactSumCascades = unsigned (*)(const ExactSumTerms &terms, std::size_t first, double *sums,
                                      ExactSumCascade *out);

struct ExactSumForm {
    const char *name;
    int width;  // lanes, at most 4
    bool (*available)();
    ExactSumCascades cascades;
};

// Every form built for this target, the scalar one first.
std::span<const ExactSumForm> exact_sum_forms();
// exact_sums_get_d, or with flush exact_sums_of_flushed_get_d, with the
// given form.
void exact_sums_with(const ExactSumForm &form, const ExactSumTerms &terms, ExactSums &sums,
                     bool flush = false);

// exact_sums_get_d or exact_sums_of_flushed_get_d.
void exact_sums_either(const ExactSumTerms &terms, ExactSums &sums, bool flush);

// What det_flush_subnormal makes of x, which mpf_exact does not link.
inline double exact_sum_flush(double x)
{
    return x > -0x1p-1022 && x < 0x1p-1022 ? (std::signbit(x) ? -0.0 : 0.0) : x;
}

// ---- The check against the linked GMP ----------------------------------------------

// The step's fused sums in one form: as fast_add_mul_by_double,
// fast_add_products_and_double and fast_add_product_and_double.
struct FusedSums {
    void (*add_mul)(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor);
    void (*add_products)(mpf_ptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w, mpf_srcptr g,
                         double v);
    void (*add_product)(mpf_ptr r, mpf_srcptr w, mpf_srcptr g, double v);
};

// The baseline form, which serves on every CPU.
FusedSums fused_sums_baseline();
// The form for CPUs with BMI2 into forms, or false where the CPU or the
// target lacks it.
bool fused_sums_bmi2(FusedSums &forms);

// A set of operations to check against GMP: the library's own unless a test
// puts one of its own in their place.
struct FastOperations {
    void (*add)(mpf_ptr r, mpf_srcptr u, mpf_srcptr v) = fast_add;        // as mpf_add
    void (*mul)(mpf_ptr r, mpf_srcptr u, mpf_srcptr v) = fast_mul_short;  // as mpf_mul
    // as mpf_mul into a 256-bit float, then mpf_add
    void (*add_mul)(mpf_ptr r, mpf_srcptr u, mpf_srcptr x,
                    mpf_srcptr factor) = fast_add_mul_by_double;
    // as two mpf_mul into 256-bit floats, mpf_add of them into a third, then
    // mpf_set_d of v and mpf_add
    void (*add_products)(mpf_ptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w, mpf_srcptr g,
                         double v) = fast_add_products_and_double;
    // as mpf_mul into a 256-bit float, mpf_set_d of v and mpf_add
    void (*add_product)(mpf_ptr r, mpf_srcptr w, mpf_srcptr g,
                        double v) = fast_add_product_and_double;
    double (*magnitude)(const MpfComplex *z) = fast_magnitude;  // as mpf_complex_abs
    // as mpf_complex_abs of each
    void (*magnitudes)(std::span<const MpfComplex> z, double *m) = fast_magnitudes;
    double (*exact_sum)(std::span<const double> terms) = exact_sum_get_d;  // as exact_sum_mpf
    void (*set_d)(mpf_ptr r, double d) = fast_set_d;                       // as mpf_set_d
    double (*get_d)(mpf_srcptr x) = fast_get_d;                            // as mpf_get_d
    // as exact_sum_mpf of each sum's terms, flushed where flush
    void (*exact_sums)(const ExactSumTerms &terms, ExactSums &sums, bool flush) = exact_sums_either;
};

// The near cancellations that mpf_sub treats apart, made from u and v, of
// opposite signs, one exponent and their limbs set (at least one each): kind
// 0 and 1 equal top limbs (one, or as many as both have), 2 top limbs x + 1
// over x with zero over all-one limbs below, 3 and 4 1 0 and 1 x over
// all-one limbs one position lower, 5 -u but for the last bit.
inline constexpr int NEAR_CANCELLATIONS = 6;
void make_near_cancellation(mpf_ptr u, mpf_ptr v, int kind);

// Whether ops give exactly GMP's results on a fixed table of operand shapes
// that reaches every branch of the fast operations: carries, cancellations,
// exponent gaps, signs, zeros, in place and into other precisions.
bool fast_paths_agree(const FastOperations &ops);
// The same for the fused sums alone, in the form given.
bool fused_sums_agree(const FusedSums &forms);

// Checks the library's own operations now, in the floating-point mode in
// force, and keeps them in use if they agree; GMP's own calls serve
// otherwise. Returns whether they stay. The fused sums are checked in the
// form that will serve: other_fused_sums's where it gives one (and then
// g_fused_sums_bmi2 is set), the baseline form otherwise. The first call
// of any operation runs it, once, unless it or fast_paths_force_gmp ran
// before.
bool fast_paths_check(bool (*other_fused_sums)(FusedSums &forms) = fused_sums_bmi2);

// Runs fast_paths_check if neither it nor fast_paths_force_gmp ran before.
void fast_paths_check_once();

// GMP's own calls while g_fast_paths_in_use is false, the check run first
// if it never has been: each operation's first call comes here, and GMP's
// result serves for it whatever the check finds. Out of line, so that the
// operations reach them by a jump and their hot paths keep no state across
// a call.
void add_by_gmp(mpf_ptr r, mpf_srcptr u, mpf_srcptr v);
void mul_by_gmp(mpf_ptr r, mpf_srcptr u, mpf_srcptr v);
double magnitude_by_gmp(const MpfComplex *z);
double exact_sum_by_gmp(std::span<const double> terms);

// GMP's own calls from now on (true) or the fast operations (false),
// whatever a check found; no check runs after it.
void fast_paths_force_gmp(bool force);
