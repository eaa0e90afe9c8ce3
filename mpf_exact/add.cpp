// SPDX-License-Identifier: MIT
// fast_add: what mpf_add leaves, limb for limb, without its general
// machinery. PREC below is r->_mp_prec, 5 limbs for the step's 256 bits.
//
// Same signs. mpf_add keeps the top PREC limbs of the operand with the
// larger exponent, u, and of v only the limbs within those positions; it adds
// what it kept exactly, and a carry out of the top limb makes the result one
// limb longer. With ediff = 2:
//
//        u:      u4 u3 u2 u1 u0 | u's lower limbs dropped
//        v:            v2 v1 v0 | v's lower limbs dropped
//        r:   1  s4 s3 s2 s1 s0      (the 1 only with a carry; exponent + 1)
//
// Opposite signs. mpf_add subtracts (mpf_sub), keeping one limb more: PREC + 1
// limbs of u and v's limbs within them. It drops the zero limbs at the low end
// of what it kept, subtracts exactly and drops the zero limbs at the top of
// the difference. That is all it does unless the operands nearly cancel,
// where it first skips the leading limbs that cancel and keeps its window
// from there on. Those three shapes, and every shape not drawn here, go to
// mpf_add itself:
//
//     same exponent,        same exponent,        exponents one apart,
//     equal top limbs       u's top is v's + 1    u's top limbs 1, 0
//     u:  x ...             u:  x+1 ...           u:  00000001 00000000 ...
//     v:  x ...             v:  x   ...           v:           ffffffff ...
#include "mpf_exact_internal.h"

#include <cstdlib>
#include <utility>

