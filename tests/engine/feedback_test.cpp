// The hybrid feedback: its text mix, entropy and damping, and what one call
// does to the state and the generator.
#include "engine_internal.h"
#include "support/engine_fixture.h"

#include <mpfr.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using FeedbackTest = EngineTest;

TEST_F(FeedbackTest, AdvancesTheGeneratorBy128Draws)
{
    StartupState st;
    const uint64_t entry = g_det_seed;
    for (uint64_t j = 0; j < 128; ++j) det_rand(1000 * j);
    const uint64_t want = g_det_seed;

    g_det_seed = entry;
    apply_hybrid_feedback(&st.s, 5.0);
    EXPECT_EQ(g_det_seed, want);
}

TEST_F(FeedbackTest, TextMixFillsHalfSlots)
{
    StartupState st;
    for (MpfComplex &z : st.s.dimensions) mpf_complex_set_d(&z, 0.0, 0.0);
    mpf_complex_set_d(&st.s.dimensions[0], 0.0, 0.1);   // zero real part
    mpf_complex_set_d(&st.s.dimensions[1], -1.5, 5.0);  // short texts
    mpf_set_ui(st.s.dimensions[2].real, 1);
    mpf_div_ui(st.s.dimensions[2].real, st.s.dimensions[2].real, 3);  // long text
    mpf_set_d(st.s.dimensions[2].imag, -0.25);

    // GMP's digit strings: sign, digits, no point, no exponent; 0.1 as a
    // double is 0.1000000000000000055511151231257827...
    const struct {
        int offset;
        const char *text;
    } texts[] = {{8, "10000000"}, {16, "-15"}, {24, "5"}, {32, "33333333"}, {40, "-25"}};
    uint8_t want[FEEDBACK_MIX_BYTES];
    std::memset(want, 0xA5, sizeof want);
    for (const auto &t : texts) {
        for (std::size_t k = 0; t.text[k] != '\0'; ++k) {
            want[t.offset + static_cast<int>(k)] ^= static_cast<uint8_t>(t.text[k]);
        }
    }

    uint8_t mix[FEEDBACK_MIX_BYTES];
    std::memset(mix, 0xA5, sizeof mix);  // bytes beyond a text keep their value
    feedback_text_mix(&st.s, mix);
    for (int k = 0; k < FEEDBACK_MIX_BYTES; ++k) {
        EXPECT_EQ(mix[k], want[k]) << "byte " << k;
    }
}

TEST_F(FeedbackTest, EntropyOfDigest)
{
    uint8_t digest[32];
    std::memset(digest, 255, sizeof digest);
    EXPECT_EQ(feedback_entropy(digest), 0.0);  // p = 1 contributes 0
    std::memset(digest, 0, sizeof digest);
    EXPECT_EQ(feedback_entropy(digest), 0.0);  // zero bytes contribute nothing
    std::memset(digest, 94, sizeof digest);
    EXPECT_NEAR(feedback_entropy(digest), 16.98, 0.005);  // the maximum
    for (int k = 0; k < 32; k += 2) digest[k] = 0;
    EXPECT_NEAR(feedback_entropy(digest), 16.98 / 2, 0.005);
}

// a - want, formed exactly (hi + lo holds 64 bits) and rounded to double;
// want is the decimal text of a number, or of 1 - 0.0002 min(ln(1 + 2H) *
// strength, 100) evaluated at 256 bits.
double damping_error(FeedbackDamping a, const char *want)
{
    mpfr_t x;
    mpfr_t w;
    mpfr_init2(x, 256);
    mpfr_init2(w, 256);
    mpfr_set_d(x, a.hi, MPFR_RNDN);
    mpfr_add_d(x, x, a.lo, MPFR_RNDN);
    mpfr_set_str(w, want, 10, MPFR_RNDN);
    mpfr_sub(x, x, w, MPFR_RNDN);
    const double error = mpfr_get_d(x, MPFR_RNDN);
    mpfr_clear(w);
    mpfr_clear(x);
    return error;
}

std::string exact_damping(double entropy, double strength)
{
    mpfr_t x;
    mpfr_init2(x, 256);
    mpfr_set_d(x, entropy, MPFR_RNDN);
    mpfr_mul_2ui(x, x, 1, MPFR_RNDN);
    mpfr_log1p(x, x, MPFR_RNDN);
    mpfr_mul_d(x, x, strength, MPFR_RNDN);
    if (mpfr_cmp_ui(x, 100) > 0) mpfr_set_ui(x, 100, MPFR_RNDN);
    mpfr_mul_ui(x, x, 2, MPFR_RNDN);
    mpfr_div_ui(x, x, 10000, MPFR_RNDN);
    mpfr_ui_sub(x, 1, x, MPFR_RNDN);
    char text[128];
    mpfr_snprintf(text, sizeof text, "%.70Rf", x);
    mpfr_clear(x);
    return text;
}

