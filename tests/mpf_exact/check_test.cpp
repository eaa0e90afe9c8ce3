// SPDX-License-Identifier: MIT
// The check of the fast operations against the linked GMP: it
// passes with the GMP the tests run on, and it catches operations that go
// wrong on any one kind of operand shape.
#include "mpf_exact_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

void spoil(mpf_ptr r)
{
    r->_mp_d[0] ^= 2;
    if (r->_mp_size == 0) r->_mp_size = 1;
}

bool nonzero(mpf_srcptr u, mpf_srcptr v)
{
    return u->_mp_size != 0 && v->_mp_size != 0;
}

// Sums and products right but for one kind of shape.
void add_wrong_on_carry(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    fast_add(r, u, v);
    if (nonzero(u, v) && (u->_mp_size ^ v->_mp_size) >= 0 &&
        r->_mp_exp > std::max(u->_mp_exp, v->_mp_exp))
        spoil(r);
}

void add_wrong_on_cancellation(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    fast_add(r, u, v);
    if (nonzero(u, v) && r->_mp_size != 0 && r->_mp_exp < std::max(u->_mp_exp, v->_mp_exp))
        spoil(r);
}

void add_wrong_on_exact_cancellation(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    fast_add(r, u, v);
    if (nonzero(u, v) && r->_mp_size == 0) spoil(r);
}

void add_wrong_on_wide_gap(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    fast_add(r, u, v);
    if (nonzero(u, v) && std::labs(u->_mp_exp - v->_mp_exp) >= 5) spoil(r);
}

void add_wrong_on_zero(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    fast_add(r, u, v);
    if (!nonzero(u, v)) spoil(r);
}

void add_wrong_in_place(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    fast_add(r, u, v);
    if (r == v) spoil(r);
}

void add_wrong_at_other_precisions(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    fast_add(r, u, v);
    if (r->_mp_prec > 5) spoil(r);
}

// The step's own shapes of a sum: equal exponents, both operands long or a
// double's two limbs beside a long one; of opposite signs, the short one's
// top limb the larger or the smaller.
enum class StepSum { long_same_sign, short_same_sign, short_larger, short_smaller };

bool is_step_sum(mpf_srcptr u, mpf_srcptr v, StepSum shape)
{
    if (!nonzero(u, v) || u->_mp_exp != v->_mp_exp) return false;
    const int us = std::abs(u->_mp_size);
    const int vs = std::abs(v->_mp_size);
    const bool same_sign = (u->_mp_size ^ v->_mp_size) >= 0;
    if (shape == StepSum::long_same_sign) return same_sign && us >= 5 && vs >= 5;
    if (std::min(us, vs) != 2 || std::max(us, vs) < 5) return false;
    if (shape == StepSum::short_same_sign) return same_sign;
    mpf_srcptr shorter = us == 2 ? u : v;
    mpf_srcptr longer = us == 2 ? v : u;
    const bool larger = shorter->_mp_d[1] > longer->_mp_d[std::max(us, vs) - 1];
    return !same_sign && larger == (shape == StepSum::short_larger);
}

template <StepSum shape>
void add_wrong_on_step_sum(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    const bool spoiled = is_step_sum(u, v, shape);  // before r, which may be u or v, changes
    fast_add(r, u, v);
    if (spoiled) spoil(r);
}

// The step's difference of a double's limbs and a long number, wrong when
// the long number's lowest limb is zero (which mpf_sub drops), or when
// neither lowest limb is.
template <bool long_low_zero>
void add_wrong_on_step_difference_low_limbs(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    const bool step =
        is_step_sum(u, v, StepSum::short_larger) || is_step_sum(u, v, StepSum::short_smaller);
    mpf_srcptr shorter = std::abs(u->_mp_size) == 2 ? u : v;
    mpf_srcptr longer = shorter == u ? v : u;
    const bool spoiled = step && (long_low_zero ? longer->_mp_d[0] == 0
                                                : longer->_mp_d[0] != 0 && shorter->_mp_d[0] != 0);
    fast_add(r, u, v);
    if (spoiled) spoil(r);
}

// A double's two limbs and a long number one limb apart, either above,
// either sign relation: the step's sums taken in local windows.
void add_wrong_on_double_one_limb_apart(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    const int us = std::abs(u->_mp_size);
    const int vs = std::abs(v->_mp_size);
    const bool spoiled = r->_mp_prec == PRECISION_LIMBS && std::min(us, vs) == 2 &&
                         std::max(us, vs) >= 5 && std::abs(u->_mp_exp - v->_mp_exp) == 1;
    fast_add(r, u, v);
    if (spoiled) spoil(r);
}

