// SPDX-License-Identifier: MIT
// The hybrid feedback: its text mix, entropy and damping, and what one call
// does to the state and the generator.
#include "detmath/det_math.h"
#include "engine_internal.h"
#include "support/engine_fixture.h"

#include <mpfr.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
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

// GMP's own text of x, as far as the feedback takes it.
std::string gmp_text_head(mpf_srcptr x)
{
    mp_exp_t exponent;
    char *text = mpf_get_str(nullptr, &exponent, 10, 50, x);
    std::string head(text, std::min<std::size_t>(std::strlen(text), TEXT_HEAD));
    void (*free_text)(void *, std::size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_text);
    free_text(text, std::strlen(text) + 1);
    return head;
}

std::string text_head(mpf_srcptr x)
{
    char head[TEXT_HEAD];
    const int n = feedback_text_head(x, head);
    return std::string(head, static_cast<std::size_t>(n));
}

// The heads formed from the limbs against GMP's text: numbers whose later
// digits carry into the leading ones or round at the 50th digit, powers of
// ten and their neighbours, and exponents at the ends of the range the
// limbs decide and beyond it.
TEST_F(FeedbackTest, TextHeadIsGmpsAtCarriesAndPowersOfTen)
{
    const char *cases[] = {"99999999.5",
                           "9999999.5",
                           "-9999999.5",
                           "-999999.95",
                           "99999999.99999999999999999999",
                           "0.99999999999999999999999999999999999999999999999999999",
                           "99999999.00000000001",
                           "12345678.000000000000000000000000000000000000000001",
                           "1234567850000000000000000000000000000000000000000049999",
                           "1234567850000000000000000000000000000000000000000050000",
                           "99999999999999999999999999999999999999999999999999499",
                           "99999999999999999999999999999999999999999999999999500",
                           "1.5",
                           "-1.5",
                           "12345678",
                           "-1234567",
                           "1e7",
                           "1e8",
                           "-1e7",
                           "1e100",
                           "9.9999999999999999999999999999e99",
                           "1.00000000000000000000000000001e100",
                           "1e-40",
                           "1e-43",
                           "1e-44",
                           "-3e-45",
                           "1e125",
                           "9e126",
                           "1e127",
                           "1e128",
                           "1e300",
                           "-1e-300",
                           "1e-1000",
                           "7e1000"};
    ScopedMpf x(GMP_PRECISION_BITS);
    for (const char *decimal : cases) {
        ASSERT_EQ(mpf_set_str(x, decimal, 10), 0) << decimal;
        EXPECT_EQ(text_head(x), gmp_text_head(x)) << decimal;
        mpf_neg(x, x);
        EXPECT_EQ(text_head(x), gmp_text_head(x)) << "-(" << decimal << ")";
    }
    mpf_set_ui(x, 0);
    EXPECT_EQ(text_head(x), "");
}

