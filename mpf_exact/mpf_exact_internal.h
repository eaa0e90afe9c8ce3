// SPDX-License-Identifier: MIT
// mpf_exact's internals: the limb helpers, the single sums, the vector forms
// of the sums and the check against GMP, shared by the library's files and
// its tests. Callers use mpf_exact.h.
#pragma once

#include "mpf_exact/mpf_exact.h"

#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
struct ExactSumForm {
    const char *name;
    int width;  // lanes, at most 4
    bool (*available)();
    void (*cascades)(const ExactSumTerms &terms, std::size_t first, ExactSumCascade *out);
};

// Every form built for this target, the scalar one first.
std::span<const ExactSumForm> exact_sum_forms();
// exact_sums_get_d with the given form.
void exact_sums_with(const ExactSumForm &form, const ExactSumTerms &terms, ExactSums &sums);

// ---- The check against the linked GMP ----------------------------------------------

// A set of operations to check against GMP: the library's own unless a test
// puts one of its own in their place.
struct FastOperations {
    void (*add)(mpf_ptr r, mpf_srcptr u, mpf_srcptr v) = fast_add;         // as mpf_add
    void (*mul)(mpf_ptr r, mpf_srcptr u, mpf_srcptr v) = fast_mul_short;   // as mpf_mul
    double (*magnitude)(const MpfComplex *z) = fast_magnitude;             // as mpf_complex_abs
    double (*exact_sum)(std::span<const double> terms) = exact_sum_get_d;  // as exact_sum_mpf
    void (*set_d)(mpf_ptr r, double d) = fast_set_d;                       // as mpf_set_d
    double (*get_d)(mpf_srcptr x) = fast_get_d;                            // as mpf_get_d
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

// Checks the library's own operations now, in the floating-point mode in
// force, and keeps them in use if they agree; GMP's own calls serve
// otherwise. Returns whether they stay. The first call of any operation
// runs it, once, unless it or fast_paths_force_gmp ran before.
bool fast_paths_check();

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