void mul_wrong_on_zero_top_limb(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    fast_mul_short(r, u, v);
    if (nonzero(u, v) && r->_mp_exp < u->_mp_exp + v->_mp_exp) spoil(r);
}

void mul_wrong_on_negative(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    fast_mul_short(r, u, v);
    if (r->_mp_size < 0) spoil(r);
}

void mul_wrong_on_two_limbs(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    fast_mul_short(r, u, v);
    if (std::min(std::abs(u->_mp_size), std::abs(v->_mp_size)) == 2) spoil(r);
}

// Whether x holds a double's two limbs, its bits within one limb: the low
// limb zero (zero_low) or ending in zeros the top limb's bits fit in.
bool double_limbs(mpf_srcptr x, bool zero_low)
{
    if (std::abs(x->_mp_size) != 2) return false;
    const mp_limb_t low = x->_mp_d[0];
    if (low == 0 || zero_low) return low == 0 && zero_low;
    const int zeros = std::countr_zero(low);
    return zeros != 0 && (x->_mp_d[1] >> zeros) == 0 && x->_mp_d[1] != 1;
}

// A double in [1, 2) (times a power of 2^64): a top limb of one.
bool unit_top_limb(mpf_srcptr x)
{
    return std::abs(x->_mp_size) == 2 && x->_mp_d[1] == 1 && x->_mp_d[0] != 0;
}

void mul_wrong_on_unit_top_limb(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    const bool spoiled = r->_mp_prec == PRECISION_LIMBS &&
                         ((unit_top_limb(u) && std::abs(v->_mp_size) >= PRECISION_LIMBS) ||
                          (unit_top_limb(v) && std::abs(u->_mp_size) >= PRECISION_LIMBS));
    fast_mul_short(r, u, v);
    if (spoiled) spoil(r);
}

// Wrong only where the step's products are formed: a 256-bit destination,
// a double's limbs by a long operand (across both limbs: but for a top limb
// of one, which one row and a carry chain take).
template <bool ZERO_LOW>
void mul_wrong_on_double_factor(mpf_ptr r, mpf_srcptr u, mpf_srcptr v)
{
    const auto by_long = [](mpf_srcptr factor, mpf_srcptr other) {
        return double_limbs(factor, ZERO_LOW) && std::abs(other->_mp_size) >= PRECISION_LIMBS;
    };
    const bool spoiled = r->_mp_prec == PRECISION_LIMBS && (by_long(u, v) || by_long(v, u));
    fast_mul_short(r, u, v);
    if (spoiled) spoil(r);
}

// The fused product and sum right but for one kind of shape, told from u
// and the product x * factor that mpf_mul leaves in a 256-bit float.
struct AddMulShape {
    bool fast;       // a 256-bit r, a long x, a double's two limbs, u nonzero
    bool opposite;   // u and the product of opposite signs
    mp_exp_t ediff;  // u's exponent less the product's
    int usize;
    mp_limb_t utop;
    mp_limb_t ttop;
    mp_limb_t ulow;  // u's lowest limb and the product's
    mp_limb_t tlow;
    bool top_zero;  // the product's top limb zero before it dropped (one exponent less)
};

AddMulShape add_mul_shape(mpf_srcptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor)
{
    ScopedMpf t(GMP_PRECISION_BITS);
    mpf_mul(t.v, x, factor);
    const int usize = std::abs(u->_mp_size);
    const int tsize = std::abs(t.v->_mp_size);
    return {r->_mp_prec == PRECISION_LIMBS && std::abs(x->_mp_size) >= PRECISION_LIMBS &&
                std::abs(factor->_mp_size) == 2 && usize != 0,
            (u->_mp_size ^ t.v->_mp_size) < 0,
            u->_mp_exp - t.v->_mp_exp,
            usize,
            usize == 0 ? 0 : u->_mp_d[usize - 1],
            t.v->_mp_d[tsize - 1],
            usize == 0 ? 0 : u->_mp_d[0],
            t.v->_mp_d[0],
            t.v->_mp_exp < x->_mp_exp + factor->_mp_exp};
}

