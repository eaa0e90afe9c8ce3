// SPDX-License-Identifier: MIT
// fast_mul_short: what mpf_mul leaves, limb for limb, for a factor of one
// or two limbs (a double brought into a GMP float). PREC below is
// r->_mp_prec, 5 limbs for the step's 256 bits.
//
// mpf_mul keeps the top PREC limbs of each operand, forms their full
// product, drops a zero top limb (the exponent going down by one) and keeps
// the top PREC + 1 limbs of what remains, truncated. For a five-limb v and a
// two-limb u:
//
//     v:        v4 v3 v2 v1 v0
//     u:                 u1 u0
//     v * u:  p6 p5 p4 p3 p2 p1 p0
//     r:      p6 p5 p4 p3 p2 p1          p6 nonzero: exponent eu + ev
//     r:         p5 p4 p3 p2 p1 p0       p6 zero:    exponent eu + ev - 1
//
// The same steps here, with the product formed in registers.
#include "mpf_exact_internal.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

using u128 = unsigned __int128;

// The step's precision.
constexpr mp_size_t PREC = PRECISION_LIMBS;
// The longest operand the general shape multiplies itself; longer ones, of
// wider destinations, go to mpf_mul.
constexpr mp_size_t MAX_LONG_LIMBS = 8;

// p[0 .. n] = a[0 .. n-1] * b; returns nothing, p has n + 1 limbs.
void mul_1(mp_limb_t *p, const mp_limb_t *a, mp_size_t n, mp_limb_t b)
{
    mp_limb_t carry = 0;
    for (mp_size_t k = 0; k < n; ++k) {
        const u128 t = static_cast<u128>(a[k]) * b + carry;
        p[k] = static_cast<mp_limb_t>(t);
        carry = static_cast<mp_limb_t>(t >> 64);
    }
    p[n] = carry;
}

// p[1 .. n + 1] += a[0 .. n-1] * b, with p[n + 1] written, not added.
void addmul_1_shifted(mp_limb_t *p, const mp_limb_t *a, mp_size_t n, mp_limb_t b)
{
    mp_limb_t carry = 0;
    for (mp_size_t k = 0; k < n; ++k) {
        const u128 t = static_cast<u128>(a[k]) * b + p[k + 1] + carry;
        p[k + 1] = static_cast<mp_limb_t>(t);
        carry = static_cast<mp_limb_t>(t >> 64);
    }
    p[n + 1] = carry;
}

// Every other shape, the same steps with loops.
[[gnu::noinline]] void mul_general(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    const mp_size_t prec = r->_mp_prec;
    mp_size_t usize = std::abs(u->_mp_size);
    mp_size_t vsize = std::abs(v->_mp_size);
    const mp_limb_t *up = u->_mp_d;
    const mp_limb_t *vp = v->_mp_d;
    if (usize > prec) {
        up += usize - prec;
        usize = prec;
    }
    if (vsize > prec) {
        vp += vsize - prec;
        vsize = prec;
    }
    if (usize == 0 || vsize == 0) {
        r->_mp_size = 0;
        r->_mp_exp = 0;
        return;
    }
    if (usize > vsize) {
        std::swap(up, vp);
        std::swap(usize, vsize);
    }
    if (usize > 2 || vsize > MAX_LONG_LIMBS || u == v) {
        mpf_mul(r, u, v);
        return;
    }

    mp_limb_t product[MAX_LONG_LIMBS + 2];
    mul_1(product, vp, vsize, up[0]);
    if (usize == 2) addmul_1_shifted(product, vp, vsize, up[1]);
    mp_size_t size = usize + vsize;
    mp_exp_t exp = u->_mp_exp + v->_mp_exp;
    if (product[size - 1] == 0) {
        --size;
        --exp;
    }
    const mp_limb_t *top = product;
    if (size > prec + 1) {
        top += size - (prec + 1);
        size = prec + 1;
    }
    const bool negative = (u->_mp_size ^ v->_mp_size) < 0;
    for (mp_size_t k = 0; k < size; ++k) r->_mp_d[k] = top[k];
    r->_mp_size = static_cast<int>(negative ? -size : size);
    r->_mp_exp = exp;
}

}  // namespace

// The step's own shape: a 256-bit result, a long operand of its full PREC
// limbs (vp, its top PREC), a factor of one or two limbs.
void mul_prec_by_short(mpf_ptr r, const mp_limb_t *vp, const mp_limb_t *up, mp_size_t usize,
                       mp_exp_t exp, bool negative)
{
    mp_limb_t p[PREC + 2];
    const ShortProduct kept = short_product(p, vp, up, usize, exp);
    mp_limb_t *d = r->_mp_d;
#pragma GCC unroll 8
    for (mp_size_t k = 0; k <= PREC; ++k)
        d[k] = kept.top[k];  // d[PREC] part of r only when size is PREC + 1
    r->_mp_size = static_cast<int>(negative ? -kept.size : kept.size);
    r->_mp_exp = exp;
}

void mul_short_general(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    if (!g_fast_paths_in_use) {
        mul_by_gmp(r, u, v);
        return;
    }
    mul_general(r, u, v);
}
