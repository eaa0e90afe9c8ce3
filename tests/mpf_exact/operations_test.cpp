// SPDX-License-Identifier: MIT
// The fast operations against GMP's own calls: the magnitude taken from the
// leading bits against mpf_complex_abs, and the short products, sums and
// conversions against mpf_mul, mpf_add, mpf_set_d and mpf_get_d.
#include "mpf_exact_internal.h"
#include "support/fp_mode_guard.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

uint64_t bits(double x)
{
    return std::bit_cast<uint64_t>(x);
}

// Restores the floating-point mode, which the flush-to-zero runs change.
class FastPathTest : public ::testing::Test {
private:
    FpModeGuard fp_mode_;
};

// A complex number of two 256-bit parts, released at the end of the scope.
struct Z {
    MpfComplex v;
    Z() { mpf_complex_init(&v); }
    ~Z() { mpf_complex_clear(&v); }
    Z(const Z &) = delete;
    Z &operator=(const Z &) = delete;
};

testing::AssertionResult same_as_mpf(const MpfComplex &z)
{
    const double want = mpf_complex_abs(&z);
    const double got = fast_magnitude(&z);
    double of_state = 0.0;
    fast_magnitudes({&z, 1}, &of_state);
    if (bits(want) == bits(got) && bits(want) == bits(of_state)) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << std::hexfloat << "got " << got << " (of a state " << of_state << "), mpf_complex_abs "
           << want << " for " << std::defaultfloat << mpf_get_d(z.real) << " + "
           << mpf_get_d(z.imag) << "i";
}

// part = sum of limbs[n] * 2^(-64 n - shift), accumulated at 256 bits.
void set_limbs(mpf_ptr part, const std::vector<uint64_t> &limbs, long shift)
{
    mpf_set_ui(part, 0);
    mpf_t limb;
    mpf_init2(limb, 64);
    for (std::size_t n = 0; n < limbs.size(); ++n) {
        mpf_set_ui(limb, static_cast<unsigned long>(limbs[n]));
        mpf_div_2exp(limb, limb, static_cast<mp_bitcnt_t>(64 * static_cast<long>(n) + shift));
        mpf_add(part, part, limb);
    }
    mpf_clear(limb);
}

TEST_F(FastPathTest, MagnitudeOfChosenValues)
{
    constexpr uint64_t ONES = ~uint64_t{0};
    const struct {
        double re;
        double im;
        double want;  // mpf_complex_abs's own worked values, or NaN to compare only
    } doubles[] = {
        {3.0, 4.0, 5.0},     {0.0, 0.0, 0.0},     {-3.0, -4.0, 5.0},           {0.0, -2.5, 2.5},
        {1e-300, 0.0, NaN},  {1e200, 1e200, NaN}, {1e100, 1e-100, 1e100},      {1.0, 1e-9, NaN},
        {1.0, 0x1p-27, NaN}, {1.0, 0x1p-26, NaN}, {0x1p-1000, 0x1p-1000, NaN}, {1.554124, 0.1, NaN},
    };
    Z z;
    for (const auto &c : doubles) {
        mpf_complex_set_d(&z.v, c.re, c.im);
        EXPECT_TRUE(same_as_mpf(z.v));
        if (!std::isnan(c.want)) {
            EXPECT_EQ(fast_magnitude(&z.v), c.want);
        }
    }

    // Squares just below, on and above a power of two and a 53-bit step, in
    // the leading or trailing limbs; parts six limbs long as sums leave them.
    const struct {
        std::vector<uint64_t> re;
        std::vector<uint64_t> im;
        long im_shift;  // im's scale below re's, in bits
    } limbs[] = {
        {{ONES, ONES, ONES, ONES, ONES}, {}, 0},
        {{1u << 31, 0, 0, 0, 1}, {}, 0},
        {{0xb504f333f9de6484u, 0x597d89b3754abe9fu}, {}, 0},  // about 2^63.5
        {{0xb504f333f9de6484u, 0x597d89b3754abe9fu, 1, 2, 3, 4}, {1}, 200},
        {{1, 0, 0, 0, 0, 1}, {ONES, ONES}, 64},
        {{1}, {1}, 0},
        {{1}, {1}, 52},
        {{1}, {1}, 53},
        {{0x8000000000000001u}, {0x8000000000000001u}, 127},
        {{0x8000000000000001u}, {0x8000000000000001u}, 128},
        {{ONES, ONES, ONES}, {ONES, ONES, ONES}, 63},
    };
    for (const auto &c : limbs) {
        for (const bool negative : {false, true}) {
            set_limbs(z.v.real, c.re, 0);
            set_limbs(z.v.imag, c.im, c.im_shift);
            if (negative) mpf_neg(z.v.imag, z.v.imag);
            EXPECT_TRUE(same_as_mpf(z.v));
            mpf_swap(z.v.real, z.v.imag);
            EXPECT_TRUE(same_as_mpf(z.v));
        }
    }
}

