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

#include <bit>
#include <cstdint>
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

// An operand's parts: its limbs, their count, its exponent, and a number
// of its sign (its _mp_size, or -1 or 1), which the sign tests compare.
struct Number {
    const mp_limb_t *p;
    mp_size_t size;
    mp_exp_t exp;
    mp_size_t sign;
};

inline Number number_of(mpf_srcptr x)
{
    return {x->_mp_d, std::abs(x->_mp_size), x->_mp_exp, x->_mp_size};
}

Kept keep_in_window(const Number &x, mp_size_t below, mp_size_t n)
{
    const mp_limb_t *p = x.p;
    mp_size_t size = x.size;
    if (size + below > n) {
        p += size + below - n;
        size = n - below;
    }
    return {p, size};
}

// *d = s as one 64-bit store. GCC's SLP vectoriser pairs a window's limbs
// in xmm registers on their way into r, four instructions for two limbs;
// a store it cannot see through keeps them two.
[[gnu::always_inline]] inline void store_limb(mp_limb_t *d, mp_limb_t s)
{
#if defined(__x86_64__)
    asm("mov %1, %0" : "=m"(*d) : "r"(s));
#else
    *d = s;
#endif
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
[[gnu::always_inline]] inline void add_filling(mpf_ptr r, Kept u, Kept v, mp_size_t ediff,
                                               const Number &u_number)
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
    for (mp_size_t k = 0; k < PREC; ++k) store_limb(d + k, sum[k]);
    d[PREC] = 1;  // part of r only with a carry
    const mp_size_t size = PREC + carry;
    r->_mp_size = static_cast<int>(u_number.sign < 0 ? -size : size);
    r->_mp_exp = u_number.exp + carry;
}

// add_same_sign's other shapes, kept out of line so that the step's shapes
// need few registers.
[[gnu::noinline]] void add_any(mpf_ptr r, Kept uk, const Number &u, const Number &v,
                               mp_size_t ediff, mp_size_t prec)
{
    mp_limb_t sum[PREC + 1];
    mp_size_t size = uk.size;
    mp_exp_t exp = u.exp;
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
    r->_mp_size = static_cast<int>(u.sign < 0 ? -size : size);
    r->_mp_exp = exp;
}

// r = u + v for operands of one sign, u's exponent the larger, into a
// destination of prec <= PREC limbs: mpf_add keeps the top prec limbs of u
// and of v those within them, and a carry makes the sum one limb longer.
[[gnu::always_inline]] inline void add_same_sign(mpf_ptr r, const Number &u, const Number &v,
                                                 mp_size_t prec)
{
    const mp_size_t ediff = u.exp - v.exp;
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
    for (mp_size_t k = 0; k < SUB_PREC; ++k) store_limb(r->_mp_d + k, kept[k]);
    r->_mp_size = static_cast<int>(negative ? -size : size);
    r->_mp_exp = exp;
}

// |u| - |v| for nonzero u and v with u's exponent the larger, into a
// destination of PREC limbs, or false when the operands are not of the plain
// shape (see the top of the file).
[[gnu::always_inline]] inline bool subtract_plain(mpf_ptr r, const Number &u, const Number &v,
                                                  bool negative)
{
    const mp_size_t ediff = u.exp - v.exp;
    if (ediff > 1) return false;
    mp_size_t usize = u.size;
    mp_size_t vsize = v.size;
    const mp_limb_t *up = u.p;
    const mp_limb_t *vp = v.p;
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
    store_difference(r, diff + low, size - low, u.exp, negative);
    return true;
}

}  // namespace

namespace {
bool add_beside_double(mpf_ptr r, mpf_srcptr u, mpf_srcptr v, int usize, int vsize);
}  // namespace

