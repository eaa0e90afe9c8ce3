// SPDX-License-Identifier: MIT
// Sums of doubles accumulated at 256 bits, with an exact double-only fast path.
#include "exact_sum_lanes.h"
#include "vector_dispatch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

// When is the 256-bit accumulation exact?
//
// mpf_init2(x, GMP_PRECISION_BITS) gives x PRECISION_LIMBS (5) limbs of
// precision. An mpf holds whole 64-bit limbs at absolute bit positions (limb
// k carries the bits of weight 2^(64k) .. 2^(64k+63)), and mpf_add keeps at
// least those limbs counted from the top limb of its larger operand,
// dropping whatever lies below.
// Every term is a multiple of 2^low, the unit in the last place of the
// smallest term, and so is every partial sum; no partial sum exceeds
// n * max|t| < 2^(top+1) with top = emax + bit_width(n). So when the bits
// from 2^top down to 2^low occupy at most one limb fewer, nothing is ever
// dropped and the mpf holds the exact sum of the doubles, whatever the
// order. The last limb is deliberate slack against the details of mpf_add's
// truncation; measured, the sums stay exact up to all PRECISION_LIMBS limbs
// and not beyond.
constexpr int EXACT_LIMBS = static_cast<int>(PRECISION_LIMBS) - 1;

// Bounds under which every error-free transformation below is exact in
// double arithmetic, flush-to-zero included: every intermediate value is
// either zero or a normal number (a multiple of 2^low >= 2^-960, or of at
// least 2^-1012 for the neighbours of a candidate result, all above the
// smallest normal 2^-1022), and no sum can overflow.
constexpr int LOW_MIN = -960;
constexpr int TOP_MAX = 1000;

// Longer sums go the literal way; the integration step passes seven terms.
constexpr std::size_t MAX_FAST_TERMS = 16;

// A nonoverlapping expansion: components in increasing magnitude, no zeros,
// their exact sum is the value; the sign of the value is the sign of the
// largest component (an empty expansion is zero).
struct Expansion {
    std::array<double, MAX_FAST_TERMS + 2> c;
    std::size_t size = 0;
};

// Knuth's TwoSum: a + b == s + err exactly (no overflow, no subnormals).
struct TwoSum {
    double s;
    double err;
};

TwoSum two_sum(double a, double b)
{
    double s = a + b;
    double bv = s - a;
    double av = s - bv;
    return {s, (a - av) + (b - bv)};
}

// Adds b to the expansion exactly (Shewchuk's Grow-Expansion, dropping zeros).
void expansion_grow(Expansion *e, double b)
{
    double q = b;
    std::size_t k = 0;
    for (std::size_t i = 0; i < e->size; ++i) {
        TwoSum t = two_sum(q, e->c[i]);
        q = t.s;
        if (t.err != 0.0) e->c[k++] = t.err;
    }
    if (q != 0.0) e->c[k++] = q;
    e->size = k;
}

// Sign of (value of e) - b: -1, 0 or +1.
int expansion_compare(const Expansion &e, double b)
{
    Expansion r = e;
    expansion_grow(&r, -b);
    if (r.size == 0) return 0;
    return r.c[r.size - 1] > 0.0 ? 1 : -1;
}

// The largest double not above the positive value of e: the value truncated
// toward zero, as mpf_get_d does.
double expansion_truncate_positive(const Expansion &e)
{
    // An approximation within a few units in the last place, then steps
    // decided by exact comparisons.
    double c = 0.0;
    for (std::size_t i = 0; i < e.size; ++i) c += e.c[i];
    constexpr double inf = std::numeric_limits<double>::infinity();
    while (expansion_compare(e, c) < 0) c = std::nextafter(c, 0.0);
    for (;;) {
        double up = std::nextafter(c, inf);
        if (expansion_compare(e, up) < 0) return c;
        c = up;
    }
}

// Whether the literal 256-bit accumulation of count terms is provably exact
// and the double-only path may replace it, from the biased exponents of the
// largest term and of the smallest nonzero one (0x7ff when all are zero), and
// whether a nonzero term is subnormal.
bool range_is_exact(unsigned emax, unsigned emin, bool subnormal, std::size_t count)
{
    if (subnormal) return false;
    if (emax == 0) return true;  // all zero
    const int low = static_cast<int>(emin) - 1023 - 52;
    const int top = static_cast<int>(emax) - 1023 + static_cast<int>(std::bit_width(count));
    if (low < LOW_MIN || top > TOP_MAX) return false;
    // Arithmetic shifts: floor division by 64, the limb of a bit position.
    return (top >> 6) - (low >> 6) < EXACT_LIMBS;
}