TEST_F(FastPathTest, MagnitudeOfRandomValues)
{
    gmp_randstate_t rs;
    gmp_randinit_mt(rs);
    gmp_randseed_ui(rs, 42);
    std::mt19937_64 gen(7);
    Z z;
    int failures = 0;
    for (int k = 0; k < 200000 && failures < 5; ++k) {
        // Full 256-bit parts at scales up to 1e100 and beyond, with scales
        // apart by anything from nothing to far more than 256 bits.
        const long scale = static_cast<long>(gen() % 800) - 400;
        const long apart =
            k % 4 == 0 ? static_cast<long>(gen() % 400) : static_cast<long>(gen() % 8);
        mpf_ptr parts[] = {z.v.real, z.v.imag};
        for (int p = 0; p < 2; ++p) {
            mpf_urandomb(parts[p], rs, GMP_PRECISION_BITS);
            const long e = p == 0 ? scale : scale - apart;
            if (e >= 0) {
                mpf_mul_2exp(parts[p], parts[p], static_cast<mp_bitcnt_t>(e));
            } else {
                mpf_div_2exp(parts[p], parts[p], static_cast<mp_bitcnt_t>(-e));
            }
            if (gen() & 1) mpf_neg(parts[p], parts[p]);
        }
        if (k % 50 == 0) mpf_set_ui(parts[gen() & 1], 0);
        if (gen() & 1) mpf_swap(z.v.real, z.v.imag);
        const testing::AssertionResult r = same_as_mpf(z.v);
        EXPECT_TRUE(r);
        if (!r) ++failures;
    }
    gmp_randclear(rs);
}

// Fills x, a float whose limbs the test writes directly (top limb nonzero, as
// GMP keeps it), with size limbs (at most its precision + 1): random, or with
// long runs of zero and all-one limbs, which carries and truncations meet.
void fill_random(mpf_ptr x, int size, std::mt19937_64 &gen)
{
    for (int k = 0; k < size; ++k) {
        switch (gen() % 4) {
        case 0:
            x->_mp_d[k] = 0;
            break;
        case 1:
            x->_mp_d[k] = ~uint64_t{0};
            break;
        default:
            x->_mp_d[k] = gen();
            break;
        }
    }
    if (x->_mp_d[size - 1] == 0) x->_mp_d[size - 1] = 1 + gen() % 3;
    x->_mp_size = gen() & 1 ? -size : size;
    x->_mp_exp = static_cast<mp_exp_t>(gen() % 21) - 10;
}

testing::AssertionResult same_limbs(mpf_srcptr got, mpf_srcptr want)
{
    bool same = got->_mp_size == want->_mp_size && got->_mp_exp == want->_mp_exp;
    for (int k = 0; same && k < std::abs(want->_mp_size); ++k)
        same = got->_mp_d[k] == want->_mp_d[k];
    if (same) return testing::AssertionSuccess();
    testing::AssertionResult r = testing::AssertionFailure();
    r << "size " << got->_mp_size << " / " << want->_mp_size << ", exp " << got->_mp_exp << " / "
      << want->_mp_exp << ", limbs" << std::hex;
    for (int k = std::abs(want->_mp_size) - 1; k >= 0; --k)
        r << " " << got->_mp_d[k] << "/" << want->_mp_d[k];
    return r;
}

