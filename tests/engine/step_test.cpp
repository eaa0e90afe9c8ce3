// SPDX-License-Identifier: MIT
// The integration step, the runaway guard and one tick of the loop.
#include "detmath/det_math.h"
#include "support/engine_fixture.h"
#include "support/expected_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using StepTest = EngineTest;

TEST_F(StepTest, OneStepFromStartup)
{
    StartupState st;
    const double d1_before = re(st.s, 0);
    EXPECT_NEAR(st.s.phase[0], 2.804045, 5e-7);
    rk4_step(&st.s, 0.01);

    EXPECT_NEAR(re(st.s, 0), 1.554613, 5e-7);
    EXPECT_NEAR(im(st.s, 0), 0.115728, 5e-7);
    EXPECT_NEAR(re(st.s, 1), 1.505073, 5e-7);
    EXPECT_NEAR(im(st.s, 1), 0.114650, 5e-7);
    EXPECT_NEAR(st.s.phase[0], 2.814743, 5e-7);
    // The derivative of D1, recovered from the step.
    EXPECT_NEAR((re(st.s, 0) - d1_before) / 0.01, 0.048900, 5e-6);
    EXPECT_NEAR((im(st.s, 0) - 0.1) / 0.01, 1.572815, 5e-6);
    // Only the dimensions and phases move.
    EXPECT_EQ(mpf_cmp_d(st.s.omega, 1.0), 0);
    EXPECT_EQ(st.s.evolution_count, 0u);
}

TEST_F(StepTest, D4PhaseWrapsOnTheFourthStep)
{
    StartupState st;
    EXPECT_NEAR(st.s.phase[3], 6.246138, 5e-7);
    for (int step = 1; step <= 3; ++step) {
        rk4_step(&st.s, 0.01);
        EXPECT_GT(st.s.phase[3], 6.246138) << "step " << step;
    }
    rk4_step(&st.s, 0.01);
    EXPECT_NEAR(st.s.phase[3], 0.009911, 5e-7);
}

TEST_F(StepTest, PhaseWrapsOnceAndOnlyAbove2Pi)
{
    const struct {
        double phase;
        double freq;
        double want;
    } cases[] = {
        {TWO_PI, 0.0, TWO_PI},  // exactly 2 pi stays
        {std::nextafter(TWO_PI, 7.0), 0.0, std::nextafter(TWO_PI, 7.0) - TWO_PI},
        {0.0, 2000.0, 20.0 - TWO_PI},  // one subtraction only
    };
    StartupState st;
    for (const auto &c : cases) {
        st.s.phase[5] = c.phase;
        st.s.freq[5] = c.freq;
        rk4_step(&st.s, 0.01);
        EXPECT_EQ(st.s.phase[5], c.want) << "phase " << c.phase << " freq " << c.freq;
    }
}

TEST_F(StepTest, WithoutCouplingEachDimensionOnlyDampsAndTurns)
{
    // With K = 0, or with all magnitudes equal, every coupling term is zero:
    // Re' = Re - g Re dt and Im' = Im + (w Re - g Im) dt.
    const double parts[8][2] = {{3, 4},   {4, 3},  {-3, 4}, {4, -3},
                                {-4, -3}, {3, -4}, {0, 5},  {-5, 0}};
    for (bool equal_magnitudes : {false, true}) {
        SCOPED_TRACE(equal_magnitudes ? "equal magnitudes" : "K = 0");
        reset_engine_globals();
        StartupState st;
        if (equal_magnitudes) {
            for (int i = 0; i < 8; ++i) {
                mpf_complex_set_d(&st.s.dimensions[i], parts[i][0], parts[i][1]);
            }
        } else {
            g_k_coupling = 0.0;
        }
        double want_re[8], want_im[8];
        for (int i = 0; i < 8; ++i) {
            const double x = re(st.s, i), y = im(st.s, i), w = st.s.freq[i];
            want_re[i] = x - 0.02 * x * 0.01;
            want_im[i] = y + (w * x - 0.02 * y) * 0.01;
        }
        rk4_step(&st.s, 0.01);
        for (int i = 0; i < 8; ++i) {
            EXPECT_NEAR(re(st.s, i), want_re[i], 1e-14) << "D" << i + 1;
            EXPECT_NEAR(im(st.s, i), want_im[i], 1e-14) << "D" << i + 1;
        }
        if (equal_magnitudes) {
            // D7 = 5i: a zero real part stays zero, the imaginary part decays.
            EXPECT_EQ(mpf_sgn(st.s.dimensions[6].real), 0);
            EXPECT_DOUBLE_EQ(im(st.s, 6), 5.0 * (1.0 - 0.02 * 0.01));
        }
    }
}

