// SPDX-License-Identifier: MIT
// The check of the fast operations against the linked GMP, on operand
// shapes that reach every branch of them, run before their first use.
#include "mpf_exact_internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

bool g_fast_paths_in_use = false;

namespace {

// Whether a check ran or a caller chose, so that none runs any more.
bool g_fast_paths_settled = false;

}  // namespace

namespace {

// A fixed stream of limbs (splitmix64): the table is the same on every run.
struct LimbStream {
    uint64_t state = 0x9e3779b97f4a7c15u;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
};

// How an operand's limbs are filled: carries and borrows run through
// all-one limbs, truncations meet zero limbs, and small top limbs leave the
// top limb of a product zero.
enum class Fill { random, ones, sparse };
constexpr Fill FILLS[] = {Fill::random, Fill::ones, Fill::sparse};

// Operands of up to 9 limbs, which a 512-bit float holds.
constexpr mp_bitcnt_t OPERAND_BITS = 512;

// x = size limbs (the top one nonzero, as GMP keeps it) at limb exponent
// exp; 0 for size 0.
void set_limbs(mpf_ptr x, int size, mp_exp_t exp, bool negative, Fill fill, LimbStream &g)
{
    for (int k = 0; k < size; ++k) {
        switch (fill) {
        case Fill::random:
            x->_mp_d[k] = g.next();
            break;
        case Fill::ones:
            x->_mp_d[k] = ~mp_limb_t{0};
            break;
        case Fill::sparse:
            x->_mp_d[k] = k % 2 == 0 ? 0 : g.next() >> 40;
            break;
        }
    }
    if (size > 0 && x->_mp_d[size - 1] == 0) x->_mp_d[size - 1] = 1;
    x->_mp_size = negative ? -size : size;
    x->_mp_exp = size == 0 ? 0 : exp;
}

bool same_limbs(mpf_srcptr a, mpf_srcptr b)
{
    if (a->_mp_size != b->_mp_size || a->_mp_exp != b->_mp_exp) return false;
    for (int k = 0; k < std::abs(a->_mp_size); ++k) {
        if (a->_mp_d[k] != b->_mp_d[k]) return false;
    }
    return true;
}

using BinaryOperation = void (*)(mpf_ptr, mpf_srcptr, mpf_srcptr);

// Destinations of the step's 256 bits and of other widths, made once for
// the whole check: the check costs its operations, not allocations.
struct Destinations {
    ScopedMpf want{GMP_PRECISION_BITS};
    ScopedMpf got{GMP_PRECISION_BITS};
    ScopedMpf want_narrow{64};
    ScopedMpf got_narrow{64};
    ScopedMpf want_wide{512};
    ScopedMpf got_wide{512};
};

// fast against gmp into a 256-bit destination.
bool binary_agrees(Destinations &d, BinaryOperation fast, BinaryOperation gmp, mpf_srcptr u,
                   mpf_srcptr v)
{
    gmp(d.want, u, v);
    fast(d.got, u, v);
    return same_limbs(d.got.v, d.want.v);
}

// The same into narrower and wider destinations, and in place (r = u and
// r = v) at 256 bits.
bool binary_agrees_everywhere(Destinations &d, BinaryOperation fast, BinaryOperation gmp,
                              mpf_srcptr u, mpf_srcptr v)
{
    gmp(d.want_narrow, u, v);
    fast(d.got_narrow, u, v);
    gmp(d.want_wide, u, v);
    fast(d.got_wide, u, v);
    if (!same_limbs(d.got_narrow.v, d.want_narrow.v) || !same_limbs(d.got_wide.v, d.want_wide.v))
        return false;
    for (const bool first : {true, false}) {
        mpf_set(d.want, first ? u : v);
        mpf_set(d.got, first ? u : v);
        if (first) {
            gmp(d.want, d.want, v);
            fast(d.got, d.got, v);
        } else {
            gmp(d.want, u, d.want);
            fast(d.got, u, d.got);
        }
        if (!same_limbs(d.got.v, d.want.v)) return false;
    }
    return binary_agrees(d, fast, gmp, u, v);
}

// The operand sizes the check draws: none, what a double brings (one or
// two limbs), and what the step's numbers hold (five, six with a carry).
constexpr int SIZES[] = {0, 1, 2, 5, 6};

// The near cancellations that mpf_sub treats apart, each made from two
// operands of opposite signs at one exponent: their top limbs (ud[0],
// ud[-1], ... downward) set to the shape.
struct Operands {
    mpf_ptr u;
    mpf_ptr v;
    int usize;
    int vsize;
    mp_limb_t *ud;
    mp_limb_t *vd;
};

void equal_top_limb(const Operands &o)
{
    o.vd[0] = o.ud[0];
}

void equal_top_limbs(const Operands &o)
{
    for (int k = 0; k < std::min(o.usize, o.vsize); ++k) o.vd[-k] = o.ud[-k];
}

// x + 1 over x, zero limbs over all-one limbs.
void one_above_over_ones(const Operands &o)
{
    o.vd[0] = (o.vd[0] >> 1) | 1;
    o.ud[0] = o.vd[0] + 1;
    for (int k = 1; k < 4; ++k) {
        if (k < o.usize) o.ud[-k] = 0;
        if (k < o.vsize) o.vd[-k] = ~mp_limb_t{0};
    }
}

// 1 0 over an all-ones limb one position lower.
void one_zero_over_lower_ones(const Operands &o)
{
    o.v->_mp_exp = o.u->_mp_exp - 1;
    o.ud[0] = 1;
    for (int k = 1; k < 3 && k < o.usize; ++k) o.ud[-k] = 0;
    for (int k = 0; k < 3 && k < o.vsize; ++k) o.vd[-k] = ~mp_limb_t{0};
}

// 1 x over an all-ones limb one position lower, which leaves a zero top limb.
void one_x_over_lower_ones(const Operands &o)
{
    o.v->_mp_exp = o.u->_mp_exp - 1;
    o.ud[0] = 1;
    if (o.usize > 1) o.ud[-1] = 5;
    o.vd[0] = ~mp_limb_t{0};
}

// -u but for the last bit.
void last_bit_apart(const Operands &o)
{
    mpf_neg(o.v, o.u);
    o.v->_mp_d[0] ^= 1;
    if (o.v->_mp_d[std::abs(o.v->_mp_size) - 1] == 0) o.v->_mp_d[0] ^= 3;
}

constexpr void (*CANCELLATIONS[])(const Operands &) = {
    equal_top_limb,           equal_top_limbs,       one_above_over_ones,
    one_zero_over_lower_ones, one_x_over_lower_ones, last_bit_apart,
};
static_assert(std::size(CANCELLATIONS) == NEAR_CANCELLATIONS);

// Both orders of u and v.
bool sum_agrees_both_ways(Destinations &d, BinaryOperation add, mpf_srcptr u, mpf_srcptr v)
{
    return binary_agrees(d, add, mpf_add, u, v) && binary_agrees(d, add, mpf_add, v, u);
}

// The sizes above, exponents from 5 limbs apart (where the smaller operand
// drops out of a 256-bit sum; only for two of five limbs) to equal, both
// sign relations, differences only up to 2 apart (from there on mpf_add
// takes them all); a one-limb number beside a long one only at one exponent
// (apart, it takes the other short sizes' paths), and a double's two limbs
// beside a long number only 2 apart (the step's table takes them nearer);
// zeros; a sum and a difference of five limbs each also into other widths
// and in place. fast_add puts the higher exponent first: u below v adds
// nothing that the sizes in the other order do not.
bool spread_sums_agree(Destinations &d, BinaryOperation add, mpf_ptr u, mpf_ptr v, int &shape,
                       LimbStream &g)
{
    for (const int usize : SIZES) {
        for (const int vsize : SIZES) {
            const bool zero = usize == 0 || vsize == 0;
            const int shorter = std::min(usize, vsize);
            const bool beside_long = std::max(usize, vsize) >= PRECISION_LIMBS;
            for (const mp_exp_t ediff : {0, 1, 2, 5}) {
                if (ediff != 0 && (zero || (shorter == 1 && beside_long))) continue;
                if (ediff < 2 && shorter == 2 && beside_long) continue;
                if (ediff == 5 && (usize != 5 || vsize != 5)) continue;
                for (const bool opposite : {false, true}) {
                    if (opposite && (ediff > 2 || zero)) continue;
                    ++shape;
                    const bool negative = shape % 2 == 0;
                    set_limbs(u, usize, 2, negative, FILLS[shape % 3], g);
                    set_limbs(v, vsize, 2 - ediff, negative != opposite, FILLS[shape / 3 % 3], g);
                    const bool everywhere = usize == 5 && vsize == 5 && ediff == 0;
                    if (!(everywhere ? binary_agrees_everywhere : binary_agrees)(d, add, mpf_add, u,
                                                                                 v))
                        return false;
                }
            }
        }
    }
    return true;
}

// The near cancellations, either order, of one-limb operands (no limb below
// the top one; equal ones cancel to zero), of a double's two limbs beside a
// long number (which its windows test themselves) and of a long number past
// mpf_sub's window beside one of the step's.
bool cancellations_agree(Destinations &d, BinaryOperation add, mpf_ptr u, mpf_ptr v, int &shape,
                         LimbStream &g)
{
    for (const auto &[usize, vsize] : {std::pair{1, 1}, std::pair{2, 5}, std::pair{7, 5}}) {
        for (int kind = 0; kind < NEAR_CANCELLATIONS; ++kind) {
            const bool negative = ++shape % 2 == 0;
            set_limbs(u, usize, 1, negative, Fill::random, g);
            set_limbs(v, vsize, 1, !negative, Fill::random, g);
            make_near_cancellation(u, v, kind);
            if (!sum_agrees_both_ways(d, add, u, v)) return false;
        }
    }
    return true;
}

// The step's own sums and the windows that take them: a double's two limbs
// beside a number of five or six, at one exponent or one limb apart either
// way, either order, either sign relation, each window of either sign. At
// one exponent the double's top limb above and below the other's; with it
// above, the double's low limb zero, and below, the long number's lowest
// limb zero, which mpf_sub drops. One limb apart, the long number's lowest
// limb zero, or the higher one's top limb 1, which a borrow takes.
bool step_sums_agree(Destinations &d, BinaryOperation add, mpf_ptr u, mpf_ptr v, int &shape,
                     LimbStream &g)
{
    for (const int long_size : {5, 6}) {
        const bool negative = long_size == 6;  // so that each window meets both signs
        // The long number's exponent less the double's.
        for (const mp_exp_t ediff : {-1, 0, 1}) {
            for (const bool opposite : {false, true}) {
                // At one exponent the double's top limb above the other's; one
                // limb apart the higher one's top limb 1.
                for (const bool high_top : {false, true}) {
                    ++shape;
                    set_limbs(u, long_size, 1 + ediff, negative, Fill::random, g);
                    set_limbs(v, 2, 1, negative != opposite, Fill::random, g);
                    mp_limb_t &long_top = u->_mp_d[long_size - 1];
                    mp_limb_t &short_top = v->_mp_d[1];
                    if (ediff != 0) {
                        if (high_top)
                            (ediff > 0 ? long_top : short_top) = 1;
                        else
                            u->_mp_d[0] = 0;
                    } else {
                        if ((short_top > long_top) != high_top) std::swap(long_top, short_top);
                        (high_top ? v->_mp_d : u->_mp_d)[0] = 0;
                    }
                    if (!sum_agrees_both_ways(d, add, u, v)) return false;
                }
            }
        }
    }
    return true;
}

// Differences of two of the step's numbers that fill mpf_sub's window but
// for a zero lowest limb, which it drops: at one exponent the smaller one's,
// and one limb apart the higher one's, whose top limb is 1 over a lower one
// not all ones (next to the shape 1 0 over an all-one limb).
bool window_differences_agree(Destinations &d, BinaryOperation add, mpf_ptr u, mpf_ptr v,
                              LimbStream &g)
{
    constexpr int window = PRECISION_LIMBS + 1;  // the limbs mpf_sub keeps
    for (const int ediff : {0, 1}) {
        set_limbs(u, window, 1, false, Fill::random, g);
        set_limbs(v, window - ediff, 1 - ediff, true, Fill::random, g);
        mp_limb_t &utop = u->_mp_d[window - 1];
        mp_limb_t &vtop = v->_mp_d[window - 1 - ediff];
        if (ediff == 0) {
            if (utop < vtop) std::swap(utop, vtop);
            v->_mp_d[0] = 0;
        } else {
            utop = 1;
            u->_mp_d[0] = 0;
        }
        if (!sum_agrees_both_ways(d, add, u, v)) return false;
    }
    return true;
}

// Sums and differences: spread over sizes and exponents, the near
// cancellations, the step's own shapes and those that fill mpf_sub's window
// but for a zero limb, from one stream of limbs.
bool sums_agree(Destinations &d, BinaryOperation add)
{
    LimbStream g;
    ScopedMpf u(OPERAND_BITS);
    ScopedMpf v(OPERAND_BITS);
    int shape = 0;
    return spread_sums_agree(d, add, u.v, v.v, shape, g) &&
           cancellations_agree(d, add, u.v, v.v, shape, g) &&
           step_sums_agree(d, add, u.v, v.v, shape, g) &&
           window_differences_agree(d, add, u.v, v.v, g);
}

// Products by the two limbs mpf_set_d makes of a double, as the step's
// factors are: its 53 bits at every kind of offset in them (within the top
// limb, the low limb zero; across both, the low limb ending in zeros), by
// long operands of each size and, in turn, each fill, with and without a
// zero top limb in the product, the two orders in turn.
bool double_products_agree(Destinations &d, BinaryOperation mul, mpf_ptr u, mpf_ptr v, int &shape,
                           LimbStream &g)
{
    const double factors[] = {
        1.069778, -12345.678, 2.5e-10,  -0x1.0000000000001p+40, 0x1.fffffffffffffp+20,
        0x1p+127, -0.7,       1.0 / 3.0};
    for (const double factor : factors) {
        for (const int vsize : {5, 6, 9}) {
            ++shape;
            mpf_set_d(u, factor);
            set_limbs(v, vsize, shape % 3 - 1, shape % 2 == 0, FILLS[(shape + shape / 3) % 3], g);
            const bool factor_first = shape % 4 < 2;
            if (!binary_agrees(d, mul, mpf_mul, factor_first ? u : v, factor_first ? v : u))
                return false;
        }
    }
    return true;
}

// Products: factors of 0 to 3 limbs by the sizes above and by 9 limbs
// (beyond 8 the general code leaves them to GMP), either order, with and
// without a zero top limb in the product, both signs, zeros, and a factor
// squared through one pointer (which goes to GMP); those by 9 limbs also into
// other widths and in place; and the step's factors, doubles' limbs.
bool products_agree(Destinations &d, BinaryOperation mul)
{
    LimbStream g;
    ScopedMpf u(OPERAND_BITS);
    ScopedMpf v(OPERAND_BITS);
    int shape = 0;
    if (!double_products_agree(d, mul, u, v, shape, g)) return false;
    for (int usize = 0; usize <= 3; ++usize) {
        for (const int vsize : {0, 1, 2, 5, 6, 9}) {
            ++shape;
            const Fill fill = FILLS[shape % 3];
            set_limbs(u, usize, shape % 5 - 2, shape % 2 == 0, fill, g);
            // Two random limbs, the low one even: low zeros, as a double's
            // limbs have, but more bits than one limb holds, as they have not.
            if (fill == Fill::random && usize == 2) u.v->_mp_d[0] &= ~mp_limb_t{1};
            // A long operand filled as the factor is, so that sparse limbs
            // on both sides leave the product's top limb zero.
            const Fill long_fill = vsize >= PRECISION_LIMBS ? fill : FILLS[shape / 3 % 3];
            set_limbs(v, vsize, shape % 3 - 1, shape % 4 < 2, long_fill, g);
            const bool everywhere = vsize == 9;
            if (!(everywhere ? binary_agrees_everywhere : binary_agrees)(d, mul, mpf_mul, u, v) ||
                (vsize >= PRECISION_LIMBS && !binary_agrees(d, mul, mpf_mul, v, u)) ||
                (usize == vsize && !binary_agrees(d, mul, mpf_mul, v, v)))
                return false;
        }
    }
    return true;
}

using AddMul = void (*)(mpf_ptr, mpf_srcptr, mpf_srcptr, mpf_srcptr);

// r = u + x * factor as the step forms it: mpf_mul into a 256-bit float,
// then mpf_add.
void add_mul_by_gmp(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor)
{
    mp_limb_t limbs[PRECISION_LIMBS + 1];
    __mpf_struct product{static_cast<int>(PRECISION_LIMBS), 0, 0, limbs};
    mpf_mul(&product, x, factor);
    mpf_add(r, u, &product);
}

// add_mul against GMP into a 256-bit destination and, where everywhere, into
// narrower and wider ones and in place (r = u and r = x).
template <class AddMulOp>
bool add_mul_agrees(Destinations &d, const AddMulOp &add_mul, mpf_srcptr u, mpf_srcptr x,
                    mpf_srcptr factor, bool everywhere)
{
    add_mul_by_gmp(d.want, u, x, factor);
    add_mul(d.got, u, x, factor);
    if (!same_limbs(d.got.v, d.want.v)) return false;
    if (!everywhere) return true;
    add_mul_by_gmp(d.want_narrow, u, x, factor);
    add_mul(d.got_narrow, u, x, factor);
    add_mul_by_gmp(d.want_wide, u, x, factor);
    add_mul(d.got_wide, u, x, factor);
    if (!same_limbs(d.got_narrow.v, d.want_narrow.v) || !same_limbs(d.got_wide.v, d.want_wide.v))
        return false;
    for (const bool into_u : {true, false}) {
        mpf_set(d.got, into_u ? u : x);
        if (into_u)
            add_mul(d.got, d.got, x, factor);
        else
            add_mul(d.got, u, d.got, factor);
        if (!same_limbs(d.got.v, d.want.v)) return false;
    }
    return true;
}

// How u is made from the product t in the near cancellations: -t with its
// top limb kept, one above or one below.
enum class Near { equal_top, top_above, top_below };

// The shape of mpf_sub's own for exponents one apart: 1 0 over an all-one
// limb one position lower, with the product above or below. A factor of
// 1.0 (its bits in the top limb) leaves x's limbs in the product.
template <class AddMulOp>
bool one_zero_over_ones_agree(Destinations &d, const AddMulOp &add_mul, mpf_ptr u, mpf_ptr x,
                              mpf_ptr factor, LimbStream &g)
{
    mpf_set_d(factor, 1.0);
    for (const bool product_above : {false, true}) {
        for (const int usize : {2, 5, 6}) {
            set_limbs(x, 5, 1, usize == 5, Fill::random, g);
            set_limbs(u, usize, product_above ? 0 : 2, usize != 5, Fill::random, g);
            mp_limb_t *high = product_above ? x->_mp_d + 4 : u->_mp_d + usize - 1;
            high[0] = 1;
            high[-1] = 0;
            (product_above ? u->_mp_d[usize - 1] : x->_mp_d[4]) = ~mp_limb_t{0};
            if (!add_mul_agrees(d, add_mul, u, x, factor, usize == 6)) return false;
        }
    }
    return true;
}

// The products of the step added to a number: a double's two limbs (its
// bits within the top limb, the low limb zero, or across both) or one limb,
// by long operands of random and sparse fills (the product's top limb
// nonzero and zero), added to numbers of 2, 3, 5 and 6 limbs from 2 limbs
// below to 2 above the product, of both sign relations, a low zero limb in
// some, and the near cancellations; some into other widths and in place.
// The product's top limb is zero for the sparse fill, and then its low limb
// is too for a factor whose low limb is zero.
template <class AddMulOp>
bool products_added_agree(Destinations &d, const AddMulOp &add_mul)
{
    LimbStream g;
    ScopedMpf u_number(OPERAND_BITS);
    ScopedMpf x_number(OPERAND_BITS);
    ScopedMpf factor_number(GMP_PRECISION_BITS);
    ScopedMpf t_number(GMP_PRECISION_BITS);
    mpf_ptr u = u_number.v;
    mpf_ptr x = x_number.v;
    mpf_ptr factor = factor_number.v;
    mpf_ptr t = t_number.v;
    int shape = 0;
    for (const double f : {0.01, -1.069778, 0.0}) {
        for (const int xsize : {5, 6}) {
            for (const Fill fill : {Fill::random, Fill::sparse}) {
                if (xsize == 6 && fill == Fill::sparse) continue;  // only x's offset differs
                if (f == 0.0) {
                    set_limbs(factor, 1, 0, false, Fill::random, g);
                } else {
                    mpf_set_d(factor, f);
                }
                set_limbs(x, xsize, 1, shape % 2 == 0, fill, g);
                mpf_mul(t, x, factor);
                const int tsize = std::abs(t->_mp_size);
                for (const int usize : {2, 3, 5, 6}) {
                    for (const mp_exp_t ediff : {-2, -1, 0, 1, 2}) {
                        // Three limbs go to fast_add whatever the exponents.
                        if (usize == 3 && ediff != 0) continue;
                        for (const bool opposite : {false, true}) {
                            ++shape;
                            set_limbs(u, usize, t->_mp_exp + ediff, (t->_mp_size < 0) != opposite,
                                      FILLS[shape % 3], g);
                            if (shape % 5 == 0) u->_mp_d[0] = 0;  // which mpf_sub drops
                            if (!add_mul_agrees(d, add_mul, u, x, factor, shape % 17 == 0))
                                return false;
                        }
                    }
                }
                for (const Near near : {Near::equal_top, Near::top_above, Near::top_below}) {
                    for (const int usize : {2, 5, 6}) {
                        mpf_neg(u, t);
                        const int keep = std::min(usize, tsize);
                        for (int k = 0; k < keep; ++k) u->_mp_d[k] = t->_mp_d[tsize - keep + k];
                        u->_mp_size = t->_mp_size < 0 ? keep : -keep;
                        mp_limb_t &top = u->_mp_d[keep - 1];
                        if (near == Near::top_above) top += 1;
                        if (near == Near::top_below && top > 1) top -= 1;
                        if (!add_mul_agrees(d, add_mul, u, x, factor, usize == 5)) return false;
                    }
                }
            }
        }
    }
    return one_zero_over_ones_agree(d, add_mul, u, x, factor, g);
}

// r = x * f + w * g + v as the step forms k.imag: each product by mpf_mul
// into a 256-bit float, their sum by mpf_add into another, then v by
// mpf_set_d and mpf_add.
void add_products_by_gmp(mpf_ptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w, mpf_srcptr g,
                         double v)
{
    mp_limb_t limbs[3][PRECISION_LIMBS + 1];
    mp_limb_t v_limbs[2];
    __mpf_struct t{static_cast<int>(PRECISION_LIMBS), 0, 0, limbs[0]};
    __mpf_struct u{static_cast<int>(PRECISION_LIMBS), 0, 0, limbs[1]};
    __mpf_struct s{static_cast<int>(PRECISION_LIMBS), 0, 0, limbs[2]};
    __mpf_struct vf{1, 0, 0, v_limbs};
    mpf_mul(&t, x, f);
    mpf_mul(&u, w, g);
    mpf_add(&s, &t, &u);
    mpf_set_d(&vf, v);
    mpf_add(r, &s, &vf);
}

// add_products against GMP into a 256-bit destination and, where
// everywhere, into narrower and wider ones and in place (r = x and r = w).
template <class Chain>
bool add_products_agree(Destinations &d, const Chain &add_products, mpf_srcptr x, mpf_srcptr f,
                        mpf_srcptr w, mpf_srcptr g, double v, bool everywhere)
{
    add_products_by_gmp(d.want, x, f, w, g, v);
    add_products(d.got, x, f, w, g, v);
    if (!same_limbs(d.got.v, d.want.v)) return false;
    if (!everywhere) return true;
    add_products_by_gmp(d.want_narrow, x, f, w, g, v);
    add_products(d.got_narrow, x, f, w, g, v);
    add_products_by_gmp(d.want_wide, x, f, w, g, v);
    add_products(d.got_wide, x, f, w, g, v);
    if (!same_limbs(d.got_narrow.v, d.want_narrow.v) || !same_limbs(d.got_wide.v, d.want_wide.v))
        return false;
    for (const bool into_x : {true, false}) {
        mpf_set(d.got, into_x ? x : w);
        if (into_x)
            add_products(d.got, d.got, f, w, g, v);
        else
            add_products(d.got, x, f, d.got, g, v);
        if (!same_limbs(d.got.v, d.want.v)) return false;
    }
    return true;
}

// The chain of the step's k.imag, x * f + w * g + v: f a double's limbs
// across both (1.069778) or in the top one (1.0), now and then of one limb;
// g of a zero low limb (its bits in the top limb, as -gamma's), now and then
// not (1/3); long x and w of random and sparse fills (the products' top
// limbs nonzero and zero), the products from one limb below to two above
// each other, of both sign relations, and v above, beside, below and far
// below their sum, of both signs, zero, subnormal and equal to the sum but
// for its sign; and products cancelling to zero or in their top limb.
// Without the first product (f zero throughout), the chain of k.real, w * g
// + v, on the same shapes.
template <class Chain>
bool products_and_double_agree(Destinations &d, const Chain &add_products, bool first_product)
{
    LimbStream g;
    ScopedMpf x_number(OPERAND_BITS);
    ScopedMpf w_number(OPERAND_BITS);
    ScopedMpf f_number(GMP_PRECISION_BITS);
    ScopedMpf g_number(GMP_PRECISION_BITS);
    ScopedMpf s(GMP_PRECISION_BITS);
    ScopedMpf t(GMP_PRECISION_BITS);
    mpf_ptr x = x_number.v;
    mpf_ptr w = w_number.v;
    mpf_ptr f = f_number.v;
    mpf_ptr gf = g_number.v;
    const double v_scales[] = {0x1p64 * 0.7, 0.6, 0x1p-64 * 0.9, 0x1p-300, -1.0, 0.0};
    int shape = 0;
    for (const mp_exp_t ediff : {-1, 0, 1, 2}) {
        for (const bool opposite : {false, true}) {
            // Without the first product x's sign does not count.
            if (!first_product && opposite) continue;
            for (const double scale : v_scales) {
                for (const bool v_opposite : {false, true}) {
                    ++shape;
                    if (!first_product)
                        mpf_set_ui(f, 0);
                    else if (shape % 11 == 0)
                        set_limbs(f, 1, 1, false, Fill::random, g);
                    else
                        mpf_set_d(f, shape % 3 == 0 ? 1.0 : 1.069778);
                    mpf_set_d(gf, shape % 13 == 0 ? 1.0 / 3.0 : shape % 2 == 0 ? -0x1.8p63 : -1.0);
                    const bool negative = shape % 4 < 2;
                    set_limbs(x, 5 + shape % 2, 1, negative, FILLS[shape % 3 == 1 ? 2 : 0], g);
                    set_limbs(w, 5 + shape / 2 % 2, 1 + ediff,
                              (negative != opposite) != (gf->_mp_size < 0),
                              FILLS[shape % 5 == 0 ? 2 : 0], g);
                    // v from the products' sum as mpf_mul and mpf_add form it.
                    mpf_mul(s, x, f);
                    mpf_mul(t, w, gf);
                    mpf_add(s, s, t);
                    const double sum = mpf_get_d(s);
                    double v = (v_opposite ? -sum : sum) * scale;
                    if (scale == 0x1p-300 && shape % 4 == 0) v = sum < 0 ? -0x1p-1070 : 0x1p-1070;
                    if (!add_products_agree(d, add_products, x, f, w, gf, v, shape % 9 == 0))
                        return false;
                }
            }
        }
    }
    if (!first_product) return true;
    // Products that cancel, to zero or in their top limb, of u's sign or
    // not.
    mpf_set_d(f, 1.0);
    mpf_set_d(gf, -1.0);
    for (const mp_limb_t top_apart : {mp_limb_t{0}, mp_limb_t{1}, mp_limb_t{2}}) {
        for (const double v : {0.5, -3.0}) {
            set_limbs(x, 5, 1, v < 0, Fill::random, g);
            x->_mp_d[4] = (x->_mp_d[4] >> 1) | 1;  // room above for w's top
            mpf_set(w, x);
            w->_mp_d[4] += top_apart;
            if (!add_products_agree(d, add_products, x, f, w, gf, v, top_apart == 1)) return false;
        }
    }
    return true;
}

// Magnitudes: parts of none, one, two and more limbs (the code reads no
// more than the top two), at one exponent or the smaller one, two or three
// limbs lower, either part the larger, of either sign; values the window
// settles, squares whose sum lies just below a power of two (all-one limbs)
// or is exact (sparse limbs), which it leaves to GMP, and exponents where the
// double would leave its range. Every shape goes through the single call,
// and four at a time as a state through the state's call.
bool magnitudes_agree(double (*magnitude)(const MpfComplex *),
                      void (*magnitudes)(std::span<const MpfComplex>, double *))
{
    struct Shape {
        int rsize;
        int isize;
        mp_exp_t above;  // the imaginary part's exponent less the real part's
        mp_exp_t exp;
        Fill fill;
    };
    constexpr Shape SHAPES[] = {
        {5, 5, 0, 1, Fill::random},   // the state's own shape
        {5, 5, 0, -3, Fill::ones},    // ... its squares' sum just below a power of two
        {2, 2, 0, -3, Fill::sparse},  // ... its squares left to GMP
        {5, 6, 0, 8, Fill::random},   // ... beyond the double's range
        {0, 0, 0, 1, Fill::random},   // zero
        {1, 0, 0, 1, Fill::random},   // real
        {0, 2, 0, -9, Fill::random},  // imaginary, below the double's range
        {5, 2, -1, 1, Fill::random},  // the imaginary part one limb lower
        {2, 5, 1, 1, Fill::random},   // the real part one limb lower
        {5, 1, -2, 1, Fill::random},  // the imaginary part two limbs lower
        {1, 2, 3, -3, Fill::random},  // the real part three limbs lower
        {1, 1, 0, 1, Fill::sparse},   // one limb each, the squares left to GMP
    };
    constexpr std::size_t STATE = 4;
    static_assert(std::size(SHAPES) % STATE == 0);
    LimbStream g;
    MpfComplex zs[STATE];
    for (MpfComplex &z : zs) mpf_complex_init(&z);
    double want[STATE];
    bool agree = true;
    for (std::size_t k = 0; k < std::size(SHAPES); ++k) {
        const Shape &s = SHAPES[k];
        MpfComplex &z = zs[k % STATE];
        set_limbs(z.real, s.rsize, s.exp, k % 2 == 0, s.fill, g);
        set_limbs(z.imag, s.isize, s.exp + s.above, k % 3 == 0, s.fill, g);
        want[k % STATE] = mpf_complex_abs(&z);
        agree = agree &&
                std::bit_cast<uint64_t>(magnitude(&z)) == std::bit_cast<uint64_t>(want[k % STATE]);
        if (k % STATE != STATE - 1) continue;
        double of_state[STATE];
        magnitudes(std::span<const MpfComplex>(zs), of_state);
        for (std::size_t j = 0; j < STATE; ++j)
            agree =
                agree && std::bit_cast<uint64_t>(of_state[j]) == std::bit_cast<uint64_t>(want[j]);
    }
    for (MpfComplex &z : zs) mpf_complex_clear(&z);
    return agree;
}

using ExactSum = double (*)(std::span<const double>);

// The seven-term sums also go, sixteen side by side, through the widest
// vector form, lane k to be what GMP gives for sum k, and for sum k's terms
// flushed as det_flush_subnormal flushes them. Lanes no sum fills hold zero
// sums.
struct SumBatch {
    void (*exact_sums)(const ExactSumTerms &terms, ExactSums &sums, bool flush);
    ExactSumTerms terms{};
    ExactSums want{};
    ExactSums want_flushed{};
    std::size_t size = 0;
};

// Whether every lane of the batch agrees with GMP, flushed and not.
bool batch_agrees(const SumBatch &batch)
{
    bool agree = true;
    for (const bool flush : {false, true}) {
        ExactSums got;
        batch.exact_sums(batch.terms, got, flush);
        const ExactSums &want = flush ? batch.want_flushed : batch.want;
        for (std::size_t k = 0; k < EXACT_SUMS; ++k)
            agree = agree && std::bit_cast<uint64_t>(got[k]) == std::bit_cast<uint64_t>(want[k]);
    }
    return agree;
}

// Whether exact_sum(terms) differs from GMP's accumulation; seven terms go
// into the batch as well.
bool sum_differs(ExactSum exact_sum, SumBatch &batch, std::span<const double> terms)
{
    const double literal = exact_sum_mpf(terms);
    if (terms.size() == EXACT_SUM_TERMS) {
        std::array<double, EXACT_SUM_TERMS> flushed;
        bool subnormal = false;
        for (std::size_t j = 0; j < EXACT_SUM_TERMS; ++j) {
            batch.terms[j][batch.size] = terms[j];
            flushed[j] = exact_sum_flush(terms[j]);
            subnormal = subnormal ||
                        std::bit_cast<uint64_t>(flushed[j]) != std::bit_cast<uint64_t>(terms[j]);
        }
        batch.want[batch.size] = literal;
        // Only a subnormal term changes when flushed.
        batch.want_flushed[batch.size] = subnormal ? exact_sum_mpf(flushed) : literal;
        ++batch.size;
    }
    return std::bit_cast<uint64_t>(exact_sum(terms)) != std::bit_cast<uint64_t>(literal);
}

// Sums the lanes settle whole (cancelling to zero, just below a power of
// two, negative) and sums they leave to the driver: settled but with terms
// over 2^137 apart, subnormal terms, terms beyond the double-only path's
// range, and sums within the rounding errors' bound of a double, which the
// double-only path settles by an exact expansion. Then shorter and longer
// sums: zeros, a subnormal term, more terms than the double-only path takes.
bool chosen_sums_agree(ExactSum exact_sum, SumBatch &batch)
{
    const double one_ulp = 0x1p-52;
    const double seven[][EXACT_SUM_TERMS] = {
        {1.0, -1.0, 0.5, -0.5, 0.25, -0.25, 0.0},
        {1.0, -0x1p-53, -0x1p-106, 0.0, 0.0, 0.0, 0.0},
        {-1.0, -0x1p-53, 0x1p-120, 0.0, 0.0, 0.0, 0.0},
        {1.0 + one_ulp, -0x1p-53, -0x1p-140, 0.0, 0.0, 0.0, 0.0},
        {0x1p-1060, -0x1p-1074, 0.0, 0.0, 0.0, 0.0, 0.0},
        {-0x1p-1030, 0x1p-1020, 0x1p-1021, 0.0, 0.0, 0.0, 0.0},
        {0x1p1000, 0x1p1000, 0.0, 0.0, 0.0, 0.0, 0.0},
        {1.0, 0x1p-60, -0x1p-130, -0x1p-60, 0.0, 0.0, 0.0},
        {-1.0, -0x1p-60, -0x1p-130, 0x1p-60, 0.0, 0.0, 0.0},
        {1.0, 0x1p-60, 0x1p-130, -0x1p-60, -0x1p-130, 0.0, 0.0},
        {1.0, 0x1p-60, 0x1p-130, -0x1p-60, -0x1p-130, -1.0, 0.0},
    };
    // The batch's last four lanes zero sums, which every form's lanes
    // settle whole.
    static_assert(std::size(seven) <= EXACT_SUMS - 4);
    for (const auto &terms : seven) {
        if (sum_differs(exact_sum, batch, terms)) return false;
    }
    const double zeros[3] = {};
    const double subnormal[3] = {0x1p-1074, 1.0, 0.0};
    std::array<double, 17> longer;
    longer.fill(0.1);
    for (const std::span<const double> terms :
         {std::span<const double>(zeros), std::span<const double>(subnormal),
          std::span<const double>(longer)}) {
        if (sum_differs(exact_sum, batch, terms)) return false;
    }
    return true;
}

// Exact sums: seven terms as the step sums them, one at a time and side by
// side (those of flushed terms too), and shorter and longer sums.
bool exact_sums_agree(ExactSum exact_sum,
                      void (*exact_sums)(const ExactSumTerms &, ExactSums &, bool))
{
    SumBatch batch{exact_sums};
    return chosen_sums_agree(exact_sum, batch) && batch_agrees(batch);
}

// Doubles into GMP floats and back: significands whose exponent is a
// multiple of 64 (the low limb zero) and not, both signs, zeros,
// subnormals, infinities' neighbours; floats of none, one, two and more
// limbs, all-one limbs under the truncation, exponents at both ends of the
// double's range.
bool conversions_agree(Destinations &d, void (*set_d)(mpf_ptr, double), double (*get_d)(mpf_srcptr))
{
    LimbStream g;
    bool agree = true;
    const double worked[] = {1.0,
                             0.5,
                             -0.5,
                             0x1p63,
                             0x1p64,
                             0x1p-64,
                             -0x1p-65,
                             3.0,
                             0.1,
                             -1e99,
                             0.0,
                             -0.0,
                             0x1p-1074,
                             0x1p-1022,
                             1.7976931348623157e308,
                             -0x1.fffffffffffffp-1};
    auto check_set = [&](double x) {
        mpf_set_d(d.want, x);
        set_d(d.got, x);
        agree = agree && same_limbs(d.got.v, d.want.v);
    };
    for (const double x : worked) check_set(x);
    for (int e = -70; e <= 70; e += 14) {
        const uint64_t r = g.next();
        check_set(std::ldexp(static_cast<double>(r >> 11) * 0x1p-53, e) *
                  ((r & 1) != 0 ? -1.0 : 1.0));
    }
    auto check_get = [&](mpf_srcptr x) {
        agree = agree && std::bit_cast<uint64_t>(get_d(x)) == std::bit_cast<uint64_t>(mpf_get_d(x));
    };
    mpf_set_ui(d.want, 0);
    check_get(d.want);  // a zero: no exponent or fill to vary
    for (const int size : {1, 2, 6}) {
        for (const mp_exp_t exp : {1, -2, 16, -16}) {
            for (const Fill fill : {Fill::random, Fill::ones}) {
                set_limbs(d.want, size, exp, exp % 2 != 0, fill, g);
                check_get(d.want);
            }
        }
    }
    return agree;
}

}  // namespace

