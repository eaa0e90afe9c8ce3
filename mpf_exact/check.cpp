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
#include <span>
#include <utility>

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

// add_mul(u, x, factor) against u + t, t = x * factor as the step forms it
// (mpf_mul into a 256-bit float, which the caller made), then mpf_add: into
// a 256-bit destination and, where everywhere, into narrower and wider ones
// and in place (r = u and r = x).
template <class AddMulOp>
bool add_mul_agrees(Destinations &d, const AddMulOp &add_mul, mpf_srcptr u, mpf_srcptr x,
                    mpf_srcptr factor, mpf_srcptr t, bool everywhere)
{
    mpf_add(d.want, u, t);
    add_mul(d.got, u, x, factor);
    if (!same_limbs(d.got.v, d.want.v)) return false;
    if (!everywhere) return true;
    mpf_add(d.want_narrow, u, t);
    add_mul(d.got_narrow, u, x, factor);
    mpf_add(d.want_wide, u, t);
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

// A stream of limbs of a shape's own, seeded by its fields (each taken
// modulo 16), so that no shape changes the operands of another.
template <class... Fields>
LimbStream stream_of(Fields... fields)
{
    uint64_t bits = 0;
    ((bits = bits << 4 | (static_cast<uint64_t>(fields) & 15)), ...);
    return {bits};
}

// A long operand of the fused sums: 5 limbs, random (a product's top limb
// nonzero) or sparse (zero), or 6 random.
enum class Long { five, sparse, six };

void set_long(mpf_ptr x, Long kind, mp_exp_t exp, bool negative, LimbStream &g)
{
    set_limbs(x, kind == Long::six ? 6 : 5, exp, negative,
              kind == Long::sparse ? Fill::sparse : Fill::random, g);
}

// How u meets the product t: of its sign or the other; at t's exponent and
// of the other sign, u's top limb more than one above or below t's, or u
// made of t's top limbs negated, its top limb kept, one above or one below
// (the near cancellations mpf_sub treats apart).
enum class Meets { same, opposite, above, below, equal_top, top_above, top_below };

// A factor as the step brings one: a double's bits within the top limb
// (0.01, one row of limb products), across both limbs (-1.069778), or one
// limb.
enum class Factor { top_limb, two_limbs, one_limb };

// One shape of u + x * factor: u's size and fill, and its exponent less the
// product's.
struct ProductAdded {
    Factor factor = Factor::top_limb;
    Long x = Long::five;
    bool x_negative = false;
    int usize = 2;
    Fill u_fill = Fill::random;
    mp_exp_t ediff = 0;
    Meets meets = Meets::same;
    bool everywhere = false;
};

// The shape's operands: factor, x, their product t as the step forms it
// (mpf_mul into a 256-bit float) and u.
void make_product_added(const ProductAdded &s, mpf_ptr u, mpf_ptr x, mpf_ptr factor, mpf_ptr t)
{
    LimbStream g = stream_of(s.factor, s.x, s.x_negative, s.usize, s.u_fill, s.ediff, s.meets);
    if (s.factor == Factor::one_limb) {
        set_limbs(factor, 1, 0, false, Fill::random, g);
    } else {
        mpf_set_d(factor, s.factor == Factor::top_limb ? 0.01 : -1.069778);
    }
    set_long(x, s.x, 1, s.x_negative, g);
    mpf_mul(t, x, factor);
    const int tsize = std::abs(t->_mp_size);
    const mp_limb_t ttop = t->_mp_d[tsize - 1];
    if (s.meets == Meets::equal_top || s.meets == Meets::top_above || s.meets == Meets::top_below) {
        const int keep = std::min(s.usize, tsize);
        for (int k = 0; k < keep; ++k) u->_mp_d[k] = t->_mp_d[tsize - keep + k];
        u->_mp_size = t->_mp_size < 0 ? keep : -keep;
        u->_mp_exp = t->_mp_exp;
        mp_limb_t &top = u->_mp_d[keep - 1];
        if (s.meets == Meets::top_above) top += 1;
        if (s.meets == Meets::top_below && top > 1) top -= 1;
        return;
    }
    set_limbs(u, s.usize, t->_mp_exp + s.ediff, (t->_mp_size < 0) != (s.meets != Meets::same),
              s.u_fill, g);
    if (s.meets == Meets::above) u->_mp_d[s.usize - 1] = ttop + ~ttop / 2 + 1;
    if (s.meets == Meets::below) u->_mp_d[s.usize - 1] = ttop / 2;
}

// The shape of mpf_sub's own for exponents one apart: 1 0 over an all-one
// limb one position lower, with the product above or below u (of 2 and 6
// limbs, the other sign). A factor of 1.0 (its bits in the top limb) leaves
// x's limbs in the product.
template <class AddMulOp>
bool one_zero_over_ones_agree(Destinations &d, const AddMulOp &add_mul, mpf_ptr u, mpf_ptr x,
                              mpf_ptr factor, mpf_ptr t)
{
    LimbStream g;
    mpf_set_d(factor, 1.0);
    for (const bool product_above : {false, true}) {
        for (const int usize : {2, 6}) {
            set_limbs(x, 5, 1, false, Fill::random, g);
            set_limbs(u, usize, product_above ? 0 : 2, true, Fill::random, g);
            mp_limb_t *high = product_above ? x->_mp_d + 4 : u->_mp_d + usize - 1;
            high[0] = 1;
            high[-1] = 0;
            (product_above ? u->_mp_d[usize - 1] : x->_mp_d[4]) = ~mp_limb_t{0};
            mpf_mul(t, x, factor);
            if (!add_mul_agrees(d, add_mul, u, x, factor, t, usize == 6)) return false;
        }
    }
    return true;
}

// u one limb above and below the product and at its exponent, of both sign
// relations (at one exponent, u's top limb the larger and the smaller).
constexpr std::pair<mp_exp_t, Meets> NEIGHBOURS[] = {
    {-1, Meets::same}, {-1, Meets::opposite}, {0, Meets::same},    {0, Meets::above},
    {0, Meets::below}, {1, Meets::same},      {1, Meets::opposite}};

// The shapes the fused sum's paths take apart, each reaching branches the
// others do not: exponents two apart, the near cancellations, 3 limbs
// (which go to fast_add), a product whose top limb is zero (a sparse x),
// u's zero low limbs (a sparse fill) and carries (all-one limbs), long u by
// the other factors; a few into other widths and in place.
constexpr ProductAdded PRODUCTS_APART[] = {
    {.ediff = 2},
    {.ediff = -2, .meets = Meets::opposite},
    {.meets = Meets::equal_top},
    {.meets = Meets::top_above},
    {.meets = Meets::top_below},
    {.usize = 3, .ediff = -1},
    {.x_negative = true, .usize = 3, .u_fill = Fill::ones},
    {.usize = 3, .u_fill = Fill::sparse, .ediff = 1, .meets = Meets::opposite},
    {.x = Long::sparse, .ediff = -1, .meets = Meets::opposite},
    {.x = Long::sparse, .u_fill = Fill::sparse, .meets = Meets::below},
    {.x = Long::sparse, .usize = 5, .meets = Meets::above},
    {.x = Long::sparse, .usize = 5, .u_fill = Fill::sparse, .ediff = 1, .meets = Meets::opposite},
    {.factor = Factor::two_limbs, .x = Long::sparse, .ediff = -1, .meets = Meets::opposite},
    {.factor = Factor::one_limb, .x_negative = true, .usize = 5},
    {.factor = Factor::one_limb, .usize = 6, .ediff = -1, .meets = Meets::opposite},
    {.factor = Factor::one_limb, .usize = 6, .u_fill = Fill::sparse, .meets = Meets::above},
    {.factor = Factor::one_limb, .usize = 6, .u_fill = Fill::sparse, .meets = Meets::below},
    {.factor = Factor::one_limb, .x = Long::sparse, .ediff = 1, .meets = Meets::opposite},
    {.factor = Factor::one_limb, .x = Long::sparse, .meets = Meets::above},
    {.factor = Factor::one_limb, .x = Long::sparse, .usize = 3, .meets = Meets::above},
    {.everywhere = true},
    {.ediff = -1, .everywhere = true},
    {.factor = Factor::two_limbs, .usize = 5, .ediff = -2, .everywhere = true},
};

// The products of the step added to a number: the step's own shape, a
// factor whose bits lie within the top limb by x of 5 and 6 limbs added to
// u of 2, 5 and 6 limbs beside the product; a double's two limbs (u of 2)
// beside the products of the other factors; the shapes apart; mpf_sub's 1 0
// over an all-one limb.
template <class AddMulOp>
bool products_added_agree(Destinations &d, const AddMulOp &add_mul)
{
    ScopedMpf u(OPERAND_BITS);
    ScopedMpf x(OPERAND_BITS);
    ScopedMpf factor(GMP_PRECISION_BITS);
    ScopedMpf t(GMP_PRECISION_BITS);
    const auto agrees = [&](const ProductAdded &s) {
        make_product_added(s, u.v, x.v, factor.v, t.v);
        return add_mul_agrees(d, add_mul, u.v, x.v, factor.v, t.v, s.everywhere);
    };
    for (const Factor f : {Factor::top_limb, Factor::two_limbs, Factor::one_limb}) {
        for (const int usize : {2, 5, 6}) {
            if (usize != 2 && f != Factor::top_limb) continue;
            for (const auto &[ediff, meets] : NEIGHBOURS) {
                if (!agrees({.factor = f,
                             .x = usize == 6 || f == Factor::two_limbs ? Long::six : Long::five,
                             .x_negative = true,
                             .usize = usize,
                             .ediff = ediff,
                             .meets = meets}))
                    return false;
            }
        }
    }
    for (const ProductAdded &s : PRODUCTS_APART) {
        if (!agrees(s)) return false;
    }
    return one_zero_over_ones_agree(d, add_mul, u.v, x.v, factor.v, t.v);
}

// add_products(x, f, w, g, v) against the step's k.imag, x * f + w * g + v:
// s, the products' sum as the step forms it (each product by mpf_mul into a
// 256-bit float, their sum by mpf_add into another, which the caller made),
// then v by mpf_set_d and mpf_add: into a 256-bit destination and, where
// everywhere, into narrower and wider ones and in place (r = x and r = w).
template <class Chain>
bool add_products_agree(Destinations &d, const Chain &add_products, mpf_srcptr x, mpf_srcptr f,
                        mpf_srcptr w, mpf_srcptr g, double v, mpf_srcptr s, bool everywhere)
{
    mp_limb_t v_limbs[2];
    __mpf_struct vf{1, 0, 0, v_limbs};
    mpf_set_d(&vf, v);
    mpf_add(d.want, s, &vf);
    add_products(d.got, x, f, w, g, v);
    if (!same_limbs(d.got.v, d.want.v)) return false;
    if (!everywhere) return true;
    mpf_add(d.want_narrow, s, &vf);
    add_products(d.got_narrow, x, f, w, g, v);
    mpf_add(d.want_wide, s, &vf);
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

// The chain's first factor f as the step brings one: a double in [1, 2)
// (1.069778, its bits across both limbs), 1.0 (in the top limb), or one
// limb; its second, g, a double whose bits lie within the top limb: -1.5
// 2^63 (as -gamma's), -1.0 (a top limb of one), or 1/3 (positive, a limb
// lower).
enum class First { unit_range, one, one_limb };
enum class Second { top_limb, one, third };

// Where v lies beside the products' sum: a limb above it, at its exponent, a
// limb below, far below, equal to it but for its sign or half again as large
// as it, zero, subnormal.
enum class Beside { above, at, below, far_below, negated, beyond, zero, subnormal };

// How the products meet: as drawn, or x * 1.0 and w * -1.0 for w = x but
// for its top limb, which is x's, one above or two above (the sum zero, or
// cancelling in its top limb).
enum class Cancel { none, to_zero, by_one, by_two };

// One shape of x * f + w * g + v: w's exponent less x's, x * f negative or
// not and w * g of its sign or the other (opposite), or the products
// cancelling; v beside their sum, of its sign or the other (v_opposite).
// Without the first product (k.real, w * g + v), f is zero and negative
// gives w * g's sign.
struct ProductsAndDouble {
    First f = First::unit_range;
    Second g = Second::top_limb;
    Long x = Long::five;
    Long w = Long::five;
    bool negative = false;
    mp_exp_t ediff = 0;
    bool opposite = false;
    Cancel cancel = Cancel::none;
    Beside v = Beside::at;
    bool v_opposite = false;
    bool everywhere = false;
};

// The shape's operands, s the products' sum as the step forms it, and v.
double make_products_and_double(const ProductsAndDouble &p, bool first_product, mpf_ptr x,
                                mpf_ptr f, mpf_ptr w, mpf_ptr g, mpf_ptr s, mpf_ptr t)
{
    LimbStream limbs =
        stream_of(p.f, p.g, p.x, p.w, p.negative, p.ediff, p.opposite, p.cancel, p.v, p.v_opposite);
    if (!first_product) {
        mpf_set_ui(f, 0);
    } else if (p.f == First::one_limb) {
        set_limbs(f, 1, 1, false, Fill::random, limbs);
    } else {
        mpf_set_d(f, p.f == First::one ? 1.0 : 1.069778);
    }
    mpf_set_d(g, p.g == Second::third ? 1.0 / 3.0 : p.g == Second::one ? -1.0 : -0x1.8p63);
    if (p.cancel == Cancel::none) {
        set_long(x, p.x, 1, p.negative, limbs);
        set_long(w, p.w, 1 + p.ediff, (p.negative != p.opposite) != (g->_mp_size < 0), limbs);
    } else {
        set_limbs(x, 5, 1, p.negative, Fill::random, limbs);
        x->_mp_d[4] = (x->_mp_d[4] >> 1) | 1;  // room above for w's top
        mpf_set(w, x);
        w->_mp_d[4] += static_cast<mp_limb_t>(p.cancel) - 1;
    }
    mpf_mul(s, x, f);
    mpf_mul(t, w, g);
    mpf_add(s, s, t);
    // v from the sum, or from 1 where the products cancel to zero.
    const double sum = s->_mp_size == 0 ? 1.0 : mpf_get_d(s);
    if (p.v == Beside::subnormal) return (sum < 0) != p.v_opposite ? -0x1p-1070 : 0x1p-1070;
    constexpr double SCALES[] = {0x1p64 * 0.7, 0.6, 0x1p-64 * 0.9, 0x1p-300, -1.0, -1.5, 0.0};
    return (p.v_opposite ? -sum : sum) * SCALES[static_cast<int>(p.v)];
}

// The chain of the step's k.imag, each shape reaching branches the others
// do not: its own (f in [1, 2), g -1.5 2^63, x and w of 5 limbs) with the
// products from a limb below to two above each other, of one sign or not,
// and v above, at and below their sum or half again as large as it and of
// the other sign, of its sign or not, zero and subnormal; f of 1.0 and of
// one limb, g of -1.0 and 1/3; sparse fills (the products' top limbs zero)
// and 6 limbs; products that cancel, to zero or in their top limb; a few
// into other widths and in place.
constexpr ProductsAndDouble PRODUCTS_AND_DOUBLE[] = {
    {.v = Beside::above},
    {.opposite = true, .v_opposite = true},
    {.ediff = -1, .v = Beside::beyond},
    {.ediff = -1, .opposite = true, .v = Beside::beyond},
    {.w = Long::sparse, .ediff = -1, .v = Beside::below},
    {.ediff = 1, .opposite = true, .v = Beside::above},
    {.negative = true, .opposite = true, .v = Beside::zero},
    {.w = Long::sparse, .ediff = -1, .opposite = true, .v = Beside::above, .v_opposite = true},
    {.x = Long::sparse, .negative = true, .ediff = -1, .opposite = true, .v_opposite = true},
    {.g = Second::one, .negative = true, .v = Beside::below},
    {.g = Second::one, .negative = true, .ediff = -1, .v = Beside::beyond},
    {.g = Second::one, .negative = true, .opposite = true, .v = Beside::beyond},
    {.g = Second::one, .x = Long::sparse, .w = Long::sparse, .negative = true, .opposite = true},
    {.g = Second::third},
    {.g = Second::third, .negative = true, .opposite = true, .v = Beside::below},
    {.g = Second::third,
     .x = Long::six,
     .ediff = 2,
     .opposite = true,
     .v = Beside::below,
     .v_opposite = true},
    {.f = First::one, .w = Long::sparse, .opposite = true, .v = Beside::below, .v_opposite = true},
    {.f = First::one, .negative = true, .everywhere = true},
    {.f = First::one,
     .g = Second::one,
     .x = Long::sparse,
     .w = Long::sparse,
     .ediff = 2,
     .v = Beside::above,
     .v_opposite = true},
    {.f = First::one_limb},
    {.f = First::one_limb, .ediff = 2},
    {.f = First::one_limb, .ediff = 1, .v_opposite = true},
    {.f = First::one_limb, .negative = true, .ediff = -1, .v = Beside::below},
    {.f = First::one_limb, .w = Long::six, .negative = true, .opposite = true, .v_opposite = true},
    {.f = First::one_limb,
     .w = Long::sparse,
     .ediff = 2,
     .opposite = true,
     .v = Beside::below,
     .v_opposite = true},
    {.f = First::one_limb,
     .x = Long::sparse,
     .w = Long::sparse,
     .opposite = true,
     .v = Beside::above,
     .v_opposite = true},
    {.f = First::one_limb,
     .g = Second::one,
     .x = Long::sparse,
     .w = Long::six,
     .opposite = true,
     .v = Beside::zero},
    {.f = First::one_limb,
     .g = Second::third,
     .x = Long::sparse,
     .negative = true,
     .ediff = 2,
     .opposite = true,
     .v = Beside::subnormal},
    {.f = First::one, .g = Second::one, .cancel = Cancel::to_zero},
    {.f = First::one,
     .g = Second::one,
     .cancel = Cancel::by_one,
     .v = Beside::above,
     .v_opposite = true},
    {.f = First::one,
     .g = Second::one,
     .cancel = Cancel::by_one,
     .v_opposite = true,
     .everywhere = true},
};

// The chain of k.real, w * g + v, each shape reaching branches the others
// do not: v above, at, below and far below the product, equal to it but for
// its sign, of its sign or not, zero and subnormal; g of -1.0 and 1/3; a
// sparse w; a few into other widths and in place.
constexpr ProductsAndDouble PRODUCT_AND_DOUBLE[] = {
    {},
    {.v = Beside::zero},
    {.v = Beside::subnormal},
    {.v = Beside::above, .v_opposite = true},
    {.negative = true, .v = Beside::above},
    {.negative = true, .v_opposite = true},
    {.negative = true, .v = Beside::below},
    {.ediff = 2, .v = Beside::negated},
    {.negative = true, .v = Beside::far_below},
    {.w = Long::sparse, .negative = true, .v_opposite = true},
    {.ediff = -1, .v = Beside::below, .v_opposite = true},
    {.v_opposite = true, .everywhere = true},
    {.w = Long::sparse, .negative = true, .everywhere = true},
    {.g = Second::one, .w = Long::sparse, .v = Beside::below},
    {.g = Second::one, .w = Long::sparse, .v = Beside::negated},
    {.g = Second::third, .negative = true, .v = Beside::subnormal},
};

// The chain of the step's k.imag, x * f + w * g + v, or without the first
// product (f zero) the chain of k.real, w * g + v, on their tables.
template <class Chain>
bool products_and_double_agree(Destinations &d, const Chain &add_products, bool first_product)
{
    ScopedMpf x(OPERAND_BITS);
    ScopedMpf w(OPERAND_BITS);
    ScopedMpf f(GMP_PRECISION_BITS);
    ScopedMpf g(GMP_PRECISION_BITS);
    ScopedMpf s(GMP_PRECISION_BITS);
    ScopedMpf t(GMP_PRECISION_BITS);
    const std::span<const ProductsAndDouble> shapes =
        first_product ? std::span<const ProductsAndDouble>(PRODUCTS_AND_DOUBLE)
                      : PRODUCT_AND_DOUBLE;
    for (const ProductsAndDouble &p : shapes) {
        const double v = make_products_and_double(p, first_product, x.v, f.v, w.v, g.v, s.v, t.v);
        if (!add_products_agree(d, add_products, x.v, f.v, w.v, g.v, v, s.v, p.everywhere))
            return false;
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