namespace {

// The step's precision; wider destinations go to mpf_add.
constexpr mp_size_t PREC = PRECISION_LIMBS;
// The limbs mpf_sub keeps of a PREC-limb destination.
constexpr mp_size_t SUB_PREC = PREC + 1;

// The limbs of an operand that a window of n limbs keeps, the operand's top
// limb lying `below` positions under the window's top: at most its top
// n - below limbs.
//
//     window:   w4 w3 w2 w1 w0        (n = 5)
//     operand:        x4 x3 x2 x1 x0  (below = 2: x1 and x0 dropped)
struct Kept {
    const mp_limb_t *p;
    mp_size_t size;
};

Kept keep_in_window(mpf_srcptr x, mp_size_t below, mp_size_t n)
{
    const mp_limb_t *p = x->_mp_d;
    mp_size_t size = std::abs(x->_mp_size);
    if (size + below > n) {
        p += size + below - n;
        size = n - below;
    }
    return {p, size};
}

// d[0 .. n-1] = s[0 .. n-1], n possibly zero.
inline void copy_limbs(mp_limb_t *d, const mp_limb_t *s, mp_size_t n)
{
    for (mp_size_t k = 0; k < n; ++k) d[k] = s[k];
}

// sum[0 .. size-1] = u + v for u's limbs at the top of size positions and
// v's top limb ediff positions lower (0 <= ediff, v within them); returns
// the carry out of the top. size is the longer of the two extents.
//
//     v short (u covers the low end):        v long (v reaches below u):
//     u:   u4 u3 u2 u1 u0    (ediff 1)       u:   u1 u0             (ediff 0)
//     v:      v1 v0                          v:   v4 v3 v2 v1 v0
//     sum: u4 + carry, u3 u2 + v1 v0, u1 u0  sum: u1 u0 + v4 v3, v2 v1 v0
mp_limb_t add_aligned(mp_limb_t *sum, Kept u, Kept v, mp_size_t ediff, mp_size_t size)
{
    const mp_size_t ulow = size - u.size;
    const mp_size_t vlow = size - ediff - v.size;
    if (ulow == 0) {
        copy_limbs(sum, u.p, vlow);
        mp_limb_t carry = mpn_add_n(sum + vlow, u.p + vlow, v.p, v.size);
        if (ediff > 0) carry = mpn_add_1(sum + vlow + v.size, u.p + vlow + v.size, ediff, carry);
        return carry;
    }
    // vlow == 0: v's limbs below u's, then what both cover, then u's alone.
    const mp_size_t overlap = v.size > ulow ? v.size - ulow : 0;
    copy_limbs(sum, v.p, v.size - overlap);
    for (mp_size_t k = v.size; k < ulow; ++k) sum[k] = 0;
    mp_limb_t carry = 0;
    if (overlap > 0) carry = mpn_add_n(sum + ulow, u.p, v.p + ulow, overlap);
    if (u.size > overlap)
        carry = mpn_add_1(sum + ulow + overlap, u.p + overlap, u.size - overlap, carry);
    return carry;
}

// w = the limbs p[0 .. n-1] at positions low .. low + n - 1, zeros
// elsewhere: a short operand spread over a window, so that the carry chain
// over the window has a fixed length.
// Unrolled over the window, a test and a move a limb: a copy of a few limbs
// costs less that way than the call to memcpy a plain loop becomes.
template <std::size_t N>
[[gnu::always_inline]] inline void place(mp_limb_t (&w)[N], const mp_limb_t *p, mp_size_t n,
                                         mp_size_t low)
{
#pragma GCC unroll 8
    for (std::size_t k = 0; k < N; ++k) {
        const auto i = static_cast<mp_size_t>(k);
        w[k] = i >= low && i < low + n ? p[i - low] : 0;
    }
}

// The step's shape of a sum: a 256-bit destination, u filling its PREC
// limbs, v within them. One carry chain over all PREC positions, v's limbs
// spread over them first:
//
//     u:   u4 u3 u2 u1 u0
//     v:      v3 v2 v1 v0      (ediff 1; with ediff 0, v4 .. v0)
//     r:   s4 s3 s2 s1 s0      (and a 1 above them with a carry; exponent + 1)
//
// The step's own shapes have equal exponents, v filling the window or a
// double's two limbs at its top; those need no spreading:
//
//     u:   u4 u3 u2 u1 u0        u:   u4 u3 u2 u1 u0
//     v:   v4 v3 v2 v1 v0        v:   v1 v0
void add_filling(mpf_ptr r, Kept u, Kept v, mp_size_t ediff, mpf_srcptr u_number)
{
    mp_limb_t sum[PREC];
    unsigned char carry = 0;
    if (ediff == 0 && v.size == PREC) {
#pragma GCC unroll 8
        for (mp_size_t k = 0; k < PREC; ++k) sum[k] = add_carry(u.p[k], v.p[k], carry);
    } else if (ediff == 0 && v.size == 2) {
#pragma GCC unroll 8
        for (mp_size_t k = 0; k < PREC - 2; ++k) sum[k] = u.p[k];
        sum[PREC - 2] = add_carry(u.p[PREC - 2], v.p[0], carry);
        sum[PREC - 1] = add_carry(u.p[PREC - 1], v.p[1], carry);
    } else {
        mp_limb_t b[PREC];
        place(b, v.p, v.size, PREC - ediff - v.size);
#pragma GCC unroll 8
        for (mp_size_t k = 0; k < PREC; ++k) sum[k] = add_carry(u.p[k], b[k], carry);
    }
    mp_limb_t *d = r->_mp_d;
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < PREC; ++k) d[k] = sum[k];
    d[PREC] = 1;  // part of r only with a carry
    const mp_size_t size = PREC + carry;
    r->_mp_size = static_cast<int>(u_number->_mp_size < 0 ? -size : size);
    r->_mp_exp = u_number->_mp_exp + carry;
}

// add_same_sign's other shapes, kept out of line so that the step's shapes
// need few registers.
[[gnu::noinline]] void add_any(mpf_ptr r, Kept uk, mpf_srcptr u, mpf_srcptr v, mp_size_t ediff,
                               mp_size_t prec)
{
    mp_limb_t sum[PREC + 1];
    mp_size_t size = uk.size;
    mp_exp_t exp = u->_mp_exp;
    if (ediff >= prec) {
        copy_limbs(sum, uk.p, size);  // v lies wholly below the kept positions
    } else {
        const Kept vk = keep_in_window(v, ediff, prec);
        size = uk.size > vk.size + ediff ? uk.size : vk.size + ediff;
        if (add_aligned(sum, uk, vk, ediff, size) != 0) {
            sum[size++] = 1;
            ++exp;
        }
    }
    copy_limbs(r->_mp_d, sum, size);
    r->_mp_size = static_cast<int>(u->_mp_size < 0 ? -size : size);
    r->_mp_exp = exp;
}