void fast_add(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    const mp_size_t prec = r->_mp_prec;
    if (!g_fast_paths_in_use || u->_mp_size == 0 || v->_mp_size == 0 || prec > PREC) {
        add_by_gmp(r, u, v);
        return;
    }
    if (prec == PREC) {
        const int usize = u->_mp_size < 0 ? -u->_mp_size : u->_mp_size;
        const int vsize = v->_mp_size < 0 ? -v->_mp_size : v->_mp_size;
        if (((usize == 2 && vsize >= PREC) || (vsize == 2 && usize >= PREC)) &&
            add_beside_double(r, u, v, usize, vsize))
            return;
    }
    if (u->_mp_exp < v->_mp_exp) std::swap(u, v);
    const Number un = number_of(u);
    const Number vn = number_of(v);
    if ((un.sign ^ vn.sign) >= 0) {
        add_same_sign(r, un, vn, prec);
        return;
    }
    // Opposite signs: the difference of the magnitudes, with the sign of the
    // operand that has the larger exponent (or the larger top limb).
    if (prec == PREC && subtract_plain(r, un, vn, un.sign < 0)) return;
    mpf_add(r, u, v);
}

namespace {

// The product and sum that fast_add_mul_by_double does not take itself: the
// product into a 256-bit float on the stack, then the sum.
[[gnu::noinline]] void add_mul_general(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor)
{
    mp_limb_t limbs[PREC + 1];
    __mpf_struct product{static_cast<int>(PREC), 0, 0, limbs};
    fast_mul_by_double(&product, x, factor);
    fast_add(r, u, &product);
}

// The sums of u and the product t[0 .. PREC] that the fused sum does not
// take itself, by fast_add (t on the caller's stack).
[[gnu::noinline]] void add_product_any(mpf_ptr r, mpf_srcptr u, const mp_limb_t *t, mp_exp_t exp,
                                       bool negative)
{
    __mpf_struct product{static_cast<int>(PREC), static_cast<int>(negative ? -SUB_PREC : SUB_PREC),
                         exp, const_cast<mp_limb_t *>(t)};
    fast_add(r, u, &product);
}

// r = a[0 .. PREC-1] + b[0 .. PREC-1], and a carry limb above: the sum of
// two PREC-limb windows as mpf_add leaves it.
[[gnu::always_inline]] inline void store_window_sum(mpf_ptr r, const mp_limb_t *a,
                                                    const mp_limb_t *b, mp_exp_t exp, bool negative)
{
    mp_limb_t sum[PREC];
    unsigned char carry = 0;
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < PREC; ++k) sum[k] = add_carry(a[k], b[k], carry);
    mp_limb_t *d = r->_mp_d;
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < PREC; ++k) store_limb(d + k, sum[k]);
    d[PREC] = 1;  // part of r only with a carry
    const mp_size_t size = PREC + carry;
    r->_mp_size = static_cast<int>(negative ? -size : size);
    r->_mp_exp = exp + carry;
}

// r = x - y over the SUB_PREC positions of mpf_sub's window, x the larger,
// the difference starting at position low (below it both are zero, and
// mpf_sub drops those limbs) and its top zero limbs dropped.
[[gnu::always_inline]] inline void store_window_difference(mpf_ptr r, const mp_limb_t *x,
                                                           const mp_limb_t *y, mp_size_t low,
                                                           mp_exp_t exp, bool negative)
{
    mp_limb_t diff[SUB_PREC + 1];
    unsigned char borrow = 0;
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < SUB_PREC; ++k) diff[k] = sub_borrow(x[k], y[k], borrow);
    diff[SUB_PREC] = 0;
    store_difference(r, diff + low, SUB_PREC - low, exp, negative);
}

}  // namespace