enum class AddMulCase {
    sum_equal,        // one sign, equal exponents, u long
    sum_short,        // one sign, equal exponents, u a double's limbs
    sum_u_above,      // one sign, u one limb above
    sum_u_below,      // one sign, u one limb below
    diff_u_larger,    // opposite signs, equal exponents, u's top limb the larger
    diff_t_larger,    // the same, the product's the larger
    diff_low_zeros,   // equal exponents, both zero in the window's lowest position
    diff_u_above,     // opposite signs, u one limb above
    diff_u_below,     // opposite signs, u one limb below
    near_equal_tops,  // opposite signs, equal exponents, equal top limbs
    near_top_by_one,  // opposite signs, equal exponents, tops one apart
    near_one_zero,    // opposite signs one limb apart, 1 over an all-one limb
    far,              // exponents two or more apart
    top_zero,         // the product's top limb zero
    general,          // any shape the fused path does not take
};

bool is_add_mul_case(const AddMulShape &s, AddMulCase c)
{
    const bool long_u = s.usize >= PRECISION_LIMBS;
    const bool tops_apart = (s.utop > s.ttop ? s.utop - s.ttop : s.ttop - s.utop) > 1;
    switch (c) {
    case AddMulCase::sum_equal:
        return s.fast && !s.opposite && s.ediff == 0 && long_u;
    case AddMulCase::sum_short:
        return s.fast && !s.opposite && s.ediff == 0 && s.usize == 2;
    case AddMulCase::sum_u_above:
        return s.fast && !s.opposite && s.ediff == 1;
    case AddMulCase::sum_u_below:
        return s.fast && !s.opposite && s.ediff == -1;
    case AddMulCase::diff_u_larger:
        return s.fast && s.opposite && s.ediff == 0 && s.utop > s.ttop && tops_apart;
    case AddMulCase::diff_t_larger:
        return s.fast && s.opposite && s.ediff == 0 && s.utop < s.ttop && tops_apart;
    case AddMulCase::diff_low_zeros:
        return s.fast && s.opposite && s.ediff == 0 && tops_apart && s.tlow == 0 &&
               (s.usize == PRECISION_LIMBS || s.ulow == 0);
    case AddMulCase::diff_u_above:
        return s.fast && s.opposite && s.ediff == 1;
    case AddMulCase::diff_u_below:
        return s.fast && s.opposite && s.ediff == -1;
    case AddMulCase::near_equal_tops:
        return s.fast && s.opposite && s.ediff == 0 && s.utop == s.ttop;
    case AddMulCase::near_top_by_one:
        return s.fast && s.opposite && s.ediff == 0 && s.utop != s.ttop && !tops_apart;
    case AddMulCase::near_one_zero:
        return s.fast && s.opposite &&
               ((s.ediff == 1 && s.utop == 1 && s.ttop == ~mp_limb_t{0}) ||
                (s.ediff == -1 && s.ttop == 1 && s.utop == ~mp_limb_t{0}));
    case AddMulCase::far:
        return s.fast && (s.ediff >= 2 || s.ediff <= -2);
    case AddMulCase::top_zero:
        return s.fast && s.top_zero;
    case AddMulCase::general:
        return !s.fast;
    }
    return false;
}

template <AddMulCase c>
void add_mul_wrong_on(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor)
{
    // Told before r, which may be u or x, changes.
    const bool spoiled = is_add_mul_case(add_mul_shape(r, u, x, factor), c);
    fast_add_mul_by_double(r, u, x, factor);
    if (spoiled) spoil(r);
}

// The fused sum's own path, a factor whose low limb is zero (one row of
// limb products), into a 256-bit r.
void add_mul_wrong_on_zero_low_factor_limb(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor)
{
    const bool spoiled = add_mul_shape(r, u, x, factor).fast && factor->_mp_d[0] == 0;
    fast_add_mul_by_double(r, u, x, factor);
    if (spoiled) spoil(r);
}

// The fused sum's own path with x longer than the window, whose lowest
// limb the product does not read.
void add_mul_wrong_on_long_x(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor)
{
    const bool spoiled =
        add_mul_shape(r, u, x, factor).fast && std::abs(x->_mp_size) > PRECISION_LIMBS;
    fast_add_mul_by_double(r, u, x, factor);
    if (spoiled) spoil(r);
}

void add_mul_wrong_in_place_of_x(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor)
{
    fast_add_mul_by_double(r, u, x, factor);
    if (r == x) spoil(r);
}