TEST_F(FeedbackTest, DampingFactorStaysInItsRange)
{
    for (const double strength : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
        const FeedbackDamping a = feedback_damping(3.0, strength);
        EXPECT_EQ(a.hi, 1.0);
        EXPECT_EQ(a.lo, 0.0);
    }
    EXPECT_EQ(feedback_damping(0.0, 5.0).hi, 1.0);
    EXPECT_NEAR(damping_error(feedback_damping(3.0, 1e300), "0.98"), 0.0, 1e-18);
    // With strength 5 and the largest entropy: 1 - 0.001 ln(1 + 2 * 16.98).
    EXPECT_NEAR(feedback_damping(16.98, 5.0).hi, 0.9964458, 1e-7);
    EXPECT_GT(feedback_damping(16.98, 5.0).hi, 0.99644);
}

TEST_F(FeedbackTest, DampingHasExtendedPrecision)
{
    // Each step rounded to 64 bits, as 80-bit extended arithmetic rounds:
    // a is within 2^-64 of the exact value (its own last bit is 2^-64 in
    // [0.5, 1)), and hi is a rounded to double.
    for (const double entropy : {0.5, 1.0, 3.7, 8.0, 12.25, 16.98}) {
        for (const double strength : {5.0, 1.0, 0.3, 3000.0}) {
            SCOPED_TRACE(testing::Message() << "H " << entropy << ", strength " << strength);
            const FeedbackDamping a = feedback_damping(entropy, strength);
            EXPECT_LE(std::fabs(damping_error(a, exact_damping(entropy, strength).c_str())), 0x1p-64);
            EXPECT_LE(std::fabs(a.lo), 0x1p-54);
        }
    }
}

TEST_F(FeedbackTest, StrengthSetsTheDampingOfAmplitudesAndPhases)
{
    const struct {
        double strength;
        double factor;  // expected a
    } cases[] = {{-1.0, 1.0}, {1e300, 0.98}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.strength);
        reset_engine_globals();
        StartupState st;
        double re_before[8], im_before[8], phase_before[8], freq_before[8];
        for (int i = 0; i < 8; ++i) {
            re_before[i] = re(st.s, i);
            im_before[i] = im(st.s, i);
            phase_before[i] = st.s.phase[i];
            freq_before[i] = st.s.freq[i];
        }
        apply_hybrid_feedback(&st.s, c.strength);
        for (int i = 0; i < 8; ++i) {
            EXPECT_NEAR(re(st.s, i), re_before[i] * c.factor, 1e-15) << "D" << i + 1;
            EXPECT_NEAR(im(st.s, i), im_before[i] * c.factor, 1e-16) << "D" << i + 1;
            EXPECT_NEAR(st.s.phase[i], phase_before[i] * c.factor, 1e-15) << "D" << i + 1;
            // Frequencies are nudged by at most 0.05% (1 + 0.001 Dn).
            const double bound = 0.0005 * (1 + 0.001 * mpf_get_d(st.s.dn[i])) + 1e-15;
            EXPECT_LE(std::fabs(st.s.freq[i] / freq_before[i] - 1), bound) << "D" << i + 1;
        }
        if (c.strength < 0) {
            for (int i = 0; i < 8; ++i) EXPECT_EQ(st.s.phase[i], phase_before[i]);
        }
        // Omega grows by 0.001 H, H in [0, 16.98].
        EXPECT_GE(mpf_get_d(st.s.omega), 1.0);
        EXPECT_LE(mpf_get_d(st.s.omega), 1.0 + 0.01699);
    }
}

TEST_F(FeedbackTest, DnRelaxesAHundredthTowardItsTarget)
{
    StartupState st;
    mpf_set_d(st.s.dn[4], 1000.0);  // target at omega = 1 is 31.73...
    mpf_t target;
    mpf_init2(target, GMP_PRECISION_BITS);
    compute_Dn_r_mpf(target, 5, st.s.r[4], st.s.omega);
    const double want = 1000.0 + (mpf_get_d(target) - 1000.0) / 100;
    compute_Dn_r_mpf(target, 8, st.s.r[7], st.s.omega);
    apply_hybrid_feedback(&st.s, 5.0);
    EXPECT_NEAR(mpf_get_d(st.s.dn[4]), want, 1e-12);
    // A dimension already at its target (with omega at entry) stays there.
    EXPECT_EQ(mpf_cmp(st.s.dn[7], target), 0);
    mpf_clear(target);
}

TEST_F(FeedbackTest, SuccessiveCallsDiffer)
{
    StartupState first;
    reset_engine_globals();
    StartupState second;  // the same state as first
    apply_hybrid_feedback(&first.s, 5.0);
    apply_hybrid_feedback(&second.s, 5.0);  // same state, generator advanced
    bool differ = false;
    for (int i = 0; i < 8; ++i) differ = differ || first.s.freq[i] != second.s.freq[i];
    EXPECT_TRUE(differ);
}

}  // namespace