using MpfOperation = void (*)(mpf_ptr, mpf_srcptr, mpf_srcptr);

// Runs fast and gmp on count pairs of operands that make(u, v, k, gen)
// fills in, into destinations of 256 bits as in the step and of other
// widths, and compares the results limb for limb.
template <class Make>
void expect_same_as_gmp(MpfOperation fast, MpfOperation gmp, int count, uint64_t seed, Make &&make)
{
    std::mt19937_64 gen(seed);
    int failures = 0;
    for (int k = 0; k < count && failures < 5; ++k) {
        const mp_bitcnt_t bits = k % 5 == 0 ? 64u * (1 + gen() % 8) : GMP_PRECISION_BITS;
        ScopedMpf u(512);
        ScopedMpf v(512);
        ScopedMpf got(bits);
        ScopedMpf want(bits);
        make(u.v, v.v, k, gen);
        gmp(want.v, u.v, v.v);
        fast(got.v, u.v, v.v);
        const testing::AssertionResult r = same_limbs(got.v, want.v);
        EXPECT_TRUE(r) << "bits " << bits;
        if (!r) ++failures;
    }
}

// fast_mul_by_double takes its second operand for the double; the other
// order, and every other shape, must come out right all the same.
TEST_F(FastPathTest, ShortProductsMatchMpfMulLimbForLimb)
{
    for (const MpfOperation mul : {fast_mul_short, fast_mul_by_double}) {
        expect_same_as_gmp(mul, mpf_mul, 100000, 11,
                           [](mpf_ptr u, mpf_ptr v, int k, std::mt19937_64 &gen) {
                               fill_random(u, 1 + static_cast<int>(gen() % 2), gen);
                               fill_random(v, 1 + static_cast<int>(gen() % 8), gen);
                               if (k % 7 == 0) mpf_set_ui(u, 0);
                               if (gen() & 1) mpf_swap(u, v);
                           });
    }
}

// Doubles spread over the whole exponent range, both signs, subnormals
// among them, into GMP floats and back, against mpf_set_d and mpf_get_d;
// and GMP floats of every size the step meets back into doubles.
TEST_F(FastPathTest, ConversionsMatchMpfSetDAndGetD)
{
    std::mt19937_64 gen(19);
    ScopedMpf got(GMP_PRECISION_BITS);
    ScopedMpf want(GMP_PRECISION_BITS);
    int failures = 0;
    for (int k = 0; k < 200000 && failures < 5; ++k) {
        double d = std::bit_cast<double>(gen());
        if (!std::isfinite(d)) d = static_cast<double>(k);
        mpf_set_d(want.v, d);
        fast_set_d(got.v, d);
        testing::AssertionResult r = same_limbs(got.v, want.v);
        EXPECT_TRUE(r) << "set_d of " << d;
        if (!r) ++failures;

        fill_random(want.v, 1 + static_cast<int>(gen() % 6), gen);
        want.v->_mp_exp = static_cast<mp_exp_t>(gen() % 36) - 18;
        const double g = fast_get_d(want.v);
        const double w = mpf_get_d(want.v);
        EXPECT_EQ(bits(g), bits(w)) << "get_d of a float of exponent " << want.v->_mp_exp;
        if (bits(g) != bits(w)) ++failures;
    }
}

// Operands of random sizes whose leading limbs cancel the ways mpf_sub
// treats apart, as the start-up check makes them from its fixed sizes.
void make_random_near_cancellation(mpf_ptr u, mpf_ptr v, std::mt19937_64 &gen)
{
    fill_random(u, 1 + static_cast<int>(gen() % 8), gen);
    fill_random(v, 1 + static_cast<int>(gen() % 8), gen);
    v->_mp_exp = u->_mp_exp;
    if ((u->_mp_size ^ v->_mp_size) >= 0) mpf_neg(v, v);
    make_near_cancellation(u, v, static_cast<int>(gen() % NEAR_CANCELLATIONS));
}