void add_mul_wrong_in_place_of_u(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor)
{
    fast_add_mul_by_double(r, u, x, factor);
    if (r == u) spoil(r);
}

// What tells the chain x * f + w * g + v's shapes apart: its products and
// their sum as GMP forms them, and v's limbs.
struct ProductsShape {
    bool fast;           // the step's shape: f and g of two limbs, g's low one zero, x and w long
    bool opposite;       // products of opposite signs
    bool products_near;  // ... at one exponent, their top limbs at most one apart
    bool unit_factor;    // f's top limb one, a double in [1, 2)
    bool v_has_limbs;    // v neither zero nor subnormal
    bool v_opposite;     // v of the sign opposite to the products' sum
    bool v_near;         // ... at its exponent, the top limbs at most one apart
};

bool tops_near(mpf_srcptr a, mpf_srcptr b)
{
    const int asize = std::abs(a->_mp_size);
    const int bsize = std::abs(b->_mp_size);
    if (asize == 0 || bsize == 0 || a->_mp_exp != b->_mp_exp) return false;
    const mp_limb_t at = a->_mp_d[asize - 1];
    const mp_limb_t bt = b->_mp_d[bsize - 1];
    return (at > bt ? at - bt : bt - at) <= 1;
}

ProductsShape products_shape(mpf_srcptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w, mpf_srcptr g,
                             double v)
{
    ScopedMpf t(GMP_PRECISION_BITS);
    ScopedMpf u(GMP_PRECISION_BITS);
    ScopedMpf sum(GMP_PRECISION_BITS);
    ScopedMpf vf(GMP_PRECISION_BITS);
    mpf_mul(t.v, x, f);
    mpf_mul(u.v, w, g);
    mpf_add(sum.v, t.v, u.v);
    mpf_set_d(vf.v, v);
    const bool opposite = (t.v->_mp_size ^ u.v->_mp_size) < 0;
    const bool v_opposite = (sum.v->_mp_size ^ vf.v->_mp_size) < 0;
    return {r->_mp_prec == PRECISION_LIMBS && std::abs(f->_mp_size) == 2 &&
                std::abs(g->_mp_size) == 2 && g->_mp_d[0] == 0 &&
                std::abs(x->_mp_size) >= PRECISION_LIMBS &&
                std::abs(w->_mp_size) >= PRECISION_LIMBS,
            opposite,
            opposite && tops_near(t.v, u.v),
            std::abs(f->_mp_size) == 2 && f->_mp_d[1] == 1,
            double_has_limbs(std::bit_cast<uint64_t>(v)),
            v_opposite,
            v_opposite && tops_near(sum.v, vf.v)};
}

enum class ProductsCase {
    same_sign,        // products of one sign
    opposite,         // of opposite signs
    products_near,    // cancelling in their top limb
    unit_factor,      // f in [1, 2)
    v_beside,         // v of the sum's sign
    v_opposite,       // v of the other sign
    v_near,           // v cancelling the sum's top limb
    v_without_limbs,  // v zero or subnormal
    general,          // any shape the chain's own path does not take
};

bool is_products_case(const ProductsShape &s, ProductsCase c)
{
    switch (c) {
    case ProductsCase::same_sign:
        return s.fast && !s.opposite;
    case ProductsCase::opposite:
        return s.fast && s.opposite && !s.products_near;
    case ProductsCase::products_near:
        return s.fast && s.products_near;
    case ProductsCase::unit_factor:
        return s.fast && s.unit_factor;
    case ProductsCase::v_beside:
        return s.fast && s.v_has_limbs && !s.v_opposite;
    case ProductsCase::v_opposite:
        return s.fast && s.v_has_limbs && s.v_opposite && !s.v_near;
    case ProductsCase::v_near:
        return s.fast && s.v_near;
    case ProductsCase::v_without_limbs:
        return s.fast && !s.v_has_limbs;
    case ProductsCase::general:
        return !s.fast;
    }
    return false;
}

template <ProductsCase c>
void products_wrong_on(mpf_ptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w, mpf_srcptr g, double v)
{
    const bool spoiled = is_products_case(products_shape(r, x, f, w, g, v), c);
    fast_add_products_and_double(r, x, f, w, g, v);
    if (spoiled) spoil(r);
}

// The chain of one product, wrong where the product and the double are of
// one sign or of opposite signs, where they cancel in the top limb, or for
// a zero or subnormal double.
enum class ProductCase { same_sign, opposite, near, v_without_limbs };