TEST_F(StepTest, RunawayGuardScalesOnlyAbove1e100)
{
    StartupState st;
    mpf_complex_set_d(&st.s.dimensions[0], 1e100, 0.0);        // exactly 1e100: left alone
    mpf_complex_set_d(&st.s.dimensions[1], 1.2e100, 1.6e100);  // 2e100: back to 1e50
    mpf_complex_set_d(&st.s.dimensions[2], -3e120, 4e120);
    mpf_complex_set_d(&st.s.dimensions[3], 6e99, 7.9e99);  // 9.92e99: left alone
    mpf_complex_set_d(&st.s.dimensions[4], 1e100, 1e93);   // just above 1e100
    // 2^384 - 2^128, about 3.9e115: a top limb of all ones, which the guard's
    // bound from the top limbs must not wrap around.
    mpf_complex_set_d(&st.s.dimensions[5], 0x1p384, 1e90);
    mpf_t low;
    mpf_init_set_d(low, 0x1p128);
    mpf_sub(st.s.dimensions[5].real, st.s.dimensions[5].real, low);
    mpf_clear(low);
    ASSERT_EQ(st.s.dimensions[5].real->_mp_d[st.s.dimensions[5].real->_mp_size - 1], ~mp_limb_t{0});
    // Both parts t 2^320 with the top limbs t near the bound that lets the
    // guard skip the magnitude: 9.97e99 and 1.21e100.
    mpf_complex_set_d(&st.s.dimensions[6], 3299.5 * 0x1p320, 3299.5 * 0x1p320);
    mpf_complex_set_d(&st.s.dimensions[7], 4000.5 * 0x1p320, -4000.5 * 0x1p320);
    MpfComplex before[8];
    for (int i = 0; i < 8; ++i) {
        mpf_complex_init(&before[i]);
        mpf_complex_set(&before[i], &st.s.dimensions[i]);
    }
    runaway_guard(&st.s);

    for (int i : {0, 3, 6}) {
        EXPECT_EQ(mpf_cmp(st.s.dimensions[i].real, before[i].real), 0) << "D" << i + 1;
        EXPECT_EQ(mpf_cmp(st.s.dimensions[i].imag, before[i].imag), 0) << "D" << i + 1;
    }
    for (int i : {1, 2, 4, 5, 7}) {
        EXPECT_NEAR(mpf_complex_abs(&st.s.dimensions[i]) / 1e50, 1.0, 1e-14) << "D" << i + 1;
        const double ratio = mpf_get_d(before[i].real) / mpf_get_d(before[i].imag);
        EXPECT_NEAR(re(st.s, i) / im(st.s, i) / ratio, 1.0, 1e-15) << "D" << i + 1;
    }
    for (MpfComplex &z : before) mpf_complex_clear(&z);
}

TEST_F(StepTest, FirstTickPrintsTheStatusBlock)
{
    StartupState st;
    const std::string block = capture([&](FILE *out) { evolution_tick(&st.s, out); });
    EXPECT_EQ(block, EXPECTED_FIRST_STATUS_BLOCK);
    EXPECT_EQ(st.s.evolution_count, 1u);
}