// r = u + v for operands of one sign, u's exponent the larger, into a
// destination of prec <= PREC limbs: mpf_add keeps the top prec limbs of u
// and of v those within them, and a carry makes the sum one limb longer.
void add_same_sign(mpf_ptr r, mpf_srcptr u, mpf_srcptr v, mp_size_t prec)
{
    const mp_size_t ediff = u->_mp_exp - v->_mp_exp;
    const Kept uk = keep_in_window(u, 0, prec);
    if (prec == PREC && uk.size == PREC && ediff < PREC) {
        add_filling(r, uk, keep_in_window(v, ediff, PREC), ediff, u);
        return;
    }
    add_any(r, uk, u, v, ediff, prec);
}

// subtract_plain's other shapes, kept out of line as add_any is: the low
// zero limbs dropped, both operands spread over the window; returns the
// size of the difference before its top zero limbs go.
[[gnu::noinline]] mp_size_t subtract_any(mp_limb_t (&diff)[SUB_PREC + 1], const mp_limb_t *up,
                                         mp_size_t usize, const mp_limb_t *vp, mp_size_t vsize,
                                         mp_size_t ediff)
{
    // Both top limbs lie in the kept positions, so neither runs out here.
    while (vp[0] == 0) {
        ++vp;
        --vsize;
    }
    while (up[0] == 0) {
        ++up;
        --usize;
    }
    const mp_size_t size = usize > vsize + ediff ? usize : vsize + ediff;
    // All SUB_PREC positions, those above size being zero.
    mp_limb_t a[SUB_PREC];
    mp_limb_t b[SUB_PREC];
    place(a, up, usize, size - usize);
    place(b, vp, vsize, size - ediff - vsize);
    unsigned char borrow = 0;
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < SUB_PREC; ++k) diff[k] = sub_borrow(a[k], b[k], borrow);
    return size;
}

// The common shape: both fill the window and there is nothing to drop at
// the low end. v's top limb is in the window only when the exponents are
// equal:
//
//     u:  u5 u4 u3 u2 u1 u0
//     v:  v5 v4 v3 v2 v1 v0      (ediff 0)
//     v:     v4 v3 v2 v1 v0      (ediff 1: the borrow taken from u5)
[[gnu::always_inline]] inline void subtract_filling(mp_limb_t *diff, const mp_limb_t *up,
                                                    const mp_limb_t *vp, mp_size_t ediff)
{
    const mp_limb_t v_top = vp[SUB_PREC - 1 - ediff] & (ediff == 0 ? ~mp_limb_t{0} : 0);
    unsigned char borrow = 0;
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < SUB_PREC; ++k)
        diff[k] = sub_borrow(up[k], k == SUB_PREC - 1 ? v_top : vp[k], borrow);
}

// The step's other shape: equal exponents, one of them a double's two limbs
// at the top of the window, the other filling it.
//
//     u:  u5 u4 u3 u2 u1 u0      u:  u1 u0
//     v:  v1 v0                  v:  v5 v4 v3 v2 v1 v0
//
// mpf_sub drops the zero limbs at the low end of each operand, so a long
// operand whose lowest limb is zero (l0 = 0, l1 != 0) leaves a difference
// one limb shorter: d5 .. d1, which the caller takes. The double's own low
// limb lies above the long one's, so its being zero changes nothing.
[[gnu::always_inline]] inline void subtract_double_beside_long(mp_limb_t *diff, const mp_limb_t *up,
                                                               const mp_limb_t *vp, mp_size_t vsize)
{
    unsigned char borrow = 0;
    if (vsize == 2) {
#pragma GCC unroll 8
        for (mp_size_t k = 0; k < SUB_PREC - 2; ++k) diff[k] = up[k];
        diff[SUB_PREC - 2] = sub_borrow(up[SUB_PREC - 2], vp[0], borrow);
        diff[SUB_PREC - 1] = sub_borrow(up[SUB_PREC - 1], vp[1], borrow);
    } else {
#pragma GCC unroll 8
        for (mp_size_t k = 0; k < SUB_PREC - 2; ++k) diff[k] = sub_borrow(0, vp[k], borrow);
        diff[SUB_PREC - 2] = sub_borrow(up[0], vp[SUB_PREC - 2], borrow);
        diff[SUB_PREC - 1] = sub_borrow(up[1], vp[SUB_PREC - 1], borrow);
    }
}