template <ProductCase c>
void product_wrong_on(mpf_ptr r, mpf_srcptr w, mpf_srcptr g, double v)
{
    ScopedMpf t(GMP_PRECISION_BITS);
    ScopedMpf vf(GMP_PRECISION_BITS);
    mpf_mul(t.v, w, g);
    mpf_set_d(vf.v, v);
    const bool has_limbs = double_has_limbs(std::bit_cast<uint64_t>(v));
    const bool opposite = (t.v->_mp_size ^ vf.v->_mp_size) < 0;
    const bool near = opposite && tops_near(t.v, vf.v);
    const bool spoiled = c == ProductCase::same_sign  ? has_limbs && !opposite
                         : c == ProductCase::opposite ? has_limbs && opposite && !near
                         : c == ProductCase::near     ? near
                                                      : !has_limbs;
    fast_add_product_and_double(r, w, g, v);
    if (spoiled) spoil(r);
}

// The chain's own path with x or w longer than the window.
void products_wrong_on_long_operand(mpf_ptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w,
                                    mpf_srcptr g, double v)
{
    const bool spoiled =
        products_shape(r, x, f, w, g, v).fast &&
        (std::abs(x->_mp_size) > PRECISION_LIMBS || std::abs(w->_mp_size) > PRECISION_LIMBS);
    fast_add_products_and_double(r, x, f, w, g, v);
    if (spoiled) spoil(r);
}

void products_wrong_in_place(mpf_ptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w, mpf_srcptr g,
                             double v)
{
    fast_add_products_and_double(r, x, f, w, g, v);
    if (r == x || r == w) spoil(r);
}

double magnitude_wrong_on_real(const MpfComplex *z)
{
    const double m = fast_magnitude(z);
    return z->imag->_mp_size == 0 && m != 0.0 ? std::nextafter(m, 0.0) : m;
}

double magnitude_wrong_on_far_parts(const MpfComplex *z)
{
    const double m = fast_magnitude(z);
    const bool far = z->real->_mp_size != 0 && z->imag->_mp_size != 0 &&
                     std::labs(z->real->_mp_exp - z->imag->_mp_exp) >= 2;
    return far ? std::nextafter(m, 0.0) : m;
}

// The parts' shapes the magnitude tells apart: both of two limbs or more
// at one exponent (the state's own), and a part one limb below the other.
double magnitude_wrong_on_long_parts_at_one_exponent(const MpfComplex *z)
{
    const double m = fast_magnitude(z);
    const bool shape = std::abs(z->real->_mp_size) >= 2 && std::abs(z->imag->_mp_size) >= 2 &&
                       z->real->_mp_exp == z->imag->_mp_exp;
    return shape ? std::nextafter(m, 0.0) : m;
}

double magnitude_wrong_on_parts_one_limb_apart(const MpfComplex *z)
{
    const double m = fast_magnitude(z);
    const bool shape = z->real->_mp_size != 0 && z->imag->_mp_size != 0 &&
                       std::labs(z->real->_mp_exp - z->imag->_mp_exp) == 1;
    return shape ? std::nextafter(m, 0.0) : m;
}

// The whole state's magnitudes, wrong on its own shape, or past the first.
void magnitudes_wrong_on_long_parts(std::span<const MpfComplex> z, double *m)
{
    fast_magnitudes(z, m);
    for (std::size_t k = 0; k < z.size(); ++k)
        m[k] = magnitude_wrong_on_long_parts_at_one_exponent(&z[k]);
}

void magnitudes_wrong_past_the_first(std::span<const MpfComplex> z, double *m)
{
    fast_magnitudes(z, m);
    for (std::size_t k = 1; k < z.size(); ++k) m[k] = std::nextafter(m[k], 0.0);
}

double magnitude_wrong_on_one_limb_part(const MpfComplex *z)
{
    const double m = fast_magnitude(z);
    const bool shape = std::abs(z->real->_mp_size) == 1 || std::abs(z->imag->_mp_size) == 1;
    return shape && m != 0.0 ? std::nextafter(m, 0.0) : m;
}

double exact_sum_wrong_when_wide(std::span<const double> terms)
{
    const double sum = exact_sum_get_d(terms);
    double lo = std::numeric_limits<double>::infinity();
    double hi = 0.0;
    for (double t : terms) {
        if (t == 0.0) continue;
        lo = std::min(lo, std::fabs(t));
        hi = std::max(hi, std::fabs(t));
    }
    return hi > lo * 0x1p300 ? std::nextafter(sum, std::numeric_limits<double>::infinity()) : sum;
}