// The windows below are of mpf_sub's SUB_PREC positions, a[5] at the top;
// a sum's PREC positions are the top PREC of them. u's limbs lie at the top
// of its window a, zeros below them; the product t fills its own.
//
//     u of 6 limbs:  a:  u5 u4 u3 u2 u1 u0     t:  t5 t4 t3 t2 t1 t0
//     u of 5 limbs:  a:  u4 u3 u2 u1 u0  0
//     u of 2 limbs:  a:  u1 u0  0  0  0  0
//
// With the exponents one apart, the lower operand's window moves down one
// position, its lowest limb dropped. Every other shape goes to fast_add.
// The factors of two limbs that fast_add_mul_by_double's own path does not
// take (a nonzero low limb) come here, and so does every other shape.
namespace {
[[gnu::noinline]] void add_mul_windows(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor)
{
    const int xsize = x->_mp_size < 0 ? -x->_mp_size : x->_mp_size;
    const int fsize = factor->_mp_size < 0 ? -factor->_mp_size : factor->_mp_size;
    const int usize = u->_mp_size < 0 ? -u->_mp_size : u->_mp_size;
    if (fsize != 2 || xsize < PREC || r->_mp_prec != PREC || usize == 0 || !g_fast_paths_in_use) {
        add_mul_general(r, u, x, factor);
        return;
    }
    // The product's limbs, all read before r, which may be u or x, is written.
    mp_limb_t p[PREC + 2];
    two_limb_product(p, x->_mp_d + (xsize - PREC), factor->_mp_d[0], factor->_mp_d[1]);
    const bool top_zero = p[PREC + 1] == 0;
    const mp_limb_t *t = top_zero ? p : p + 1;
    const mp_exp_t texp = x->_mp_exp + factor->_mp_exp - top_zero;
    const bool tnegative = (x->_mp_size ^ factor->_mp_size) < 0;
    const bool unegative = u->_mp_size < 0;
    const mp_exp_t uexp = u->_mp_exp;

    const mp_limb_t *up = u->_mp_d;
    mp_limb_t a[SUB_PREC];
    if (usize >= SUB_PREC) {
#pragma GCC unroll 8
        for (mp_size_t k = 0; k < SUB_PREC; ++k) a[k] = up[usize - SUB_PREC + k];
    } else if (usize == PREC) {
        a[0] = 0;
#pragma GCC unroll 8
        for (mp_size_t k = 1; k < SUB_PREC; ++k) a[k] = up[k - 1];
    } else if (usize == 2) {
#pragma GCC unroll 8
        for (mp_size_t k = 0; k < SUB_PREC - 2; ++k) a[k] = 0;
        a[SUB_PREC - 2] = up[0];
        a[SUB_PREC - 1] = up[1];
    } else {
        add_product_any(r, u, t, texp, tnegative);
        return;
    }
    const mp_exp_t ediff = uexp - texp;
    if (unegative == tnegative) {
        if (ediff == 0) {
            store_window_sum(r, a + 1, t + 1, uexp, unegative);
            return;
        }
        if (ediff == 1 || ediff == -1) {
            // The lower one's top PREC - 1 limbs at the bottom of the higher's window.
            const mp_limb_t *high = ediff == 1 ? a : t;
            const mp_limb_t *low = ediff == 1 ? t : a;
            const mp_limb_t b[PREC] = {low[2], low[3], low[4], low[5], 0};
            store_window_sum(r, high + 1, b, ediff == 1 ? uexp : texp, unegative);
            return;
        }
    } else if (ediff == 0) {
        // The near cancellations go to fast_add: equal top limbs, or the
        // larger one above the smaller by one.
        const mp_limb_t atop = a[SUB_PREC - 1];
        const mp_limb_t ttop = t[SUB_PREC - 1];
        const bool u_larger = atop > ttop;
        const mp_limb_t larger = u_larger ? atop : ttop;
        const mp_limb_t smaller = u_larger ? ttop : atop;
        if (larger - smaller > 1) {
            const mp_size_t low = (a[0] | t[0]) != 0 ? 0 : (a[1] | t[1]) != 0 ? 1 : 2;
            if (low < 2) {
                // The top limb of the difference is at least one: none drops.
                store_window_difference(r, u_larger ? a : t, u_larger ? t : a, low, uexp,
                                        u_larger ? unegative : tnegative);
                return;
            }
        }
    } else if (ediff == 1 || ediff == -1) {
        const mp_limb_t *high = ediff == 1 ? a : t;
        const mp_limb_t *lower = ediff == 1 ? t : a;
        const mp_limb_t b[SUB_PREC] = {lower[1], lower[2], lower[3], lower[4], lower[5], 0};
        // mpf_sub's own shape of exponents one apart, which goes to fast_add.
        const bool cancels =
            high[SUB_PREC - 1] == 1 && b[SUB_PREC - 2] == ~mp_limb_t{0} && high[SUB_PREC - 2] == 0;
        const mp_size_t low = (high[0] | b[0]) != 0 ? 0 : (high[1] | b[1]) != 0 ? 1 : 2;
        if (!cancels && low < 2) {
            store_window_difference(r, high, b, low, ediff == 1 ? uexp : texp,
                                    ediff == 1 ? unegative : tnegative);
            return;
        }
    }
    add_product_any(r, u, t, texp, tnegative);
}

// ---- The step's own shape, in registers -------------------------------------

// r = the sum of the windows' top PREC positions, h above l by EDIFF (0 or
// 1) positions: with EDIFF 1, l's top PREC - 1 limbs at the bottom of h's
// window. h and l are SUB_PREC-limb windows held in locals.
template <int EDIFF>
[[gnu::always_inline]] inline void sum_of_windows(mpf_ptr r, const mp_limb_t (&h)[SUB_PREC],
                                                  const mp_limb_t (&l)[SUB_PREC], mp_exp_t exp,
                                                  bool negative)
{
    mp_limb_t b[PREC];
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < PREC; ++k)
        b[k] = EDIFF == 0 ? l[k + 1] : k + 2 < SUB_PREC ? l[k + 2] : 0;
    store_window_sum(r, h + 1, b, exp, negative);
}