// The same on random limbs of every size the state's numbers have, with
// runs of all-one and zero limbs below the top, over exponents from far
// below the range the limbs decide to far above it.
TEST_F(FeedbackTest, TextHeadIsGmpsOnRandomLimbs)
{
    std::mt19937_64 random(31);
    ScopedMpf number(GMP_PRECISION_BITS);
    mpf_ptr x = number;
    int mismatches = 0;
    for (int round = 0; round < 300000; ++round) {
        const int size = 1 + static_cast<int>(random() % static_cast<uint64_t>(x->_mp_prec));
        const uint64_t fill = random() % 4;
        for (int k = 0; k < size; ++k) {
            const uint64_t limb = random();
            x->_mp_d[k] = fill == 1 ? ~uint64_t{0} : fill == 2 ? 0 : limb;
        }
        x->_mp_d[size - 1] = random() >> (random() % 64) | 1;
        x->_mp_size = random() % 2 == 0 ? size : -size;
        x->_mp_exp = static_cast<mp_exp_t>(random() % 48) - 24;
        if (text_head(x) != gmp_text_head(x) && ++mismatches <= 10) {
            ADD_FAILURE() << "limbs of " << size << " at exponent " << x->_mp_exp << ": "
                          << text_head(x) << " against GMP's " << gmp_text_head(x);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// phase * a as 80-bit extended arithmetic forms it: a's 64 bits times the
// phase rounded to 64 bits, then to double.
double mpfr_damped_phase(double phase, FeedbackDamping a)
{
    mpfr_t x;
    mpfr_init2(x, 64);
    mpfr_set_d(x, a.hi, MPFR_RNDN);
    mpfr_add_d(x, x, a.lo, MPFR_RNDN);
    mpfr_mul_d(x, x, phase, MPFR_RNDN);
    const double result = mpfr_get_d(x, MPFR_RNDN);
    mpfr_clear(x);
    return result;
}

TEST_F(FeedbackTest, DampedPhaseIsMpfrsAt64Bits)
{
    // Ties at 53 bits made by the rounding to 64, and phases at the ends of
    // the double's range and past them.
    const FeedbackDamping tie_factor = {0x1.4164d8393eed0p-1, -0x1.dd8p-55};
    const double edges[] = {0x1.9ef61963072a7p+2,
                            -0x1.fba7f1bb1f63bp+2,
                            0.0,
                            -0.0,
                            0x1p-1074,
                            0x1p-1022,
                            0x1.0000000000001p-1022,
                            1.7976931348623157e308,
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (const FeedbackDamping a : {tie_factor, FeedbackDamping{1.0, 0.0},
                                    feedback_damping(3.0, 1e300), feedback_damping(16.98, 5.0)}) {
        for (const double phase : edges) {
            const double got = feedback_damp_phase(phase, a);
            const double want = mpfr_damped_phase(phase, a);
            EXPECT_TRUE(std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(want) ||
                        (std::isnan(got) && std::isnan(want)))
                << std::hexfloat << phase << " * " << a.hi << " + " << a.lo << ": " << got
                << " against " << want;
        }
    }
    std::mt19937_64 random(7);
    int mismatches = 0;
    for (int round = 0; round < 200000; ++round) {
        const double entropy = static_cast<double>(random() % 17000) / 1000.0;
        const double strength = static_cast<double>(random() % 4000) / 100.0;
        const FeedbackDamping a = feedback_damping(entropy, strength);
        const uint64_t bits = random();
        // Phases of every size around the program's, and any bits at all.
        const double phase = round % 4 == 0 ? std::bit_cast<double>(bits)
                                            : std::ldexp(static_cast<double>(bits >> 11),
                                                         static_cast<int>(random() % 64) - 80) *
                                                  (bits % 2 == 0 ? 1.0 : -1.0);
        const double got = feedback_damp_phase(phase, a);
        const double want = mpfr_damped_phase(phase, a);
        if (std::bit_cast<uint64_t>(got) != std::bit_cast<uint64_t>(want) &&
            !(std::isnan(got) && std::isnan(want)) && ++mismatches <= 10) {
            ADD_FAILURE() << std::hexfloat << phase << " * " << a.hi << " + " << a.lo << ": " << got
                          << " against " << want;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The damping factor as 80-bit extended arithmetic forms it, each step
// rounded to 64 bits in MPFR.
FeedbackDamping mpfr_damping(double entropy, double strength)
{
    mpfr_t x;
    mpfr_t rate;
    mpfr_inits2(64, x, rate, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_str(rate, "0.0002", 10, MPFR_RNDN);
    mpfr_set_d(x, entropy, MPFR_RNDN);
    mpfr_mul_2ui(x, x, 1, MPFR_RNDN);
    mpfr_add_ui(x, x, 1, MPFR_RNDN);
    mpfr_log(x, x, MPFR_RNDN);
    mpfr_mul_d(x, x, strength, MPFR_RNDN);
    if (mpfr_nan_p(x) || mpfr_sgn(x) < 0) mpfr_set_ui(x, 0, MPFR_RNDN);
    if (mpfr_cmp_ui(x, 100) > 0) mpfr_set_ui(x, 100, MPFR_RNDN);
    mpfr_mul(x, x, rate, MPFR_RNDN);
    mpfr_ui_sub(x, 1, x, MPFR_RNDN);
    const double hi = mpfr_get_d(x, MPFR_RNDN);
    mpfr_sub_d(x, x, hi, MPFR_RNDN);
    const FeedbackDamping a = {hi, mpfr_get_d(x, MPFR_RNDN)};
    mpfr_clears(x, rate, static_cast<mpfr_ptr>(nullptr));
    return a;
}

bool same_damping(FeedbackDamping got, FeedbackDamping want)
{
    return std::bit_cast<uint64_t>(got.hi) == std::bit_cast<uint64_t>(want.hi) &&
           std::bit_cast<uint64_t>(got.lo) == std::bit_cast<uint64_t>(want.lo);
}

// The damping formed by integers against MPFR's, bit for bit: entropies of
// every size (1 + 2H inexact at 64 bits below 2^-12), strengths that reach
// the clamp at 100 or stop just short of it, tiny and huge ones, and the
// ones that leave a = 1.
TEST_F(FeedbackTest, DampingIsMpfrsStepByStep)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const double entropies[] = {0.0, 0x1p-70, 0x1p-13, 0x1.8p-12, 0.5,
                                1.0, 3.7,     16.98,   1e12,      1e300};
    for (const double entropy : entropies) {
        // ln(1 + 2H) strength = 100 exactly where strength is 100 / ln(1 + 2H).
        const double at_clamp = 100.0 / std::log1p(2 * entropy);
        for (const double strength :
             {5.0, 1.0, 0.0, -0.0, -2.0, 1e-300, 1e300, nan, infinity, at_clamp,
              std::nextafter(at_clamp, 0.0), std::nextafter(at_clamp, infinity)}) {
            EXPECT_TRUE(
                same_damping(feedback_damping(entropy, strength), mpfr_damping(entropy, strength)))
                << std::hexfloat << "H " << entropy << ", strength " << strength;
        }
    }
    std::mt19937_64 random(11);
    int mismatches = 0;
    for (int round = 0; round < 100000; ++round) {
        const double entropy = round % 2 == 0 ? static_cast<double>(random() % 17000000) / 1e6
                                              : std::ldexp(static_cast<double>(random() >> 11),
                                                           -53 - static_cast<int>(random() % 40));
        const double strength = round % 3 == 0 ? 5.0
                                               : std::ldexp(static_cast<double>(random() >> 11),
                                                            static_cast<int>(random() % 40) - 73);
        if (!same_damping(feedback_damping(entropy, strength), mpfr_damping(entropy, strength)) &&
            ++mismatches <= 10) {
            ADD_FAILURE() << std::hexfloat << "H " << entropy << ", strength " << strength;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(FeedbackTest, FastFormsAgreeWithTheLinkedLibraries)
{
    EXPECT_TRUE(feedback_paths_agree());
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

// The byte logarithms come from a table: the sum must be the one formed
// with det_log2 at each byte, to the bit.
TEST_F(FeedbackTest, EntropyAsEachByteLogarithmGivesIt)
{
    uint8_t digest[32];
    for (int round = 0; round < 64; ++round) {
        for (int k = 0; k < 32; ++k) digest[k] = static_cast<uint8_t>((round * 32 + k) * 37 % 256);
        double sum = 0.0;
        for (int k = 0; k < 32; ++k) {
            if (digest[k] == 0) continue;
            const double p = digest[k] / 255.0;
            sum += p * det_log2(p);
        }
        EXPECT_EQ(std::bit_cast<uint64_t>(feedback_entropy(digest)), std::bit_cast<uint64_t>(-sum))
            << "round " << round;
    }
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
            EXPECT_LE(std::fabs(damping_error(a, exact_damping(entropy, strength).c_str())),
                      0x1p-64);
            EXPECT_LE(std::fabs(a.lo), 0x1p-54);
        }
    }
}

// The hybrid feedback written out step by step, for comparison with
// apply_hybrid_feedback: GMP's digit strings, OpenSSL's SHA-256, the entropy
// and the damping factor in MPFR at 128 bits, the updates in double and in
// 256-bit mpf arithmetic in the feedback's own order. The generator's
// draws are det_rand's, read off g_det_seed. Leaves g_det_seed as the
// feedback does; returns the digest.
std::array<uint8_t, 32> reference_feedback(AnalogState *s, double strength)
{
    uint8_t mix[128] = {};
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_srcptr parts[2] = {s->dimensions[i].real, s->dimensions[i].imag};
        for (int half = 0; half < 2; ++half) {
            mp_exp_t exponent;
            char *text = mpf_get_str(nullptr, &exponent, 10, 50, parts[half]);
            for (int k = 0; k < 8 && text[k] != '\0'; ++k) {
                mix[16 * i + 8 * half + k] ^= static_cast<uint8_t>(text[k]);
            }
            // GMP's allocator made the text; its free function takes the size.
            void (*free_text)(void *, std::size_t);
            mp_get_memory_functions(nullptr, nullptr, &free_text);
            free_text(text, std::strlen(text) + 1);
        }
    }
    for (int j = 0; j < 128; ++j) {
        det_rand(1000u * static_cast<uint64_t>(j));
        const uint64_t u = g_det_seed >> 32;
        mix[j] ^= static_cast<uint8_t>(u * 255 / 4294967295u);
    }
    std::array<uint8_t, 32> b;
    SHA256(mix, sizeof mix, b.data());

    mpfr_t h, p, a;
    mpfr_inits2(128, h, p, a, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_zero(h, 1);
    for (const uint8_t byte : b) {
        if (byte == 0) continue;
        mpfr_set_ui(p, byte, MPFR_RNDN);
        mpfr_div_ui(p, p, 255, MPFR_RNDN);
        mpfr_log2(a, p, MPFR_RNDN);
        mpfr_mul(a, a, p, MPFR_RNDN);
        mpfr_sub(h, h, a, MPFR_RNDN);
    }
    const double entropy = mpfr_get_d(h, MPFR_RNDN);
    // a = 1 - 0.0002 x, x = ln(1 + 2H) * strength clamped to [0, 100].
    mpfr_mul_2ui(a, h, 1, MPFR_RNDN);
    mpfr_log1p(a, a, MPFR_RNDN);
    mpfr_mul_d(a, a, strength, MPFR_RNDN);
    if (mpfr_nan_p(a) || mpfr_sgn(a) < 0) mpfr_set_zero(a, 1);
    if (mpfr_cmp_ui(a, 100) > 0) mpfr_set_ui(a, 100, MPFR_RNDN);
    mpfr_mul_ui(a, a, 2, MPFR_RNDN);
    mpfr_div_ui(a, a, 10000, MPFR_RNDN);
    mpfr_ui_sub(a, 1, a, MPFR_RNDN);

    mpf_t target, factor;
    mpf_init2(target, GMP_PRECISION_BITS);
    mpf_init2(factor, GMP_PRECISION_BITS);
    mpf_set_d(factor, mpfr_get_d(a, MPFR_RNDN));
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        const double q = b[static_cast<std::size_t>(i)] / 255.0 - 0.5;
        const double d = mpf_get_d(s->dn[i]);
        s->freq[i] *= 1 + q * 0.001 * (1 + 0.001 * d);
        compute_Dn_r_mpf(target, i + 1, s->r[i], s->omega);
        mpf_sub(target, target, s->dn[i]);
        mpf_div_ui(target, target, 100);
        mpf_add(s->dn[i], s->dn[i], target);
        mpf_mul(s->dimensions[i].real, s->dimensions[i].real, factor);
        mpf_mul(s->dimensions[i].imag, s->dimensions[i].imag, factor);
        mpfr_mul_d(p, a, s->phase[i], MPFR_RNDN);
        s->phase[i] = mpfr_get_d(p, MPFR_RNDN);
    }
    mpf_set_d(target, 0.001 * entropy);
    mpf_add(s->omega, s->omega, target);
    mpf_clear(factor);
    mpf_clear(target);
    mpfr_clears(h, p, a, static_cast<mpfr_ptr>(nullptr));
    return b;
}

// |x - y| / |y| for 256-bit numbers, as a double (0 when both are 0).
double relative_difference(mpf_srcptr x, mpf_srcptr y)
{
    if (mpf_sgn(y) == 0) return mpf_sgn(x) == 0 ? 0.0 : 1.0;
    mpf_t d;
    mpf_init2(d, GMP_PRECISION_BITS);
    mpf_sub(d, x, y);
    mpf_div(d, d, y);
    const double r = std::fabs(mpf_get_d(d));
    mpf_clear(d);
    return r;
}

// What the feedback left in got against what the reference left in want.
// The digest, the frequencies and dn are exact (the same bytes, the same
// double and mpf operations); the entropy is within a few ulp of MPFR's (the
// engine's base-2 logarithm is within 1 ulp), so the damping factor and Ω
// are compared to rounding.
void expect_same_feedback(const AnalogState &got, const AnalogState &want)
{
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        SCOPED_TRACE(testing::Message() << "D" << i + 1);
        EXPECT_EQ(got.freq[i], want.freq[i]);
        EXPECT_EQ(mpf_cmp(got.dn[i], want.dn[i]), 0);
        EXPECT_LE(relative_difference(got.dimensions[i].real, want.dimensions[i].real), 0x1p-52);
        EXPECT_LE(relative_difference(got.dimensions[i].imag, want.dimensions[i].imag), 0x1p-52);
        EXPECT_NEAR(got.phase[i], want.phase[i], std::fabs(want.phase[i]) * 0x1p-52);
    }
    // H is within 1e-13 of MPFR's, and Ω grows by 0.001 H.
    EXPECT_LE(relative_difference(got.omega, want.omega), 1e-16);
}

// to = from, every field (both initialised).
void copy_state(AnalogState *to, const AnalogState &from)
{
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_complex_set(&to->dimensions[i], &from.dimensions[i]);
        mpf_set(to->dn[i], from.dn[i]);
        mpf_set(to->r[i], from.r[i]);
        to->freq[i] = from.freq[i];
        to->phase[i] = from.phase[i];
    }
    mpf_set(to->omega, from.omega);
}

// Gives both states the same values: start-up's, with the text cases of a
// zero real part, negative parts and a long expansion in D1 to D3.
void set_text_cases(AnalogState *s)
{
    mpf_complex_set_d(&s->dimensions[0], 0.0, 0.1);
    mpf_complex_set_d(&s->dimensions[1], -1.5, -5.0);
    mpf_set_ui(s->dimensions[2].real, 1);
    mpf_div_ui(s->dimensions[2].real, s->dimensions[2].real, 3);
}

TEST_F(FeedbackTest, StrengthSetsTheDampingOfAmplitudesAndPhases)
{
    // Negative and NaN strengths leave amplitudes and phases undamped; a
    // huge one reaches the clamp (a = 0.98).
    const double strengths[] = {5.0,  1.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                1e300};
    for (const bool text_cases : {false, true}) {
        for (const double strength : strengths) {
            SCOPED_TRACE(testing::Message()
                         << "strength " << strength << (text_cases ? ", text cases" : ""));
            reset_engine_globals();
            StartupState got;
            reset_engine_globals();
            StartupState want;
            if (text_cases) {
                set_text_cases(&got.s);
                set_text_cases(&want.s);
            }
            const double phase_before = want.s.phase[3];
            const uint64_t entry = g_det_seed;
            reference_feedback(&want.s, strength);
            const uint64_t after = g_det_seed;
            g_det_seed = entry;
            apply_hybrid_feedback(&got.s, strength);
            EXPECT_EQ(g_det_seed, after);
            expect_same_feedback(got.s, want.s);
            if (!(strength > 0)) {
                EXPECT_EQ(got.s.phase[3], phase_before);
            } else if (strength == 1e300) {
                EXPECT_DOUBLE_EQ(got.s.phase[3], phase_before * 0.98);
            }
        }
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
    // Two calls on one state, each followed by the reference from the state
    // the call started from: the second digest differs from the first, as
    // the generator has moved on, and each call's result is the reference's.
    StartupState got;
    StartupState want;
    std::array<uint8_t, 32> digests[2];
    for (auto &digest : digests) {
        copy_state(&want.s, got.s);
        const uint64_t entry = g_det_seed;
        digest = reference_feedback(&want.s, 5.0);
        g_det_seed = entry;
        apply_hybrid_feedback(&got.s, 5.0);
        expect_same_feedback(got.s, want.s);
    }
    EXPECT_NE(digests[0], digests[1]);
}
}  // namespace

namespace {

bool same_float(mpf_srcptr a, mpf_srcptr b)
{
    if (a->_mp_size != b->_mp_size || a->_mp_exp != b->_mp_exp) return false;
    const int size = std::abs(a->_mp_size);
    return std::equal(a->_mp_d, a->_mp_d + size, b->_mp_d);
}

// Right but for perfect squares (a remainder of zero).
bool sqrt_wrong_on_squares(mpf_ptr r, mpf_srcptr u)
{
    if (!feedback_sqrt_limbs(r, u)) return false;
    mpf_t square;
    mpf_init2(square, 1024);
    mpf_mul(square, r, r);
    if (mpf_cmp(square, u) == 0) r->_mp_d[0] ^= 1;
    mpf_clear(square);
    return true;
}

// Right but for odd exponents (nine limbs of the operand).
bool sqrt_wrong_on_odd_exponents(mpf_ptr r, mpf_srcptr u)
{
    if (!feedback_sqrt_limbs(r, u)) return false;
    if ((u->_mp_exp & 1) != 0) r->_mp_d[1] ^= 4;
    return true;
}

// Right but where the operand's top limb is small.
bool sqrt_wrong_on_small_tops(mpf_ptr r, mpf_srcptr u)
{
    if (!feedback_sqrt_limbs(r, u)) return false;
    if (u->_mp_d[u->_mp_size - 1] < 16) r->_mp_d[0] ^= 1;
    return true;
}

// Right but for operands of all-one limbs (every digit's estimate clipped).
bool sqrt_wrong_on_all_ones(mpf_ptr r, mpf_srcptr u)
{
    if (!feedback_sqrt_limbs(r, u)) return false;
    if (std::all_of(u->_mp_d, u->_mp_d + u->_mp_size,
                    [](mp_limb_t limb) { return limb == ~mp_limb_t{0}; }))
        r->_mp_d[0] ^= 1;
    return true;
}

// Right but that it takes a wider destination.
bool sqrt_taking_other_precisions(mpf_ptr r, mpf_srcptr u)
{
    if (r->_mp_prec != PRECISION_LIMBS) {
        mpf_sqrt(r, u);
        return true;
    }
    return feedback_sqrt_limbs(r, u);
}

}  // namespace

TEST_F(FeedbackTest, SquareRootsMatchMpfSqrtLimbForLimb)
{
    std::mt19937_64 random(29);
    ScopedMpf u(4 * GMP_PRECISION_BITS);
    ScopedMpf got(GMP_PRECISION_BITS);
    ScopedMpf want(GMP_PRECISION_BITS);
    int mismatches = 0;
    for (int round = 0; round < 200000; ++round) {
        const int exp = static_cast<int>(random() % 9) - 4;
        const int tsize = 2 * PRECISION_LIMBS - (exp & 1);
        const int size = 1 + static_cast<int>(random() % static_cast<uint64_t>(tsize));
        for (int k = 0; k < size; ++k) {
            const uint64_t kind = random() % 8;
            u.v->_mp_d[k] = kind == 0 ? ~uint64_t{0} : kind == 1 ? 0 : random();
        }
        const int shift = static_cast<int>(random() % 64);
        u.v->_mp_d[size - 1] = (random() >> shift) | 1;
        u.v->_mp_size = size;
        u.v->_mp_exp = exp;
        mpf_sqrt(want, u);
        if ((!feedback_sqrt_limbs(got, u) || !same_float(got, want)) && ++mismatches <= 10)
            ADD_FAILURE() << "round " << round << ", size " << size << ", exp " << exp;
    }
    EXPECT_EQ(mismatches, 0);
    // The shapes feedback_dn_target meets: phi F 2^n P times an omega from
    // 1 upwards by the digest's growth.
    ScopedMpf t(GMP_PRECISION_BITS);
    ScopedMpf omega(GMP_PRECISION_BITS);
    ScopedMpf increment(GMP_PRECISION_BITS);
    mpf_set_d(omega, 1.0);
    for (int k = 0; k < 20000; ++k) {
        mpf_set_d(increment, 0.001 * (1.0 + static_cast<double>(random() % 17000) / 1000.0));
        mpf_add(omega, omega, increment);
        mpf_set_d(t, 1.618033988749895 * static_cast<double>(1 + k % 21) * 256.0 * 19.0);
        mpf_mul(t, t, omega);
        mpf_sqrt(want, t);
        ASSERT_TRUE(feedback_sqrt_limbs(got, t));
        ASSERT_TRUE(same_float(got, want)) << k;
        feedback_sqrt(got, t);
        ASSERT_TRUE(same_float(got, want)) << k;
    }
}

TEST_F(FeedbackTest, SquareRootCheckCatchesAWrongRoot)
{
    EXPECT_TRUE(feedback_sqrt_agrees(feedback_sqrt_limbs));
    EXPECT_FALSE(feedback_sqrt_agrees(sqrt_wrong_on_squares));
    EXPECT_FALSE(feedback_sqrt_agrees(sqrt_wrong_on_odd_exponents));
    EXPECT_FALSE(feedback_sqrt_agrees(sqrt_wrong_on_small_tops));
    EXPECT_FALSE(feedback_sqrt_agrees(sqrt_taking_other_precisions));
    EXPECT_FALSE(feedback_sqrt_agrees(sqrt_wrong_on_all_ones));
}

TEST_F(FeedbackTest, DnTargetIsComputeDnR)
{
    StartupState st;
    ScopedMpf got(GMP_PRECISION_BITS);
    ScopedMpf want(GMP_PRECISION_BITS);
    for (int n = 0; n <= 9; ++n) {
        compute_Dn_r_mpf(want, n, st.s.r[n % NUM_DIMENSIONS], st.s.omega);
        feedback_dn_target(got, n, st.s.r[n % NUM_DIMENSIONS], st.s.omega);
        EXPECT_TRUE(same_float(got, want)) << n;
    }
}

namespace {

// Right but where the quotient comes out a limb shorter.
bool div_ui_wrong_when_shorter(mpf_ptr r, mpf_srcptr u, unsigned long v)
{
    if (!feedback_div_ui_limbs(r, u, v)) return false;
    if (r->_mp_exp < u->_mp_exp) r->_mp_d[0] ^= 1;
    return true;
}

// Right but for negative dividends.
bool div_ui_wrong_on_negatives(mpf_ptr r, mpf_srcptr u, unsigned long v)
{
    if (!feedback_div_ui_limbs(r, u, v)) return false;
    if (u->_mp_size < 0) r->_mp_size = -r->_mp_size;
    return true;
}

// Right but for dividends of fewer limbs than it takes.
bool div_ui_wrong_on_short_dividends(mpf_ptr r, mpf_srcptr u, unsigned long v)
{
    if (!feedback_div_ui_limbs(r, u, v)) return false;
    if (std::abs(u->_mp_size) < 3) r->_mp_d[0] ^= 1;
    return true;
}

// Right but for divisors other than 100.
bool div_ui_wrong_on_other_divisors(mpf_ptr r, mpf_srcptr u, unsigned long v)
{
    if (!feedback_div_ui_limbs(r, u, v)) return false;
    if (v != 100) r->_mp_d[1] ^= 1;
    return true;
}

}  // namespace

TEST_F(FeedbackTest, DivisionsMatchMpfDivUiLimbForLimb)
{
    std::mt19937_64 random(31);
    ScopedMpf u(4 * GMP_PRECISION_BITS);
    ScopedMpf got(GMP_PRECISION_BITS);
    ScopedMpf want(GMP_PRECISION_BITS);
    int mismatches = 0;
    for (int round = 0; round < 200000; ++round) {
        const int size = 1 + static_cast<int>(random() % (PRECISION_LIMBS + 1));
        for (int k = 0; k < size; ++k) u.v->_mp_d[k] = random() % 5 == 0 ? 0 : random();
        u.v->_mp_d[size - 1] = (random() >> (random() % 64)) | 1;
        u.v->_mp_size = random() % 2 == 0 ? size : -size;
        u.v->_mp_exp = static_cast<int>(random() % 9) - 4;
        const unsigned long v = round % 2 == 0 ? 100 : 1 + random() % 0xffffffffu;
        mpf_div_ui(want, u, v);
        if ((!feedback_div_ui_limbs(got, u, v) || !same_float(got, want)) && ++mismatches <= 10)
            ADD_FAILURE() << "round " << round << ", size " << size << ", divisor " << v;
        feedback_div_ui(got, u, v);
        if (!same_float(got, want) && ++mismatches <= 10) ADD_FAILURE() << "round " << round;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(FeedbackTest, DivisionCheckCatchesAWrongQuotient)
{
    EXPECT_TRUE(feedback_div_ui_agrees(feedback_div_ui_limbs));
    EXPECT_FALSE(feedback_div_ui_agrees(div_ui_wrong_when_shorter));
    EXPECT_FALSE(feedback_div_ui_agrees(div_ui_wrong_on_negatives));
    EXPECT_FALSE(feedback_div_ui_agrees(div_ui_wrong_on_short_dividends));
    EXPECT_FALSE(feedback_div_ui_agrees(div_ui_wrong_on_other_divisors));
}