double exact_sum_wrong_on_zero(std::span<const double> terms)
{
    const double sum = exact_sum_get_d(terms);
    return sum == 0.0 ? -0.0 : sum;
}

// The sixteen sums side by side, right but for one kind of sum: those the
// lanes settle whole (terms within 2^100 of each other), those left to the
// driver (terms over 2^300 apart), and the terms' flush (left out).
bool terms_within(const ExactSumTerms &terms, std::size_t k, double ratio)
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = 0.0;
    for (const auto &row : terms) {
        if (row[k] == 0.0) continue;
        lo = std::min(lo, std::fabs(row[k]));
        hi = std::max(hi, std::fabs(row[k]));
    }
    return hi != 0.0 && hi <= lo * ratio;
}

void exact_sums_wrong_on_narrow_sums(const ExactSumTerms &terms, ExactSums &sums, bool flush)
{
    exact_sums_either(terms, sums, flush);
    for (std::size_t k = 0; k < EXACT_SUMS; ++k)
        if (terms_within(terms, k, 0x1p100)) sums[k] = std::nextafter(sums[k], 0.0);
}

void exact_sums_wrong_on_wide_sums(const ExactSumTerms &terms, ExactSums &sums, bool flush)
{
    exact_sums_either(terms, sums, flush);
    for (std::size_t k = 0; k < EXACT_SUMS; ++k)
        if (!terms_within(terms, k, 0x1p300)) sums[k] = std::nextafter(sums[k], 1.0);
}

// Right but for the flushed sums of a subnormal term and others within
// 2^100 of each other, which the lanes leave to the driver.
void exact_sums_wrong_on_flushed_subnormals(const ExactSumTerms &terms, ExactSums &sums, bool flush)
{
    exact_sums_either(terms, sums, flush);
    if (!flush) return;
    ExactSumTerms flushed = terms;
    for (auto &row : flushed)
        for (double &t : row) t = exact_sum_flush(t);
    for (std::size_t k = 0; k < EXACT_SUMS; ++k) {
        const bool subnormal = std::any_of(terms.begin(), terms.end(), [&](const auto &row) {
            return row[k] != 0.0 && std::fabs(row[k]) < 0x1p-1022;
        });
        if (subnormal && terms_within(flushed, k, 0x1p100)) sums[k] = std::nextafter(sums[k], 0.0);
    }
}

void exact_sums_never_flushed(const ExactSumTerms &terms, ExactSums &sums, bool)
{
    exact_sums_either(terms, sums, false);
}

// Conversions of doubles right but for one kind of value.
void set_d_wrong_on_low_zero_limb(mpf_ptr r, double d)
{
    fast_set_d(r, d);
    if (r->_mp_size != 0 && r->_mp_d[0] == 0) r->_mp_size = r->_mp_size < 0 ? -1 : 1;
}

void set_d_wrong_on_negative(mpf_ptr r, double d)
{
    fast_set_d(r, d);
    if (d < 0) r->_mp_d[0] ^= 1;
}

double get_d_wrong_on_one_limb(mpf_srcptr x)
{
    const double d = fast_get_d(x);
    return std::abs(x->_mp_size) == 1 ? std::nextafter(d, 0.0) : d;
}

double get_d_wrong_on_negative(mpf_srcptr x)
{
    const double d = fast_get_d(x);
    return d < 0 ? std::nextafter(d, 0.0) : d;
}

constexpr FastOperations OWN{};

TEST(FastPathCheckTest, PassesWithTheLinkedGmp)
{
    EXPECT_TRUE(fast_paths_agree(OWN));
    EXPECT_TRUE(fast_paths_check());
    EXPECT_TRUE(g_fast_paths_in_use);
}