TEST_F(FastPathTest, SumsMatchMpfAddLimbForLimb)
{
    expect_same_as_gmp(fast_add, mpf_add, 300000, 13,
                       [](mpf_ptr u, mpf_ptr v, int k, std::mt19937_64 &gen) {
                           if (k % 3 == 0) {
                               make_random_near_cancellation(u, v, gen);
                               return;
                           }
                           fill_random(u, 1 + static_cast<int>(gen() % 8), gen);
                           fill_random(v, 1 + static_cast<int>(gen() % 8), gen);
                           // Exponents mostly close together, where the windows, carries and
                           // borrows matter.
                           if (gen() % 3 != 0)
                               v->_mp_exp = u->_mp_exp - static_cast<mp_exp_t>(gen() % 8) + 2;
                           if (k % 11 == 0) mpf_set_ui(v, 0);
                       });
}

TEST_F(FastPathTest, SumsInPlace)
{
    std::mt19937_64 gen(14);
    for (int k = 0; k < 20000; ++k) {
        ScopedMpf x(GMP_PRECISION_BITS);
        ScopedMpf y(GMP_PRECISION_BITS);
        ScopedMpf other(GMP_PRECISION_BITS);
        fill_random(x.v, 1 + static_cast<int>(gen() % 6), gen);
        fill_random(other.v, 1 + static_cast<int>(gen() % 6), gen);
        other.v->_mp_exp = x.v->_mp_exp - static_cast<mp_exp_t>(gen() % 7) + 3;
        mpf_set(y.v, x.v);
        if (k % 2 == 0) {
            mpf_add(x.v, x.v, other.v);
            fast_add(y.v, y.v, other.v);
        } else {
            mpf_add(x.v, other.v, x.v);
            fast_add(y.v, other.v, y.v);
        }
        EXPECT_TRUE(same_limbs(y.v, x.v));
    }
}

// r = u + x * factor as the step forms it: mpf_mul into a 256-bit float,
// then mpf_add.
void add_mul_by_gmp(mpf_ptr r, mpf_srcptr u, mpf_srcptr x, mpf_srcptr factor)
{
    ScopedMpf product(GMP_PRECISION_BITS);
    mpf_mul(product.v, x, factor);
    mpf_add(r, u, product.v);
}

// Operands of the fused product and sum: a long x (sometimes a short one), a
// double's limbs for the factor (sometimes one to three random limbs), and a
// u of any size about the product's exponent, of either sign, or made to
// cancel the product in its leading limbs or to its last bit.
void make_add_mul_operands(mpf_ptr u, mpf_ptr x, mpf_ptr factor, int k, std::mt19937_64 &gen,
                           int max_size = 7)
{
    fill_random(x,
                std::min(max_size, k % 9 == 0 ? 1 + static_cast<int>(gen() % 8)
                                              : 5 + static_cast<int>(gen() % 2)),
                gen);
    if (k % 13 == 0) {
        fill_random(factor, 1 + static_cast<int>(gen() % 3), gen);
    } else {
        const double m = static_cast<double>(gen() >> 11) * 0x1p-53 + 0x1p-53;
        mpf_set_d(factor, std::ldexp(gen() & 1 ? -m : m, static_cast<int>(gen() % 200) - 100));
        // As often, a low limb of zero, as -gamma's and dt's: one row of products.
        if (k % 2 == 1) factor->_mp_d[0] = 0;
    }
    ScopedMpf product(GMP_PRECISION_BITS);
    mpf_mul(product.v, x, factor);
    const int sizes[] = {0, 1, 2, 2, 3, 5, 5, 6, 6, 7};
    const int u_size = std::min(max_size, sizes[gen() % std::size(sizes)]);
    if (u_size == 0)
        mpf_set_ui(u, 0);
    else
        fill_random(u, u_size, gen);
    if (u->_mp_size != 0) u->_mp_exp = product.v->_mp_exp + static_cast<mp_exp_t>(gen() % 5) - 2;
    switch (k % 4) {
    case 0: {
        // Near cancellation: -product, its top limbs kept, the rest changed.
        mpf_neg(u, product.v);
        const int size = std::abs(u->_mp_size);
        const int changed = static_cast<int>(gen() % static_cast<uint64_t>(size));
        for (int j = 0; j < changed; ++j) u->_mp_d[j] = gen() % 3 == 0 ? ~uint64_t{0} : gen();
        if (gen() % 2) u->_mp_d[size - 1] += gen() % 3;
        if (gen() % 2) u->_mp_d[size - 1] -= gen() % 2;
        if (u->_mp_d[size - 1] == 0) u->_mp_d[size - 1] = 1;
        if (gen() % 3 == 0) {
            // Only the top two limbs, as a double's.
            if (size < 2) break;
            u->_mp_d[0] = u->_mp_d[size - 2];
            u->_mp_d[1] = u->_mp_d[size - 1];
            u->_mp_size = u->_mp_size < 0 ? -2 : 2;
        }
        break;
    }
    case 1:
        // A low zero limb, which mpf_sub drops.
        if (std::abs(u->_mp_size) >= 2 && gen() % 4 == 0) u->_mp_d[0] = 0;
        break;
    default:
        break;
    }
}