// r = h - l, h the larger, l EDIFF (0 or 1) positions lower, or false for
// the shapes that go to fast_add: the near cancellations mpf_sub treats
// apart, and both zero in the window's two lowest positions.
template <int EDIFF>
[[gnu::always_inline]] inline bool difference_of_windows(mpf_ptr r, const mp_limb_t (&h)[SUB_PREC],
                                                         const mp_limb_t (&l)[SUB_PREC],
                                                         mp_exp_t exp, bool negative)
{
    mp_limb_t b[SUB_PREC];
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < SUB_PREC; ++k)
        b[k] = EDIFF == 0 ? l[k] : k + 1 < SUB_PREC ? l[k + 1] : 0;
    if (EDIFF == 0) {
        // h's top above l's by more than one (told by the caller).
    } else if (h[SUB_PREC - 1] == 1 && b[SUB_PREC - 2] == ~mp_limb_t{0} && h[SUB_PREC - 2] == 0) {
        return false;
    }
    const mp_size_t low = (h[0] | b[0]) != 0 ? 0 : (h[1] | b[1]) != 0 ? 1 : 2;
    if (low == 2) return false;
    mp_limb_t diff[SUB_PREC];
    unsigned char borrow = 0;
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < SUB_PREC; ++k) diff[k] = sub_borrow(h[k], b[k], borrow);
    // Straight into r, whose limbs are read no more. The top limb of the
    // difference is nonzero for equal exponents (h's top above l's by two or
    // more); one apart, h's top may go, and then the next one is nonzero
    // (the shape 1 0 over an all-one limb went to fast_add).
    mp_limb_t *d = r->_mp_d;
    if (low == 0) {
#pragma GCC unroll 8
        for (mp_size_t k = 0; k < SUB_PREC; ++k) store_limb(d + k, diff[k]);
    } else {
#pragma GCC unroll 8
        for (mp_size_t k = 0; k + 1 < SUB_PREC; ++k) store_limb(d + k, diff[k + 1]);
    }
    const mp_size_t top_zero = EDIFF == 0 ? 0 : diff[SUB_PREC - 1] == 0;
    const mp_size_t size = SUB_PREC - low - top_zero;
    r->_mp_size = static_cast<int>(negative ? -size : size);
    r->_mp_exp = exp - top_zero;
    return true;
}