// Both forms of the fused sums pass, the check chooses the BMI2 form where
// the CPU has it, and a form wrong in any of its sums fails.
TEST(FastPathCheckTest, ChecksEachFormOfTheFusedSums)
{
    const FusedSums baseline = fused_sums_baseline();
    EXPECT_TRUE(fused_sums_agree(baseline));
    FusedSums bmi2{};
    const bool has_bmi2 = fused_sums_bmi2(bmi2);
    if (has_bmi2) {
        EXPECT_TRUE(fused_sums_agree(bmi2));
    }
    const FusedSums wrong[] = {
        {add_mul_wrong_on<AddMulCase::sum_equal>, baseline.add_products, baseline.add_product},
        {baseline.add_mul, products_wrong_on<ProductsCase::opposite>, baseline.add_product},
        {baseline.add_mul, baseline.add_products, product_wrong_on<ProductCase::opposite>},
    };
    for (const FusedSums &forms : wrong) EXPECT_FALSE(fused_sums_agree(forms));
    // Only the form that will serve is checked: a wrong one offered fails
    // the check, GMP's calls serving, and a wrong one not taken is not run.
    EXPECT_FALSE(fast_paths_check([](FusedSums &forms) {
        forms.add_products = products_wrong_on<ProductsCase::v_beside>;
        return true;
    }));
    EXPECT_FALSE(g_fast_paths_in_use);
    EXPECT_FALSE(g_fused_sums_bmi2);
    EXPECT_TRUE(fast_paths_check([](FusedSums &forms) {
        forms.add_mul = add_mul_wrong_on<AddMulCase::sum_equal>;
        return false;
    }));
    EXPECT_FALSE(g_fused_sums_bmi2);
    EXPECT_TRUE(fast_paths_check());
    EXPECT_EQ(g_fused_sums_bmi2, has_bmi2);
}