// The same from the terms themselves.
template <std::size_t Extent>
bool sum_is_exact(std::span<const double, Extent> terms)
{
    if (terms.size() > MAX_FAST_TERMS) return false;
    // Biased exponents of the nonzero terms. Zero is recognised by its bits,
    // so that a subnormal term goes the literal way even when
    // denormals-are-zero makes it compare equal to zero.
    unsigned emax = 0;
    unsigned emin = 0x7ff;
    bool subnormal = false;
#pragma GCC unroll 16
    for (double t : terms) {
        const uint64_t bits = std::bit_cast<uint64_t>(t);
        const auto e = static_cast<unsigned>(bits >> 52) & 0x7ffu;
        const bool nonzero = (bits << 1) != 0;
        subnormal |= nonzero && e == 0;
        emax = std::max(emax, e);
        emin = std::min(emin, nonzero ? e : 0x7ffu);
    }
    return range_is_exact(emax, emin, subnormal, terms.size());
}

// The exact sum as an expansion, truncated: always right, not the quickest.
double sum_exact_truncated_slow(std::span<const double> terms)
{
    Expansion e;
    for (double t : terms)
        if (t != 0.0) expansion_grow(&e, t);
    if (e.size == 0) return 0.0;  // mpf has no negative zero
    if (e.size == 1) return e.c[0];
    if (e.c[e.size - 1] > 0.0) return expansion_truncate_positive(e);
    for (std::size_t i = 0; i < e.size; ++i) e.c[i] = -e.c[i];
    return -expansion_truncate_positive(e);
}

// Neighbours of a positive normal double (no overflow within our bounds).
double next_up(double c)
{
    return std::bit_cast<double>(std::bit_cast<uint64_t>(c) + 1);
}

double next_down(double c)
{
    return std::bit_cast<double>(std::bit_cast<uint64_t>(c) - 1);
}

// trunc(V) for V = c + r with c > 0, given that r lies within delta of d
// and that |d| is at most half the gap from c to its neighbour on d's side
// (c is the rounding to nearest of V - r + d). Returns 0 when that does not
// settle it.
double truncate_near(double c, double d, double delta)
{
    if (d >= delta && 2.0 * delta < next_up(c) - c) return c;  // V in [c, c + gap up)
    if (-d > delta && 2.0 * delta < c - next_down(c))
        return next_down(c);  // V in (c - gap down, c)
    return 0.0;
}

// What a cascade leaves of a sum: the running sum, the running sum of its
// errors, and the sum of the magnitudes of their errors.
struct Cascade {
    double s;
    double es;
    double e2_abs;
};

// The exact sum truncated toward zero. A cascade of TwoSums leaves
// V = s + sum(e) exactly, and a second cascade over the errors leaves
// sum(e) = es + sum(e2) exactly; c + d = s + es exactly once more. So V lies
// within |sum(e2)| <= delta of c + d, which settles the truncation unless
// V is within delta of c itself. Those rare cases take the expansion.
template <std::size_t Extent>
Cascade cascade(std::span<const double, Extent> terms)
{
    double s = 0.0;
    double es = 0.0;
    double e2_abs = 0.0;
#pragma GCC unroll 16
    for (double t : terms) {
        TwoSum first = two_sum(s, t);
        s = first.s;
        TwoSum second = two_sum(es, first.err);
        es = second.s;
        e2_abs += std::fabs(second.err);
    }
    return {s, es, e2_abs};
}

// The truncated sum from its cascade, or nothing in the rare cases that the
// cascade leaves open, where the expansion decides.
std::optional<double> settle_cascade(const Cascade &c)
{
    // e2_abs underestimates sum |e2| by less than 2^-48 relative for up to
    // MAX_FAST_TERMS terms; the e2 are zero or multiples of 2^low, so delta
    // is zero or a normal number.
    const double delta = c.e2_abs * (1.0 + 0x1p-47);
    TwoSum cd = two_sum(c.s, c.es);
    double t = 0.0;
    if (cd.s > 0.0)
        t = truncate_near(cd.s, cd.err, delta);
    else if (cd.s < 0.0)
        t = -truncate_near(-cd.s, -cd.err, delta);
    else if (delta == 0.0)
        return 0.0;  // exactly zero; mpf has no negative zero
    if (t == 0.0) return std::nullopt;
    return t;
}

double truncate_cascade(const Cascade &c, std::span<const double> terms)
{
    const std::optional<double> t = settle_cascade(c);
    return t ? *t : sum_exact_truncated_slow(terms);
}

template <std::size_t Extent>
double sum_exact_truncated(std::span<const double, Extent> terms)
{
    return truncate_cascade(cascade(terms), terms);
}

// The cascades one sum at a time: the scalar cascade, settled, and the
// range of the terms' magnitudes as the lanes take it, always left to
// exact_sums_with to finish.
unsigned cascades1(const ExactSumTerms &terms, std::size_t first, double *, ExactSumCascade *out)
{
    std::array<double, EXACT_SUM_TERMS> column;
    for (std::size_t j = 0; j < EXACT_SUM_TERMS; ++j) column[j] = terms[j][first];
    const std::optional<double> t =
        settle_cascade(cascade(std::span<const double, EXACT_SUM_TERMS>(column)));
    *out = {t.value_or(0.0), t.has_value(), 0, INFINITY_BITS};
    for (double x : column) {
        const int64_t magnitude = std::bit_cast<int64_t>(x) & INT64_MAX;
        out->magnitude_max = std::max(out->magnitude_max, magnitude);
        if (magnitude != 0) out->magnitude_min = std::min(out->magnitude_min, magnitude);
    }
    return 1;
}