// u + t for u's window a and the product's window t, of exponents uexp and
// texp within one of each other, or false for the shapes that go to
// fast_add.
[[gnu::always_inline]] inline bool add_windows(mpf_ptr r, const mp_limb_t (&a)[SUB_PREC],
                                               mp_exp_t uexp, bool unegative,
                                               const mp_limb_t (&t)[SUB_PREC], mp_exp_t texp,
                                               bool tnegative)
{
    const mp_exp_t ediff = uexp - texp;
    if (unegative == tnegative) {
        if (ediff == 0) {
            sum_of_windows<0>(r, a, t, uexp, unegative);
        } else if (ediff == 1) {
            sum_of_windows<1>(r, a, t, uexp, unegative);
        } else if (ediff == -1) {
            sum_of_windows<1>(r, t, a, texp, unegative);
        } else {
            return false;
        }
        return true;
    }
    if (ediff == 0) {
        const mp_limb_t atop = a[SUB_PREC - 1];
        const mp_limb_t ttop = t[SUB_PREC - 1];
        if (atop > ttop && atop - ttop > 1)
            return difference_of_windows<0>(r, a, t, uexp, unegative);
        if (ttop > atop && ttop - atop > 1)
            return difference_of_windows<0>(r, t, a, texp, tnegative);
        return false;
    }
    if (ediff == 1) return difference_of_windows<1>(r, a, t, uexp, unegative);
    if (ediff == -1) return difference_of_windows<1>(r, t, a, texp, tnegative);
    return false;
}

// x's window of SUB_PREC positions, x of 2 or at least PREC limbs:
//
//     6 or more limbs:  its top six
//     5 limbs:          x4 x3 x2 x1 x0  0
//     2 limbs:          x1 x0  0  0  0  0
[[gnu::always_inline]] inline void window_of(mp_limb_t (&a)[SUB_PREC], const mp_limb_t *xp,
                                             int xsize)
{
    if (xsize == 2) {
#pragma GCC unroll 8
        for (mp_size_t k = 0; k < SUB_PREC - 2; ++k) a[k] = 0;
        a[SUB_PREC - 2] = xp[0];
        a[SUB_PREC - 1] = xp[1];
    } else {
        const mp_limb_t *top = xp + (xsize - PREC);
        a[0] = xsize > PREC ? top[-1] : 0;
#pragma GCC unroll 8
        for (mp_size_t k = 1; k < SUB_PREC; ++k) a[k] = top[k - 1];
    }
}

// fast_add's shape of the step, a double's two limbs and a long number (2
// and at least PREC limbs, either order) into a PREC-limb r: both windows
// in locals, as for the fused sum; false, with r untouched, for the shapes
// add_windows leaves to the general code.
bool add_beside_double(mpf_ptr r, mpf_srcptr u, mpf_srcptr v, int usize, int vsize)
{
    mp_limb_t a[SUB_PREC];
    mp_limb_t b[SUB_PREC];
    window_of(a, u->_mp_d, usize);
    window_of(b, v->_mp_d, vsize);
    return add_windows(r, a, u->_mp_exp, u->_mp_size < 0, b, v->_mp_exp, v->_mp_size < 0);
}