void make_near_cancellation(mpf_ptr u, mpf_ptr v, int kind)
{
    const int usize = std::abs(u->_mp_size);
    const int vsize = std::abs(v->_mp_size);
    CANCELLATIONS[kind]({u, v, usize, vsize, u->_mp_d + usize - 1, v->_mp_d + vsize - 1});
}

namespace {

// The fused sums in the form given, each shape against GMP.
bool fused_agree(Destinations &d, const FusedSums &forms)
{
    return products_added_agree(d, forms.add_mul) &&
           products_and_double_agree(d, forms.add_products, true) &&
           products_and_double_agree(
               d,
               [&forms](mpf_ptr r, mpf_srcptr, mpf_srcptr, mpf_srcptr w, mpf_srcptr g, double v) {
                   forms.add_product(r, w, g, v);
               },
               false);
}

}  // namespace

bool fused_sums_agree(const FusedSums &forms)
{
    Destinations d;
    return fused_agree(d, forms);
}

bool fast_paths_agree(const FastOperations &ops)
{
    Destinations d;
    return sums_agree(d, ops.add) && products_agree(d, ops.mul) &&
           fused_agree(d, {ops.add_mul, ops.add_products, ops.add_product}) &&
           magnitudes_agree(ops.magnitude, ops.magnitudes) &&
           exact_sums_agree(ops.exact_sum, ops.exact_sums) &&
           conversions_agree(d, ops.set_d, ops.get_d);
}