TEST_F(StepTest, FeedbackTickComesEveryHundredTicks)
{
    StartupState st;
    capture([&](FILE *out) { evolution_tick(&st.s, out); });
    const uint64_t seed_after_startup = g_det_seed;
    const std::string quiet = capture([&](FILE *out) {
        for (int t = 1; t < 100; ++t) evolution_tick(&st.s, out);
    });
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(g_det_seed, seed_after_startup);  // no feedback yet
    EXPECT_EQ(st.s.evolution_count, 100u);

    const std::string text = capture([&](FILE *out) { evolution_tick(&st.s, out); });
    // On the first controller call the previous CV is 100, so the falling
    // trend moves Pluck on to Sustain before the block is printed.
    EXPECT_EQ(text.rfind("[PHASE] Pluck → Sustain: CV=", 0), 0u) << text;
    EXPECT_NE(text.find("%, trend=-0.99"), std::string::npos) << text;
    EXPECT_NE(text.find(", K/γ=66.7:1\nEvolution: 100 │ Phase: Sustain │ K/γ: 66.7:1 │ Ω: 1.0"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 3), "]\n\n");
    EXPECT_NE(g_det_seed, seed_after_startup);
    EXPECT_EQ(g_current_phase, PHASE_SUSTAIN);
    EXPECT_EQ(st.s.evolution_count, 101u);
}

}  // namespace

// The status block's numbers: format_fixed against snprintf's "%.2f" (the
// amplitudes), "%.1f" (the Dn values and K/γ), "%.4f" (Ω) and every other
// number of decimals it takes, on values log-spread over [1e-3, 1e100],
// each with its neighbours, more thinly over [1e-40, 1e308], and on values
// that lie on or next to a tie of the last decimal (k + 0.005, k + 0.05,
// 0.125, 2.5e-3, which the binary value makes ties or not).
TEST(StatusTextTest, NumbersAsPrintfFormatsThem)
{
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.005,
                                  0.015,
                                  0.125,
                                  0.375,
                                  2.675,
                                  1.005,
                                  0.05,
                                  0.25,
                                  0.45,
                                  1e99,
                                  3e99,
                                  1e100,
                                  1.7976931348623157e308,
                                  -1.7976931348623157e308,
                                  -2.5,
                                  0.0025,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    for (int k = 0; k <= 20000; ++k) {
        const double x = std::pow(10.0, -3.0 + 103.0 * k / 20000.0);
        values.insert(values.end(), {x, std::nextafter(x, 0.0), std::nextafter(x, 2 * x)});
    }
    // Beyond the program's range, up to the largest double and down to
    // fractions of more than a hundred bits.
    for (int k = 0; k <= 4000; ++k) {
        const double x = std::pow(10.0, -40.0 + 348.0 * k / 4000.0);
        values.insert(values.end(), {x, -std::nextafter(x, 0.0)});
    }
    for (int k = 0; k < 2000; ++k) {
        for (double tie : {(k * 0.01 + 0.005) * (k % 7 == 0 ? 1e6 : 1.0), k * 0.1 + 0.05}) {
            values.insert(values.end(),
                          {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 2 * tie)});
        }
        values.insert(values.end(), {k + 0.125, k + 0.375, k + 0.625, k + 0.25, k + 0.75});
    }
    for (int decimals = 0; decimals <= MAX_FIXED_DECIMALS; ++decimals) {
        for (double x : values) {
            char want[400];
            std::snprintf(want, sizeof want, "%.*f", decimals, x);
            const FixedText got = format_fixed(x, decimals);
            ASSERT_STREQ(got.text, want) << decimals << " decimals of " << std::hexfloat << x;
            ASSERT_EQ(got.size, std::strlen(want));
        }
    }
}