// Whether the cascade c may stand for the literal sum, as sum_is_exact
// decides it from the terms.
bool cascade_is_exact(const ExactSumCascade &c)
{
    const auto emin = static_cast<unsigned>(c.magnitude_min >> 52);
    return range_is_exact(static_cast<unsigned>(c.magnitude_max >> 52), emin, emin == 0,
                          EXACT_SUM_TERMS);
}

// Two lanes are SSE2 on every x86-64 CPU and Advanced SIMD on every aarch64
// one; four take AVX.
unsigned cascades2(const ExactSumTerms &terms, std::size_t first, double *sums,
                   ExactSumCascade *out)
{
    return exact_sum_cascades<SumLanes2, SumBits2>(terms, first, sums, out);
}

static_assert(EXACT_SUMS % 4 == 0, "the sums fill every form's lanes");
constexpr ExactSumForm FORMS[] = {
    {"scalar", 1, form_always_available, cascades1},
    {"two-wide", 2, form_always_available, cascades2},
#if defined(__x86_64__)
    {"avx", 4, cpu_has_avx, exact_sum_cascades4_avx},
#endif
};

}  // namespace

double exact_sum_mpf(std::span<const double> terms)
{
    mpf_t acc;
    mpf_t term;
    mpf_init2(acc, GMP_PRECISION_BITS);
    mpf_init2(term, GMP_PRECISION_BITS);
    for (double t : terms) {
        mpf_set_d(term, t);
        mpf_add(acc, acc, term);
    }
    double result = mpf_get_d(acc);
    mpf_clear(term);
    mpf_clear(acc);
    return result;
}

double exact_sum_get_d(std::span<const double> terms)
{
    if (!g_fast_paths_in_use) return exact_sum_by_gmp(terms);
    // The integration step's seven terms get loops of known length.
    constexpr std::size_t STEP_TERMS = NUM_DIMENSIONS - 1;
    if (terms.size() == STEP_TERMS) {
        std::span<const double, STEP_TERMS> fixed(terms.data(), STEP_TERMS);
        if (sum_is_exact(fixed)) return sum_exact_truncated(fixed);
    } else if (sum_is_exact(terms)) {
        return sum_exact_truncated(terms);
    }
    return exact_sum_mpf(terms);
}

std::span<const ExactSumForm> exact_sum_forms()
{
    return FORMS;
}

void exact_sums_with(const ExactSumForm &form, const ExactSumTerms &terms, ExactSums &sums,
                     bool flush)
{
    const auto width = static_cast<std::size_t>(form.width);
    // A sum's own terms, gathered only for the rare sums that need them.
    auto column = [&terms, flush](std::size_t k) {
        std::array<double, EXACT_SUM_TERMS> t;
        for (std::size_t j = 0; j < EXACT_SUM_TERMS; ++j)
            t[j] = flush ? exact_sum_flush(terms[j][k]) : terms[j][k];
        return t;
    };
    if (!g_fast_paths_in_use) {
        fast_paths_check_once();
        for (std::size_t k = 0; k < EXACT_SUMS; ++k) sums[k] = exact_sum_mpf(column(k));
        return;
    }
    for (std::size_t first = 0; first < EXACT_SUMS; first += width) {
        ExactSumCascade c[4];
        for (unsigned open = form.cascades(terms, first, sums.data(), c); open != 0;
             open &= open - 1) {
            const auto lane = static_cast<std::size_t>(std::countr_zero(open));
            const std::size_t k = first + lane;
            if (flush && (c[lane].magnitude_min & INFINITY_BITS) == 0) {
                // A subnormal term, to be flushed: the sum of the flushed terms.
                const std::array<double, EXACT_SUM_TERMS> t = column(k);
                const std::span<const double, EXACT_SUM_TERMS> fixed(t);
                sums[k] = sum_is_exact(fixed) ? sum_exact_truncated(fixed) : exact_sum_mpf(t);
            } else if (!cascade_is_exact(c[lane])) {
                sums[k] = exact_sum_mpf(column(k));
            } else if (c[lane].settled != 0) {
                sums[k] = c[lane].sum;
            } else {
                sums[k] = sum_exact_truncated_slow(column(k));
            }
        }
    }
}

void exact_sums_either(const ExactSumTerms &terms, ExactSums &sums, bool flush)
{
    exact_sums_with(widest_form<FORMS>(), terms, sums, flush);
}

void exact_sums_get_d(const ExactSumTerms &terms, ExactSums &sums)
{
    exact_sums_with(widest_form<FORMS>(), terms, sums, false);
}

void exact_sums_of_flushed_get_d(const ExactSumTerms &terms, ExactSums &sums)
{
    exact_sums_with(widest_form<FORMS>(), terms, sums, true);
}