TEST_F(FastPathTest, ProductsAddedMatchMpfMulThenMpfAdd)
{
    std::mt19937_64 gen(21);
    int failures = 0;
    for (int k = 0; k < 300000 && failures < 5; ++k) {
        const mp_bitcnt_t bits = k % 5 == 0 ? 64u * (1 + gen() % 8) : GMP_PRECISION_BITS;
        ScopedMpf u(512);
        ScopedMpf x(512);
        ScopedMpf factor(512);
        ScopedMpf got(bits);
        ScopedMpf want(bits);
        make_add_mul_operands(u.v, x.v, factor.v, k, gen);
        add_mul_by_gmp(want.v, u.v, x.v, factor.v);
        fast_add_mul_by_double(got.v, u.v, x.v, factor.v);
        const testing::AssertionResult r = same_limbs(got.v, want.v);
        ScopedMpf product(GMP_PRECISION_BITS);
        mpf_mul(product.v, x.v, factor.v);
        EXPECT_TRUE(r) << "bits " << bits << " k " << k << " u " << u.v->_mp_size << "/"
                       << u.v->_mp_exp << " t " << product.v->_mp_size << "/" << product.v->_mp_exp
                       << " top " << std::hex << u.v->_mp_d[std::abs(u.v->_mp_size) - 1] << " "
                       << product.v->_mp_d[std::abs(product.v->_mp_size) - 1];
        if (!r) ++failures;
    }
}

TEST_F(FastPathTest, ProductsAddedInPlace)
{
    std::mt19937_64 gen(22);
    int failures = 0;
    for (int k = 0; k < 40000 && failures < 5; ++k) {
        ScopedMpf u(GMP_PRECISION_BITS);
        ScopedMpf x(GMP_PRECISION_BITS);
        ScopedMpf factor(GMP_PRECISION_BITS);
        ScopedMpf want(GMP_PRECISION_BITS);
        make_add_mul_operands(u.v, x.v, factor.v, k, gen, 6);
        add_mul_by_gmp(want.v, u.v, x.v, factor.v);
        const bool into_u = k % 2 == 0;
        mpf_ptr r = into_u ? u.v : x.v;
        fast_add_mul_by_double(r, u.v, x.v, factor.v);
        const testing::AssertionResult same = same_limbs(r, want.v);
        EXPECT_TRUE(same) << (into_u ? "r = u" : "r = x");
        if (!same) ++failures;
    }
}

// r = x * f + w * g + v as the step forms k.imag: mpf_mul of each product
// into a 256-bit float, mpf_add of the two into another, mpf_set_d of v and
// mpf_add into r.
void add_products_by_gmp(mpf_ptr r, mpf_srcptr x, mpf_srcptr f, mpf_srcptr w, mpf_srcptr g,
                         double v)
{
    ScopedMpf t(GMP_PRECISION_BITS);
    ScopedMpf u(GMP_PRECISION_BITS);
    ScopedMpf vf(GMP_PRECISION_BITS);
    mpf_mul(t.v, x, f);
    mpf_mul(u.v, w, g);
    mpf_add(t.v, t.v, u.v);
    mpf_set_d(vf.v, v);
    mpf_add(r, t.v, vf.v);
}