TEST(FastPathCheckTest, CatchesAWrongResultOnAnyKindOfShape)
{
    const struct {
        const char *wrong_on;
        FastOperations ops;
    } cases[] = {
        {"a carry out of the top limb", {.add = add_wrong_on_carry}},
        {"leading limbs that cancel", {.add = add_wrong_on_cancellation}},
        {"a difference of zero", {.add = add_wrong_on_exact_cancellation}},
        {"exponents 5 limbs apart", {.add = add_wrong_on_wide_gap}},
        {"a zero operand", {.add = add_wrong_on_zero}},
        {"a sum in place", {.add = add_wrong_in_place}},
        {"a wider destination", {.add = add_wrong_at_other_precisions}},
        {"two long operands, one sign", {.add = add_wrong_on_step_sum<StepSum::long_same_sign>}},
        {"a double's limbs, one sign", {.add = add_wrong_on_step_sum<StepSum::short_same_sign>}},
        {"a larger double's limbs", {.add = add_wrong_on_step_sum<StepSum::short_larger>}},
        {"a smaller double's limbs", {.add = add_wrong_on_step_sum<StepSum::short_smaller>}},
        {"a long number's low zero limb", {.add = add_wrong_on_step_difference_low_limbs<true>}},
        {"no low zero limb in a difference",
         {.add = add_wrong_on_step_difference_low_limbs<false>}},
        {"a double's limbs one limb apart", {.add = add_wrong_on_double_one_limb_apart}},
        {"a product's zero top limb", {.mul = mul_wrong_on_zero_top_limb}},
        {"a negative product", {.mul = mul_wrong_on_negative}},
        {"a two-limb factor", {.mul = mul_wrong_on_two_limbs}},
        {"a double's limbs, across both", {.mul = mul_wrong_on_double_factor<false>}},
        {"a double's limbs, in the top one", {.mul = mul_wrong_on_double_factor<true>}},
        {"a double in [1, 2)", {.mul = mul_wrong_on_unit_top_limb}},
        {"a product added, one sign", {.add_mul = add_mul_wrong_on<AddMulCase::sum_equal>}},
        {"a product added to a double", {.add_mul = add_mul_wrong_on<AddMulCase::sum_short>}},
        {"a product added one limb lower", {.add_mul = add_mul_wrong_on<AddMulCase::sum_u_above>}},
        {"a product added one limb higher", {.add_mul = add_mul_wrong_on<AddMulCase::sum_u_below>}},
        {"a smaller product subtracted", {.add_mul = add_mul_wrong_on<AddMulCase::diff_u_larger>}},
        {"a larger product subtracted", {.add_mul = add_mul_wrong_on<AddMulCase::diff_t_larger>}},
        {"a difference that drops a low limb",
         {.add_mul = add_mul_wrong_on<AddMulCase::diff_low_zeros>}},
        {"a product subtracted one limb lower",
         {.add_mul = add_mul_wrong_on<AddMulCase::diff_u_above>}},
        {"a product subtracted one limb higher",
         {.add_mul = add_mul_wrong_on<AddMulCase::diff_u_below>}},
        {"a product's equal top limb", {.add_mul = add_mul_wrong_on<AddMulCase::near_equal_tops>}},
        {"a product's top limb one apart",
         {.add_mul = add_mul_wrong_on<AddMulCase::near_top_by_one>}},
        {"1 0 over an all-one limb", {.add_mul = add_mul_wrong_on<AddMulCase::near_one_zero>}},
        {"a product two limbs apart", {.add_mul = add_mul_wrong_on<AddMulCase::far>}},
        {"a product's zero top limb", {.add_mul = add_mul_wrong_on<AddMulCase::top_zero>}},
        {"a product of another shape", {.add_mul = add_mul_wrong_on<AddMulCase::general>}},
        {"a factor's zero low limb", {.add_mul = add_mul_wrong_on_zero_low_factor_limb}},
        {"x longer than the window", {.add_mul = add_mul_wrong_on_long_x}},
        {"a product added into x", {.add_mul = add_mul_wrong_in_place_of_x}},
        {"a product added into u", {.add_mul = add_mul_wrong_in_place_of_u}},
        {"products of one sign", {.add_products = products_wrong_on<ProductsCase::same_sign>}},
        {"products of opposite signs", {.add_products = products_wrong_on<ProductsCase::opposite>}},
        {"products that cancel", {.add_products = products_wrong_on<ProductsCase::products_near>}},
        {"a factor in [1, 2)", {.add_products = products_wrong_on<ProductsCase::unit_factor>}},
        {"a double of the sum's sign", {.add_products = products_wrong_on<ProductsCase::v_beside>}},
        {"a double of the other sign",
         {.add_products = products_wrong_on<ProductsCase::v_opposite>}},
        {"a double that cancels the sum",
         {.add_products = products_wrong_on<ProductsCase::v_near>}},
        {"a zero or subnormal double",
         {.add_products = products_wrong_on<ProductsCase::v_without_limbs>}},
        {"products of another shape", {.add_products = products_wrong_on<ProductsCase::general>}},
        {"products of long operands", {.add_products = products_wrong_on_long_operand}},
        {"products added in place", {.add_products = products_wrong_in_place}},
        {"a product and a double of one sign",
         {.add_product = product_wrong_on<ProductCase::same_sign>}},
        {"a product and a double of opposite signs",
         {.add_product = product_wrong_on<ProductCase::opposite>}},
        {"a double that cancels a product", {.add_product = product_wrong_on<ProductCase::near>}},
        {"a product and a zero or subnormal double",
         {.add_product = product_wrong_on<ProductCase::v_without_limbs>}},
        {"a real number's magnitude", {.magnitude = magnitude_wrong_on_real}},
        {"parts far apart", {.magnitude = magnitude_wrong_on_far_parts}},
        {"long parts at one exponent",
         {.magnitude = magnitude_wrong_on_long_parts_at_one_exponent}},
        {"parts one limb apart", {.magnitude = magnitude_wrong_on_parts_one_limb_apart}},
        {"a part of one limb", {.magnitude = magnitude_wrong_on_one_limb_part}},
        {"a whole state's long parts", {.magnitudes = magnitudes_wrong_on_long_parts}},
        {"a whole state past its first", {.magnitudes = magnitudes_wrong_past_the_first}},
        {"terms 300 binades apart", {.exact_sum = exact_sum_wrong_when_wide}},
        {"a sum of zero", {.exact_sum = exact_sum_wrong_on_zero}},
        {"sums the lanes settle whole", {.exact_sums = exact_sums_wrong_on_narrow_sums}},
        {"sums left to the driver", {.exact_sums = exact_sums_wrong_on_wide_sums}},
        {"the sums' flushed terms", {.exact_sums = exact_sums_never_flushed}},
        {"flushed subnormal terms", {.exact_sums = exact_sums_wrong_on_flushed_subnormals}},
        {"a double of exponent 64 k", {.set_d = set_d_wrong_on_low_zero_limb}},
        {"a negative double", {.set_d = set_d_wrong_on_negative}},
        {"a one-limb float", {.get_d = get_d_wrong_on_one_limb}},
        {"a negative float", {.get_d = get_d_wrong_on_negative}},
    };
    for (const auto &c : cases) EXPECT_FALSE(fast_paths_agree(c.ops)) << "wrong on " << c.wrong_on;
}

}  // namespace
