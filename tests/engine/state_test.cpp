// SPDX-License-Identifier: MIT
// The analog state: start-up report, generator, Dn formula and the complex
// operations.
#include "detmath/det_math.h"
#include "support/engine_fixture.h"
#include "support/expected_text.h"

#include <climits>
#include <cmath>

namespace {

using StateTest = EngineTest;

TEST_F(StateTest, StartupReportAndValues)
{
    StartupState st;
    EXPECT_EQ(st.report, EXPECTED_STARTUP_REPORT);

    // D1 has r = 0, so Dn = 0, base = 1 and a real part of 1 + u1.
    EXPECT_EQ(mpf_sgn(st.s.dn[0]), 0);
    EXPECT_NEAR(re(st.s, 0), 1.554124, 5e-7);
    EXPECT_EQ(st.s.res_weight[0], 1.0);
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        EXPECT_EQ(im(st.s, i), 0.1) << "D" << i + 1;
        EXPECT_GE(st.s.phase[i], 0.0);
        EXPECT_LE(st.s.phase[i], TWO_PI);
    }
    EXPECT_EQ(mpf_cmp_d(st.s.omega, 1.0), 0);
    EXPECT_EQ(st.s.evolution_count, 0u);

    // Three draws per dimension, increments 1000i+1, 1000i+1 and 2000i+1.
    uint64_t seed = INITIAL_DET_SEED;
    for (uint64_t i = 0; i < 8; ++i) {
        seed = seed * DET_MULTIPLIER + ((1000 * i) | 1);
        seed = seed * DET_MULTIPLIER + ((1000 * i) | 1);
        seed = seed * DET_MULTIPLIER + (2000 * i + 1);
    }
    EXPECT_EQ(g_det_seed, seed);
}

TEST_F(StateTest, DetRandReachesBothEnds)
{
    // The inverse of the multiplier modulo 2^64 (Newton's iteration) gives
    // the seed that leads to any chosen next seed.
    uint64_t inverse = DET_MULTIPLIER;
    for (int k = 0; k < 5; ++k) inverse *= 2 - DET_MULTIPLIER * inverse;
    ASSERT_EQ(inverse * DET_MULTIPLIER, 1u);

    const struct {
        uint64_t x;
        uint64_t next_seed;
        double want;
    } cases[] = {
        {0, 0x00000000ffffffffu, 0.0},  // upper 32 bits all zero
        {7, 0xffffffff00000000u, 1.0},  // upper 32 bits all one
        {1000, 0x8000000000000000u, 2147483648.0 * 2.3283064370807974e-10},
    };
    for (const auto &c : cases) {
        g_det_seed = (c.next_seed - (c.x | 1)) * inverse;
        EXPECT_EQ(det_rand(c.x), c.want) << "x=" << c.x;
        EXPECT_EQ(g_det_seed, c.next_seed);
    }

    // The increment is x with its lowest bit set: 2 and 3 draw alike.
    g_det_seed = 42;
    const double from_two = det_rand(2);
    g_det_seed = 42;
    EXPECT_EQ(det_rand(3), from_two);
}

TEST_F(StateTest, DnOutsideOneToEightIsOne)
{
    mpf_t out, r, omega;
    mpf_init2(out, GMP_PRECISION_BITS);
    mpf_init2(r, GMP_PRECISION_BITS);
    mpf_init2(omega, GMP_PRECISION_BITS);
    mpf_set_d(r, 0.5);
    mpf_set_d(omega, 3.0);
    for (int32_t n : {0, -1, 9, 100, INT_MIN, INT_MAX}) {
        mpf_set_d(out, 123.0);
        compute_Dn_r_mpf(out, n, r, omega);
        EXPECT_EQ(mpf_cmp_d(out, 1.0), 0) << "n=" << n;
    }
    // In range: sqrt(phi * F * 2^n * P * omega) * |r|^((n+1)/8), n = 2.
    mpf_set_d(r, -0.125);
    mpf_set_d(omega, 1.0);
    compute_Dn_r_mpf(out, 2, r, omega);
    const double want = std::sqrt(1.618033988749895 * 1 * 4 * 3) * std::pow(0.125, 0.375);
    EXPECT_NEAR(mpf_get_d(out), want, 1e-13);
    mpf_set_d(r, 0.0);
    compute_Dn_r_mpf(out, 5, r, omega);
    EXPECT_EQ(mpf_sgn(out), 0);
    mpf_clear(omega);
    mpf_clear(r);
    mpf_clear(out);
}