// The window t of x's top PREC limbs times a factor of two limbs whose low
// one is zero: one row, x times the top limb, q5 .. q0, kept as mpf_mul
// keeps it; returns the product's exponent.
//
//     q5 nonzero:  t:  q5 q4 q3 q2 q1 q0     exponent ex + ef
//     q5 zero:     t:  q4 q3 q2 q1 q0  0     exponent ex + ef - 1
[[gnu::always_inline]] inline mp_exp_t row_product_window(mp_limb_t (&t)[SUB_PREC], mpf_srcptr x,
                                                          int xsize, mpf_srcptr factor)
{
    mp_limb_t q[PREC + 1];
    mul_prec_by_limb(q, x->_mp_d + (xsize - PREC), factor->_mp_d[1]);
    const bool top_zero = q[PREC] == 0;
#pragma GCC unroll 8
    for (mp_size_t k = 0; k < SUB_PREC; ++k) t[k] = top_zero ? (k == 0 ? 0 : q[k - 1]) : q[k];
    return x->_mp_exp + factor->_mp_exp - top_zero;
}

}  // namespace

namespace {

// The step's shape: a factor of a double's two limbs whose low limb is zero
// (-gamma and dt), so the product is one row, x's top PREC limbs times the
// factor's top limb, q5 .. q0; u of 2 or at least PREC limbs. The windows of
// SUB_PREC positions are formed in locals, u's read before r, which may be
// u or x, is written:
//
//     q5 nonzero:  t:  q5 q4 q3 q2 q1 q0     exponent ex + ef
//     q5 zero:     t:  q4 q3 q2 q1 q0  0     exponent ex + ef - 1
//     u of 6 or more limbs:  a:  its top six
//     u of 5:                a:  u4 u3 u2 u1 u0  0
//     u of 2:                a:  u1 u0  0  0  0  0
//
// Every other shape goes to add_mul_windows.
[[gnu::always_inline]] inline void add_mul_by_double(mpf_ptr r, mpf_srcptr u, mpf_srcptr x,
                                                     mpf_srcptr factor)
{
    const int xsize = x->_mp_size < 0 ? -x->_mp_size : x->_mp_size;
    const int usize = u->_mp_size < 0 ? -u->_mp_size : u->_mp_size;
    const mp_limb_t *fp = factor->_mp_d;
    if ((factor->_mp_size != 2 && factor->_mp_size != -2) || fp[0] != 0 || xsize < PREC ||
        r->_mp_prec != PREC || (usize != 2 && usize < PREC) || !g_fast_paths_in_use) {
        add_mul_windows(r, u, x, factor);
        return;
    }
    mp_limb_t t[SUB_PREC];
    const mp_exp_t texp = row_product_window(t, x, xsize, factor);
    const bool tnegative = (x->_mp_size ^ factor->_mp_size) < 0;

    mp_limb_t a[SUB_PREC];
    window_of(a, u->_mp_d, usize);
    if (add_windows(r, a, u->_mp_exp, u->_mp_size < 0, t, texp, tnegative)) return;
    add_mul_windows(r, u, x, factor);
}

// ---- Products and a double, the step's derivatives -------------------------

// r = s + v, v's limbs as mpf_set_d gives them.
[[gnu::noinline]] void add_double_any(mpf_ptr r, mpf_srcptr s, double v)
{
    mp_limb_t limbs[2];
    __mpf_struct vf{1, 0, 0, limbs};
    fast_set_d(&vf, v);
    fast_add(r, s, &vf);
}

// The chains by their separate operations, s a 256-bit float on the
// caller's stack; FIRST tells whether there is a product x * f.
template <bool FIRST>
[[gnu::noinline]] void add_products_separately(mpf_ptr r, mpf_ptr s, mpf_srcptr x, mpf_srcptr f,
                                               mpf_srcptr w, mpf_srcptr g, double v)
{
    if (FIRST) {
        fast_mul_by_double(s, x, f);
        fast_add_mul_by_double(s, s, w, g);
        add_double_any(r, s, v);
        return;
    }
    mp_limb_t limbs[2];
    __mpf_struct vf{1, 0, 0, limbs};
    fast_set_d(&vf, v);
    fast_add_mul_by_double(r, &vf, w, g);
}

// The step's shape: x and w long, f a double's two limbs (the product
// kept as mpf_mul keeps it, six limbs), g one whose low limb is zero (one
// row of products, as in fast_add_mul_by_double). With FIRST, their sum s
// goes into a 256-bit float on the stack and stays in locals where the
// windows take it; without, s is the product w * g. Then v's two limbs at
// their exponent beside s, as fast_add takes a double beside a long number:
//
//     x * f:   a:  p5 p4 p3 p2 p1 p0     (the top six of seven)
//     w * g:   t:  q5 q4 q3 q2 q1 q0     (or q4 .. q0  0)
//     s:       c:  its window, as window_of gives it
//     v:       b:  v1 v0  0  0  0  0
template <bool FIRST>
[[gnu::always_inline]] inline void add_products_and_double(mpf_ptr r, mpf_srcptr x, mpf_srcptr f,
                                                           mpf_srcptr w, mpf_srcptr g, double v)
{
    mp_limb_t sd[SUB_PREC + 1];
    __mpf_struct s{static_cast<int>(PREC), 0, 0, sd};
    const int xsize = FIRST ? (x->_mp_size < 0 ? -x->_mp_size : x->_mp_size) : PREC;
    const int wsize = w->_mp_size < 0 ? -w->_mp_size : w->_mp_size;
    const bool f_short = FIRST && f->_mp_size != 2 && f->_mp_size != -2;
    if (f_short || (g->_mp_size != 2 && g->_mp_size != -2) || g->_mp_d[0] != 0 || xsize < PREC ||
        wsize < PREC || r->_mp_prec != PREC || !g_fast_paths_in_use) {
        add_products_separately<FIRST>(r, &s, x, f, w, g, v);
        return;
    }
    // x * f first, so that w * g's window is not held across its products.
    mp_limb_t a[SUB_PREC];
    mp_exp_t aexp = 0;
    bool anegative = false;
    if (FIRST) {
        mp_limb_t p[PREC + 2];
        const mp_limb_t *fp = f->_mp_d;
        two_limb_product(p, x->_mp_d + (xsize - PREC), fp[0], fp[1]);
        const bool p_top_zero = p[PREC + 1] == 0;
#pragma GCC unroll 8
        for (mp_size_t k = 0; k < SUB_PREC; ++k) a[k] = p_top_zero ? p[k] : p[k + 1];
        aexp = x->_mp_exp + f->_mp_exp - p_top_zero;
        anegative = (x->_mp_size ^ f->_mp_size) < 0;
    }
    mp_limb_t t[SUB_PREC];
    const mp_exp_t texp = row_product_window(t, w, wsize, g);
    const bool tnegative = (w->_mp_size ^ g->_mp_size) < 0;
    mp_limb_t c[SUB_PREC];
    mp_exp_t sexp = texp;
    bool snegative = tnegative;
    int ssize = SUB_PREC;
    if (FIRST) {
        if (!add_windows(&s, a, aexp, anegative, t, texp, tnegative)) {
            const __mpf_struct product{static_cast<int>(PREC),
                                       static_cast<int>(anegative ? -SUB_PREC : SUB_PREC), aexp, a};
            add_mul_windows(&s, &product, w, g);
        }
        ssize = s._mp_size < 0 ? -s._mp_size : s._mp_size;
        sexp = s._mp_exp;
        snegative = s._mp_size < 0;
    }
    const auto vbits = std::bit_cast<uint64_t>(v);
    if (double_has_limbs(vbits) && ssize >= PREC) {
        const DoubleLimbs limbs = limbs_of_double(vbits);
        if (FIRST) {
            window_of(c, sd, ssize);
        } else {
#pragma GCC unroll 8
            for (mp_size_t k = 0; k < SUB_PREC; ++k) c[k] = t[k];
        }
        const mp_limb_t b[SUB_PREC] = {0, 0, 0, 0, limbs.low, limbs.high};
        if (add_windows(r, c, sexp, snegative, b, limbs.exp, static_cast<int64_t>(vbits) < 0))
            return;
    }
    if (FIRST) {
        add_double_any(r, &s, v);
        return;
    }
    add_products_separately<false>(r, &s, x, f, w, g, v);
}

}  // namespace