// r = the positive difference kept[0 .. size-1] at u's exponent exp, its
// top zero limbs dropped, with the sign negative.
[[gnu::always_inline]] inline void store_difference(mpf_ptr r, const mp_limb_t *kept,
                                                    mp_size_t size, mp_exp_t exp, bool negative)
{
    while (kept[size - 1] == 0) {
        --size;
        --exp;
    }
    // r has room for SUB_PREC limbs (PREC + 1); those above size are not
    // part of it.
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < SUB_PREC; ++k) r->_mp_d[k] = kept[k];
    r->_mp_size = static_cast<int>(negative ? -size : size);
    r->_mp_exp = exp;
}

// |u| - |v| for nonzero u and v with u's exponent the larger, into a
// destination of PREC limbs, or false when the operands are not of the plain
// shape (see the top of the file).
bool subtract_plain(mpf_ptr r, mpf_srcptr u, mpf_srcptr v, bool negative)
{
    const mp_size_t ediff = u->_mp_exp - v->_mp_exp;
    if (ediff > 1) return false;
    mp_size_t usize = std::abs(u->_mp_size);
    mp_size_t vsize = std::abs(v->_mp_size);
    const mp_limb_t *up = u->_mp_d;
    const mp_limb_t *vp = v->_mp_d;
    // The near cancellations mpf_sub treats apart go to GMP.
    if (ediff == 0) {
        const mp_limb_t utop = up[usize - 1];
        const mp_limb_t vtop = vp[vsize - 1];
        if (utop == vtop) return false;
        if (utop < vtop) {
            std::swap(up, vp);
            std::swap(usize, vsize);
            negative = !negative;
        }
        if (up[usize - 1] == vp[vsize - 1] + 1) return false;
    } else if (up[usize - 1] == 1 && vp[vsize - 1] == ~mp_limb_t{0} &&
               (usize < 2 || up[usize - 2] == 0)) {
        return false;
    }
    if (usize > SUB_PREC) {
        up += usize - SUB_PREC;
        usize = SUB_PREC;
    }
    if (vsize + ediff > SUB_PREC) {
        vp += vsize + ediff - SUB_PREC;
        vsize = SUB_PREC - ediff;
    }
    // One limb more than the window, so that a difference whose lowest
    // limb is dropped still reads SUB_PREC limbs.
    mp_limb_t diff[SUB_PREC + 1];
    diff[SUB_PREC] = 0;
    mp_size_t size = SUB_PREC;
    mp_size_t low = 0;  // zero limbs at the low end that mpf_sub drops
    if (usize == SUB_PREC && vsize == SUB_PREC - ediff && up[0] != 0 && vp[0] != 0) {
        subtract_filling(diff, up, vp, ediff);
    } else if (const mp_limb_t *longer = usize == 2 ? vp : up;
               ediff == 0 && usize + vsize == SUB_PREC + 2 && (usize == 2 || vsize == 2) &&
               (longer[0] != 0 || longer[1] != 0)) {
        low = longer[0] == 0;
        subtract_double_beside_long(diff, up, vp, vsize);
    } else {
        size = subtract_any(diff, up, usize, vp, vsize, ediff);
    }
    store_difference(r, diff + low, size - low, u->_mp_exp, negative);
    return true;
}

}  // namespace

void fast_add(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    const mp_size_t prec = r->_mp_prec;
    if (!g_fast_paths_in_use || u->_mp_size == 0 || v->_mp_size == 0 || prec > PREC) {
        add_by_gmp(r, u, v);
        return;
    }
    if (u->_mp_exp < v->_mp_exp) std::swap(u, v);
    if ((u->_mp_size ^ v->_mp_size) >= 0) {
        add_same_sign(r, u, v, prec);
        return;
    }
    // Opposite signs: the difference of the magnitudes, with the sign of the
    // operand that has the larger exponent (or the larger top limb).
    if (prec == PREC && subtract_plain(r, u, v, u->_mp_size < 0)) return;
    mpf_add(r, u, v);
}