bool fast_paths_check(bool (*other_fused_sums)(FusedSums &forms))
{
    // Settled first: the operations the check calls must not start another.
    g_fast_paths_settled = true;
    g_fast_paths_in_use = true;
    // Only the form of the fused sums that will serve is checked: the other
    // is never called.
    FusedSums forms = fused_sums_baseline();
    const bool other = other_fused_sums != nullptr && other_fused_sums(forms);
    if (!other) forms = fused_sums_baseline();
    FastOperations ops;
    ops.add_mul = forms.add_mul;
    ops.add_products = forms.add_products;
    ops.add_product = forms.add_product;
    // The forms' general shapes reach the public calls, which take the BMI2
    // body during the check too where it is to serve (and only where the
    // CPU has it).
    FusedSums bmi2{};
    g_fused_sums_bmi2 = other && fused_sums_bmi2(bmi2);
    g_fast_paths_in_use = fast_paths_agree(ops);
    g_fused_sums_bmi2 = g_fast_paths_in_use && g_fused_sums_bmi2;
    return g_fast_paths_in_use;
}

void fast_paths_check_once()
{
    if (!g_fast_paths_settled) fast_paths_check();
}

void fast_paths_force_gmp(bool force)
{
    g_fast_paths_settled = true;
    g_fast_paths_in_use = !force;
}

void add_by_gmp(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    fast_paths_check_once();
    mpf_add(r, u, v);
}

void mul_by_gmp(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    fast_paths_check_once();
    mpf_mul(r, u, v);
}

double magnitude_by_gmp(const MpfComplex *z)
{
    fast_paths_check_once();
    return mpf_complex_abs(z);
}

double exact_sum_by_gmp(std::span<const double> terms)
{
    fast_paths_check_once();
    return exact_sum_mpf(terms);
}

void set_d_by_gmp(mpf_ptr r, double d)
{
    fast_paths_check_once();
    mpf_set_d(r, d);
}

double get_d_by_gmp(mpf_srcptr x)
{
    fast_paths_check_once();
    return mpf_get_d(x);
}