// Each of the step's fused sums in two forms: the baseline one, and one for
// CPUs with BMI2, whose mulx leaves the products' registers free and whose
// shifts take any count register. Their integer results are the same; the
// BMI2 form serves where the CPU has it, and the check on first use runs
// the form that serves.
void fused_add_mul_baseline(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor)
{
    add_mul_by_double(r, u, x, factor);
}

void fused_add_products_baseline(mpf_ptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w, mpf_srcptr g,
                                 double v)
{
    add_products_and_double<true>(r, x, f, w, g, v);
}

void fused_add_product_baseline(mpf_ptr r, mpf_srcptr w, mpf_srcptr g, double v)
{
    add_products_and_double<false>(r, nullptr, nullptr, w, g, v);
}

#if defined(__x86_64__)
[[gnu::target("bmi2")]] void fused_add_mul_bmi2(mpf_ptr r, mpf_srcptr u, mpf_srcptr x,
                                                mpf_srcptr factor)
{
    add_mul_by_double(r, u, x, factor);
}

[[gnu::target("bmi2")]] void fused_add_products_bmi2(mpf_ptr r, mpf_srcptr x, mpf_srcptr f,
                                                     mpf_srcptr w, mpf_srcptr g, double v)
{
    add_products_and_double<true>(r, x, f, w, g, v);
}