// Complex numbers with the parts given, initialised and released.
struct Complex {
    MpfComplex z;
    Complex(double re_part, double im_part)
    {
        mpf_complex_init(&z);
        mpf_complex_set_d(&z, re_part, im_part);
    }
    ~Complex() { mpf_complex_clear(&z); }
    Complex(const Complex &) = delete;
    Complex &operator=(const Complex &) = delete;
};

bool same(const MpfComplex &a, const MpfComplex &b)
{
    return mpf_cmp(a.real, b.real) == 0 && mpf_cmp(a.imag, b.imag) == 0;
}

TEST_F(StateTest, ComplexMulAndAbsExamples)
{
    Complex a(1, 2), b(3, 4), out(0, 0);
    mpf_complex_mul(&out.z, &a.z, &b.z);
    EXPECT_EQ(mpf_cmp_d(out.z.real, -5.0), 0);
    EXPECT_EQ(mpf_cmp_d(out.z.imag, 10.0), 0);

    Complex three_four(3, 4), zero(0, 0), neg(-3, -4);
    EXPECT_EQ(mpf_complex_abs(&three_four.z), 5.0);
    EXPECT_EQ(mpf_complex_abs(&neg.z), 5.0);
    EXPECT_EQ(mpf_complex_abs(&zero.z), 0.0);
}

TEST_F(StateTest, ComplexMulKeepsProductsAtDoubleWidth)
{
    // (1 + 2^-200 + i)(1 - 2^-200 + i): the real part is (1 - 2^-400) - 1.
    // At 256 bits the first product would round to 1 and the result to 0.
    Complex a(1, 1), b(1, 1), out(0, 0);
    mpf_t tiny;
    mpf_init2(tiny, GMP_PRECISION_BITS);
    mpf_set_ui(tiny, 1);
    mpf_div_2exp(tiny, tiny, 200);
    mpf_add(a.z.real, a.z.real, tiny);
    mpf_sub(b.z.real, b.z.real, tiny);
    mpf_complex_mul(&out.z, &a.z, &b.z);

    mpf_t want;
    mpf_init2(want, GMP_PRECISION_BITS);
    mpf_set_si(want, -1);
    mpf_div_2exp(want, want, 400);
    EXPECT_EQ(mpf_cmp(out.z.real, want), 0);
    EXPECT_EQ(mpf_cmp_d(out.z.imag, 2.0), 0);  // (1 + 2^-200) + (1 - 2^-200)
    mpf_clear(want);
    mpf_clear(tiny);
}

TEST_F(StateTest, ComplexAddAllowsOutputToBeAnInput)
{
    // Parts with all 256 bits in use, so that any lost or reused limb shows.
    Complex a(1, -2), b(5, 7);
    mpf_div_ui(a.z.real, a.z.real, 3);
    mpf_div_ui(a.z.imag, a.z.imag, 7);
    mpf_div_ui(b.z.real, b.z.real, 11);
    mpf_sqrt(b.z.imag, b.z.imag);

    Complex want(0, 0);
    mpf_complex_add(&want.z, &a.z, &b.z);

    Complex first(0, 0), second(0, 0);
    mpf_complex_set(&first.z, &a.z);
    mpf_complex_add(&first.z, &first.z, &b.z);  // out == a
    EXPECT_TRUE(same(first.z, want.z));
    mpf_complex_set(&second.z, &b.z);
    mpf_complex_add(&second.z, &a.z, &second.z);  // out == b
    EXPECT_TRUE(same(second.z, want.z));
    mpf_complex_set(&second.z, &a.z);
    mpf_complex_add(&second.z, &second.z, &second.z);  // out == a == b
    mpf_complex_add(&first.z, &a.z, &a.z);
    EXPECT_TRUE(same(second.z, first.z));
}

}  // namespace