namespace {

// Right but where the product has a limb of zeros (powers of ten).
bool large_wrong_on_zero_limbs(double x, int decimals, FixedText &t)
{
    if (!format_fixed_large(x, decimals, t)) return false;
    if (std::strstr(t.text, "000000000") != nullptr) t.text[t.size - 4] = '1';
    return true;
}

// Right but for the largest exponents.
bool large_wrong_at_the_top(double x, int decimals, FixedText &t)
{
    if (!format_fixed_large(x, decimals, t)) return false;
    if (std::fabs(x) > 0x1p1000) t.text[1] ^= 1;
    return true;
}

// Right but for negative numbers.
bool large_wrong_on_negatives(double x, int decimals, FixedText &t)
{
    if (!format_fixed_large(x, decimals, t)) return false;
    if (x < 0) t.text[t.size - 1] ^= 1;
    return true;
}

// Right but that it ends a text of no decimals with a point.
bool large_wrong_without_decimals(double x, int decimals, FixedText &t)
{
    if (!format_fixed_large(x, decimals, t)) return false;
    if (decimals == 0) {
        t.text[t.size++] = '.';
        t.text[t.size] = '\0';
    }
    return true;
}

// Right but that it takes numbers below 2^63 too.
bool large_taking_small_numbers(double x, int decimals, FixedText &t)
{
    if (std::fabs(x) < 0x1p63 && std::isfinite(x)) {
        t = format_fixed(x, decimals);
        return true;
    }
    return format_fixed_large(x, decimals, t);
}

}  // namespace

// The whole numbers of 2^63 and more, as snprintf's "%.<d>f" gives them:
// every exponent with the smallest, the largest and drawn significands,
// both signs.
TEST(StatusTextTest, LargeNumbersAsPrintfFormatsThem)
{
    std::mt19937_64 random(17);
    std::vector<double> values;
    for (int e = 11; e <= 971; ++e) {
        for (const uint64_t m :
             {uint64_t{1} << 52, (uint64_t{1} << 53) - 1, (uint64_t{1} << 52) | (random() >> 12),
              (uint64_t{1} << 52) | (random() >> 12), (uint64_t{1} << 52) | 1}) {
            const double x = std::ldexp(static_cast<double>(m), e);
            values.insert(values.end(), {x, -x});
        }
    }
    for (int k = 0; k <= 20000; ++k) {
        const double x = std::pow(10.0, 19.0 + 289.0 * k / 20000.0);
        values.insert(values.end(), {x, std::nextafter(x, 0.0), std::nextafter(x, 2 * x)});
    }
    for (int p = 19; p <= 308; ++p) values.push_back(std::pow(10.0, p));
    for (int decimals = 0; decimals <= MAX_FIXED_DECIMALS; ++decimals) {
        for (const double x : values) {
            if (std::isinf(x)) continue;
            char want[400];
            std::snprintf(want, sizeof want, "%.*f", decimals, x);
            FixedText got;
            ASSERT_TRUE(format_fixed_large(x, decimals, got)) << std::hexfloat << x;
            ASSERT_STREQ(got.text, want) << decimals << " decimals of " << std::hexfloat << x;
            ASSERT_EQ(got.size, std::strlen(want));
            const FixedText through = format_fixed(x, decimals);
            ASSERT_STREQ(through.text, want);
        }
    }
    FixedText unused;
    EXPECT_FALSE(format_fixed_large(0x1.fffffffffffffp62, 2, unused));
    EXPECT_FALSE(format_fixed_large(-0x1p62, 2, unused));
    EXPECT_FALSE(format_fixed_large(std::numeric_limits<double>::infinity(), 2, unused));
    EXPECT_FALSE(format_fixed_large(1e99, MAX_FIXED_DECIMALS + 1, unused));
}

TEST(StatusTextTest, LargeNumbersCheckCatchesAWrongForm)
{
    EXPECT_TRUE(format_fixed_large_agrees(format_fixed_large));
    EXPECT_TRUE(format_fixed_large_in_use());
    EXPECT_FALSE(format_fixed_large_agrees(large_wrong_on_zero_limbs));
    EXPECT_FALSE(format_fixed_large_agrees(large_wrong_at_the_top));
    EXPECT_FALSE(format_fixed_large_agrees(large_taking_small_numbers));
    EXPECT_FALSE(format_fixed_large_agrees(large_wrong_on_negatives));
    EXPECT_FALSE(format_fixed_large_agrees(large_wrong_without_decimals));
}