[[gnu::target("bmi2")]] void fused_add_product_bmi2(mpf_ptr r, mpf_srcptr w, mpf_srcptr g, double v)
{
    add_products_and_double<false>(r, nullptr, nullptr, w, g, v);
}
#endif

namespace {

constexpr auto add_mul_baseline = fused_add_mul_baseline;
constexpr auto add_products_baseline = fused_add_products_baseline;
constexpr auto add_product_baseline = fused_add_product_baseline;
#if defined(__x86_64__)
constexpr auto add_mul_bmi2 = fused_add_mul_bmi2;
constexpr auto add_products_bmi2 = fused_add_products_bmi2;
constexpr auto add_product_bmi2 = fused_add_product_bmi2;
#else
// Never chosen here: fused_sums_bmi2 finds no such form.
constexpr auto add_mul_bmi2 = add_mul_baseline;
constexpr auto add_products_bmi2 = add_products_baseline;
constexpr auto add_product_bmi2 = add_product_baseline;
#endif

}  // namespace

bool g_fused_sums_bmi2 = false;

namespace {

// The BMI2 form where the check chose it, the baseline one elsewhere.
template <auto BASELINE, auto BMI2, class... Args>
[[gnu::always_inline]] inline void in_chosen_form(Args... args)
{
    if (g_fused_sums_bmi2) {
        BMI2(args...);
        return;
    }
    BASELINE(args...);
}

}  // namespace

FusedSums fused_sums_baseline()
{
    return {add_mul_baseline, add_products_baseline, add_product_baseline};
}

bool fused_sums_bmi2(FusedSums &forms)
{
#if defined(__x86_64__)
    if (!__builtin_cpu_supports("bmi2")) return false;
    forms = {add_mul_bmi2, add_products_bmi2, add_product_bmi2};
    return true;
#else
    (void)forms;
    return false;
#endif
}

void fast_add_mul_by_double(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor)
{
    in_chosen_form<add_mul_baseline, add_mul_bmi2>(r, u, x, factor);
}

void fast_add_products_and_double(mpf_ptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w, mpf_srcptr g,
                                  double v)
{
    in_chosen_form<add_products_baseline, add_products_bmi2>(r, x, f, w, g, v);
}

void fast_add_product_and_double(mpf_ptr r, mpf_srcptr w, mpf_srcptr g, double v)
{
    in_chosen_form<add_product_baseline, add_product_bmi2>(r, w, g, v);
}