// A double of random bits within binades [lowest, lowest + spread).
double random_double(std::mt19937_64 &gen, int lowest, int spread)
{
    const double m = static_cast<double>(gen() >> 11) * 0x1p-53 + 0.5;
    return std::ldexp(gen() & 1 ? -m : m,
                      lowest + static_cast<int>(gen() % static_cast<uint64_t>(spread)));
}

// The chain's operands as the step has them (frequencies in [1, 2), -gamma
// with a zero low limb, products near each other and a coupling sum beside
// them) and spread about: other factors, short operands, the second product
// cancelling the first, and v of any size, zero, subnormal or cancelling the
// sum of the products; into the step's precision and others, and in place;
// and the chain of one product and the double.
TEST_F(FastPathTest, ProductsAndADoubleMatchTheirMpfSteps)
{
    std::mt19937_64 gen(23);
    int failures = 0;
    for (int k = 0; k < 200000 && failures < 5; ++k) {
        const mp_bitcnt_t bits = k % 7 == 0 ? 64u * (1 + gen() % 8) : GMP_PRECISION_BITS;
        ScopedMpf x(512);
        ScopedMpf w(512);
        ScopedMpf f(GMP_PRECISION_BITS);
        ScopedMpf g(GMP_PRECISION_BITS);
        ScopedMpf got(bits);
        ScopedMpf want(bits);
        const int long_size = k % 11 == 0 ? 1 + static_cast<int>(gen() % 7) : 5;
        fill_random(x.v, long_size + static_cast<int>(gen() % 2), gen);
        fill_random(w.v, 5 + static_cast<int>(gen() % 2), gen);
        if (k % 17 == 0)
            fill_random(f.v, 1 + static_cast<int>(gen() % 2), gen);
        else
            mpf_set_d(f.v, k % 3 == 0 ? random_double(gen, -80, 160) : random_double(gen, 1, 1));
        mpf_set_d(g.v, random_double(gen, -40, 80));
        if (k % 5 != 0) g.v->_mp_d[0] = 0;
        w.v->_mp_exp = x.v->_mp_exp + static_cast<mp_exp_t>(gen() % 5) - 2;
        if (k % 6 == 0) {
            // w * g near -(x * f): w = x, g = -f, limbs changed at the low end.
            mpf_set(w.v, x.v);
            mpf_neg(g.v, f.v);
            if (gen() % 2) w.v->_mp_d[0] ^= gen();
            // Its top limb one or two up, where that stays a top limb.
            mp_limb_t &top = w.v->_mp_d[std::abs(w.v->_mp_size) - 1];
            if (gen() % 3 == 0 && top < ~mp_limb_t{0} - 2) top += gen() % 3;
        }
        add_products_by_gmp(want.v, x.v, f.v, w.v, g.v, 0.0);
        const double sum = mpf_get_d(want.v);
        double v = 0.0;
        switch (gen() % 6) {
        case 0:
            v = random_double(gen, -300, 600);
            break;
        case 1:
            v = -sum;  // its leading limbs cancel the sum's
            break;
        case 2:
            v = gen() % 2 ? 0x1p-1070 : -0.0;
            break;
        default:
            v = sum * random_double(gen, -140, 280);
            break;
        }
        if (!std::isfinite(v)) v = 1.0;
        add_products_by_gmp(want.v, x.v, f.v, w.v, g.v, v);
        testing::AssertionResult same = testing::AssertionSuccess();
        if (bits == GMP_PRECISION_BITS && k % 4 == 1 && std::abs(x.v->_mp_size) <= 6) {
            // In place: x or w in a 256-bit float, which holds them whole.
            const bool into_x = k % 8 == 1;
            mpf_set(got.v, into_x ? x.v : w.v);
            fast_add_products_and_double(got.v, into_x ? got.v : x.v, f.v, into_x ? w.v : got.v,
                                         g.v, v);
            same = same_limbs(got.v, want.v);
        } else {
            fast_add_products_and_double(got.v, x.v, f.v, w.v, g.v, v);
            same = same_limbs(got.v, want.v);
        }
        // Without the first product: mpf_mul of w * g into a 256-bit float,
        // then mpf_add with v.
        ScopedMpf t(GMP_PRECISION_BITS);
        ScopedMpf vf(GMP_PRECISION_BITS);
        mpf_mul(t.v, w.v, g.v);
        mpf_set_d(vf.v, v);
        mpf_add(want.v, vf.v, t.v);
        fast_add_product_and_double(got.v, w.v, g.v, v);
        const testing::AssertionResult single = same_limbs(got.v, want.v);
        EXPECT_TRUE(single) << "one product, k " << k << " v " << v;
        if (!single) ++failures;
        EXPECT_TRUE(same) << "k " << k << " v " << v;
        if (!same) ++failures;
    }
}

// Each form of the fused sums, the BMI2 one where the CPU has it, on the
// operands of the tests above against GMP's calls.
TEST_F(FastPathTest, EachFormOfTheFusedSumsMatchesGmp)
{
    std::vector<FusedSums> forms = {fused_sums_baseline()};
    if (FusedSums bmi2{}; fused_sums_bmi2(bmi2)) forms.push_back(bmi2);
    for (const FusedSums &form : forms) {
        std::mt19937_64 gen(25);
        int failures = 0;
        for (int k = 0; k < 30000 && failures < 5; ++k) {
            ScopedMpf u(512);
            ScopedMpf x(512);
            ScopedMpf factor(512);
            ScopedMpf got(GMP_PRECISION_BITS);
            ScopedMpf want(GMP_PRECISION_BITS);
            make_add_mul_operands(u.v, x.v, factor.v, k, gen);
            add_mul_by_gmp(want.v, u.v, x.v, factor.v);
            form.add_mul(got.v, u.v, x.v, factor.v);
            testing::AssertionResult same = same_limbs(got.v, want.v);
            EXPECT_TRUE(same) << "add_mul, k " << k;
            // The chain on x * factor + u * factor' + v, factor' one limb of u's top.
            ScopedMpf g(GMP_PRECISION_BITS);
            mpf_set_d(g.v, random_double(gen, -4, 8));
            g.v->_mp_d[0] = 0;
            const double v = random_double(gen, -200, 400);
            add_products_by_gmp(want.v, x.v, factor.v, u.v, g.v, v);
            form.add_products(got.v, x.v, factor.v, u.v, g.v, v);
            const testing::AssertionResult chain = same_limbs(got.v, want.v);
            EXPECT_TRUE(chain) << "chain, k " << k;
            ScopedMpf t(GMP_PRECISION_BITS);
            ScopedMpf vf(GMP_PRECISION_BITS);
            mpf_mul(t.v, u.v, g.v);
            mpf_set_d(vf.v, v);
            mpf_add(want.v, vf.v, t.v);
            form.add_product(got.v, u.v, g.v, v);
            const testing::AssertionResult single = same_limbs(got.v, want.v);
            EXPECT_TRUE(single) << "one product, k " << k;
            if (!same || !chain || !single) ++failures;
        }
    }
}

TEST_F(FastPathTest, ShortProductsInPlace)
{
    // The guard scales a dimension's parts in place; the step's factors are
    // doubles brought into 256-bit floats.
    std::mt19937_64 gen(12);
    for (const double factor : {0.01, -0.02, 1.069778, 1e-50, 3.5e-51, 1.0, -1.0, 0x1p-64, 0.0}) {
        for (int k = 0; k < 200; ++k) {
            ScopedMpf f(GMP_PRECISION_BITS);
            ScopedMpf x(GMP_PRECISION_BITS);
            ScopedMpf y(GMP_PRECISION_BITS);
            mpf_set_d(f.v, factor);
            fill_random(x.v, 1 + static_cast<int>(gen() % 6), gen);
            mpf_set(y.v, x.v);
            mpf_mul(x.v, x.v, f.v);
            fast_mul_short(y.v, y.v, f.v);
            EXPECT_TRUE(same_limbs(y.v, x.v)) << factor;
            fill_random(x.v, 1 + static_cast<int>(gen() % 6), gen);
            mpf_set(y.v, x.v);
            mpf_mul(x.v, f.v, x.v);
            fast_mul_short(y.v, f.v, y.v);
            EXPECT_TRUE(same_limbs(y.v, x.v)) << factor;
        }
    }
}

}  // namespace
