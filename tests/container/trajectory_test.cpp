// SPDX-License-Identifier: MIT
// Trajectory compression: statistics, Fourier and DCT coefficients, report.
#include <gtest/gtest.h>
#include <math.h>
#include <mpfr.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "container_test_support.h"

namespace {

using container_test::capture;
using namespace container_detail;

// Reference sums in MPFR at 128 bits, written straight from the formulas.
struct Reference {
    // These numbers own heap memory set up in the constructor and cleared in the destructor. A
    // copied Reference would clear the same memory twice, so each function keeps a single local
    // one.
    mpfr_t angle, cs, sn, re, im, t;
    // The variadic list ends at a null mpfr_ptr; the cast gives the terminator the type that the
    // callee reads.
    Reference() { mpfr_inits2(128, angle, cs, sn, re, im, t, static_cast<mpfr_ptr>(nullptr)); }
    ~Reference() { mpfr_clears(angle, cs, sn, re, im, t, static_cast<mpfr_ptr>(nullptr)); }
    // angle = pi * factor * j / n
    void set_angle(double factor, double j, size_t n)
    {
        // Pi is taken at full 128-bit precision, and each later step rounds at that precision, so
        // error in the angle stays far below that of a double. The sample count must not be zero.
        mpfr_const_pi(angle, MPFR_RNDN);
        mpfr_mul_d(angle, angle, factor, MPFR_RNDN);
        mpfr_mul_d(angle, angle, j, MPFR_RNDN);
        mpfr_div_ui(angle, angle, n, MPFR_RNDN);
    }
    // sum += s * f
    static void add_product(mpfr_ptr sum, double s, mpfr_srcptr f, mpfr_ptr scratch)
    {
        // The product goes to scratch first, because sum must still hold its old value for the
        // addition and f may be needed again.
        mpfr_mul_d(scratch, f, s, MPFR_RNDN);
        mpfr_add(sum, sum, scratch, MPFR_RNDN);
    }
};

// Computes c_k = (1/n) * sum of s_j * exp(+i * 2 pi k phi j / n). The sign of the exponent is
// positive, so the imaginary part adds the sines.
void reference_fourier(const std::vector<double> &s, double re[12], double im[12])
{
    Reference r;
    for (int k = 0; k < 12; ++k) {
        // MPFR numbers start as NaN after initialization, and this pair also holds the previous
        // k's sums, so both need clearing on every pass.
        mpfr_set_zero(r.re, 1);
        mpfr_set_zero(r.im, 1);
        for (size_t j = 0; j < s.size(); ++j) {
            r.set_angle(2.0 * k * 1.618033988749895, static_cast<double>(j), s.size());
            // The sine destination comes before the cosine one in this call.
            mpfr_sin_cos(r.sn, r.cs, r.angle, MPFR_RNDN);
            Reference::add_product(r.re, s[j], r.cs, r.t);
            Reference::add_product(r.im, s[j], r.sn, r.t);
        }
        re[k] = mpfr_get_d(r.re, MPFR_RNDN) / static_cast<double>(s.size());
        im[k] = mpfr_get_d(r.im, MPFR_RNDN) / static_cast<double>(s.size());
    }
}

// Orthonormal DCT-II: cos(pi k (j + 0.5) / n), scaled by sqrt(1/n) for k = 0 and sqrt(2/n)
// otherwise. For 1, 2, 3, 4 and k = 0 that is 0.5 * 10 = 5.
void reference_dct(const std::vector<double> &s, double x[8])
{
    Reference r;
    const double n = static_cast<double>(s.size());
    for (int k = 0; k < 8; ++k) {
        mpfr_set_zero(r.re, 1);
        for (size_t j = 0; j < s.size(); ++j) {
            r.set_angle(k, static_cast<double>(j) + 0.5, s.size());
            mpfr_cos(r.cs, r.angle, MPFR_RNDN);
            Reference::add_product(r.re, s[j], r.cs, r.t);
        }
        x[k] = sqrt((k == 0 ? 1.0 : 2.0) / n) * mpfr_get_d(r.re, MPFR_RNDN);
    }
}

// An offset, a slow sine and a seven-step ripple give a signal that is neither constant nor
// symmetric, so its coefficients do not cancel trivially.
std::vector<double> wave(size_t n)
{
    std::vector<double> s(n);
    for (size_t j = 0; j < n; ++j)
        s[j] = 0.3 + 0.7 * sin(0.05 * static_cast<double>(j)) + 0.01 * static_cast<double>(j % 7);
    return s;
}

TEST(ContinuousFunctionTest, SampleStatistics)
{
    const struct {
        std::vector<double> samples;
        double mean, variance, phi_fraction;
        uint32_t ternary_class;
    } rows[] = {
        {{1, 2, 3, 4}, 2.5, 1.25, 0.18033988749894903, 0},
        {{1.0}, 1.0, 0.0, 0.6180339887498949, 1},
        {{3.0}, 3.0, 0.0, 0.8541019662496847, 2},
        {{-1.0}, -1.0, 0.0, -0.6180339887498949, 0},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        ContinuousFunction f = {};
        continuous_function_init(&f, rows[i].samples.data(), rows[i].samples.size());
        ASSERT_NE(f.samples, nullptr);
        EXPECT_NE(f.samples, rows[i].samples.data());
        EXPECT_EQ(std::vector<double>(f.samples, f.samples + f.count), rows[i].samples);
        EXPECT_DOUBLE_EQ(f.mean, rows[i].mean);
        EXPECT_DOUBLE_EQ(f.variance, rows[i].variance);
        EXPECT_DOUBLE_EQ(f.phi_fraction, rows[i].phi_fraction);
        EXPECT_EQ(f.ternary_class, rows[i].ternary_class);
        free(f.samples);
    }
}

TEST(ContinuousFunctionTest, FailedCopyKeepsStatistics)
{
    const double samples[4] = {1, 2, 3, 4};
    ContinuousFunction f = {};
    {
        container_test::FailingAllocator failing(failing_from(1));
        continuous_function_init(&f, samples, 4);
    }
    EXPECT_EQ(f.samples, nullptr);
    EXPECT_EQ(f.count, 0u);
    EXPECT_DOUBLE_EQ(f.mean, 2.5);
    EXPECT_DOUBLE_EQ(f.variance, 1.25);
    EXPECT_DOUBLE_EQ(f.phi_fraction, 0.18033988749894903);
}

TEST(DctEncodeTest, KnownCoefficientsOfARampAndAConstant)
{
    ContinuousFunction f = {};
    const double four[4] = {1, 2, 3, 4};
    continuous_function_init(&f, four, 4);
    DctEncoding d = {};
    dct_encode(&f, &d);
    EXPECT_DOUBLE_EQ(d.coefficients[0], 5.0);
    EXPECT_NEAR(d.coefficients[1], -2.2304425, 1e-7);
    EXPECT_NEAR(d.coefficients[7], 2.2304425, 1e-7);  // k >= N uses the same formula
    EXPECT_DOUBLE_EQ(d.dc, 2.5);
    EXPECT_DOUBLE_EQ(d.max_abs, 5.0);
    free(f.samples);

    const double ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    continuous_function_init(&f, ones, 8);
    dct_encode(&f, &d);
    EXPECT_DOUBLE_EQ(d.coefficients[0], sqrt(8.0));
    for (int k = 1; k < 8; ++k) EXPECT_NEAR(d.coefficients[k], 0.0, 1e-14) << k;
    EXPECT_DOUBLE_EQ(d.max_abs, sqrt(8.0));
    FourierEncoding e = {};
    fourier_encode(&f, &e);
    EXPECT_DOUBLE_EQ(e.coefficients[0].real, 1.0);
    EXPECT_EQ(e.coefficients[0].imag, 0.0);
    EXPECT_DOUBLE_EQ(e.max_magnitude, 1.0);
    EXPECT_DOUBLE_EQ(e.phase, 1.941991119639191);
    // Golden-ratio frequencies: a constant trajectory still has c_1 != 0.
    EXPECT_GT(fabs(e.coefficients[1].real) + fabs(e.coefficients[1].imag), 1e-3);
    free(f.samples);
}

TEST(TransformTest, MatchReferenceSums)
{
    for (size_t n : {size_t{1}, size_t{5}, size_t{96}, size_t{1000}}) {
        SCOPED_TRACE(n);
        std::vector<double> s = wave(n);
        ContinuousFunction f = {};
        continuous_function_init(&f, s.data(), n);
        FourierEncoding e = {};
        DctEncoding d = {};
        fourier_encode(&f, &e);
        dct_encode(&f, &d);
        double re[12], im[12], x[8];
        reference_fourier(s, re, im);
        reference_dct(s, x);
        double max_magnitude = 0;
        for (int k = 0; k < 12; ++k) {
            EXPECT_NEAR(e.coefficients[k].real, re[k], 1e-12) << k;
            EXPECT_NEAR(e.coefficients[k].imag, im[k], 1e-12) << k;
            EXPECT_EQ(e.real[k], e.coefficients[k].real);
            EXPECT_EQ(e.imag[k], e.coefficients[k].imag);
            max_magnitude = fmax(max_magnitude, hypot(re[k], im[k]));
        }
        EXPECT_NEAR(e.max_magnitude, max_magnitude, 1e-12);
        EXPECT_NEAR(e.phase, fmod(1.941991119639191 * re[0], TWO_PI), 1e-12);
        EXPECT_EQ(e.dc, f.mean);
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(d.coefficients[k], x[k], 1e-11 * sqrt(static_cast<double>(n))) << k;
        free(f.samples);
    }
}

// Input is 3 * 96 doubles of 8 bytes = 2304. Each trajectory stores 12 complex and 8 real
// coefficients, 32 doubles, so the output is 3 * 32 * 8 = 768 and the ratio 3.0.
TEST(ContextSetTrajectoryTest, ThreeTrajectoriesOf96Samples)
{
    container_test::SilentContainer holder;
    ASSERT_NE(holder.c, nullptr);
    VectorContext *ctx = &holder.c->context;
    std::vector<double> k = wave(96), g(96, 0.5), p(96, -2.0);
    int result = 0;
    std::string text = capture([&](FILE *out) {
        result = context_set_trajectory_to(out, ctx, k.data(), 96, g.data(), 96, p.data(), 96);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text, "[VectorContext] Set trajectories: k=96, gamma=96, phase=96 samples\n"
                    "[VectorContext] Compressed to 12 Fourier + 8 DCT coefficients\n"
                    "[VectorContext] Compression: 2304 bytes → 768 bytes (3.0×)\n");
    EXPECT_EQ(ctx->k_function.count, 96u);
    EXPECT_NE(ctx->k_function.samples, k.data());
    EXPECT_DOUBLE_EQ(ctx->gamma_fourier.dc, 0.5);
    // For a constant signal Fourier coefficient 0 is the value itself, while the DCT one carries
    // the extra factor sqrt(96).
    EXPECT_DOUBLE_EQ(ctx->phase_fourier.coefficients[0].real, -2.0);
    EXPECT_DOUBLE_EQ(ctx->phase_dct.coefficients[0], -2.0 * sqrt(96.0));
    double re[12], im[12];
    reference_fourier(k, re, im);
    EXPECT_NEAR(ctx->k_fourier.coefficients[5].real, re[5], 1e-12);
    // The caller's statistics fields stay untouched.
    EXPECT_EQ(holder.c->compression_ratio, 0.0);
    EXPECT_EQ(holder.c->bytes_encoded, 0u);
}

// Null pointers are accepted with count 0. Mean and variance become NaN, and dc takes the mean
// over, but the coefficients and the maxima stay 0. The output size is fixed, so the ratio is 0 /
// 768.
TEST(ContextSetTrajectoryTest, EmptyTrajectories)
{
    container_test::SilentContainer holder;
    ASSERT_NE(holder.c, nullptr);
    VectorContext *ctx = &holder.c->context;
    std::string text = capture([&](FILE *out) {
        context_set_trajectory_to(out, ctx, nullptr, 0, nullptr, 0, nullptr, 0);
    });
    EXPECT_EQ(text, "[VectorContext] Set trajectories: k=0, gamma=0, phase=0 samples\n"
                    "[VectorContext] Compressed to 12 Fourier + 8 DCT coefficients\n"
                    "[VectorContext] Compression: 0 bytes → 768 bytes (0.0×)\n");
    const ContinuousFunction *functions[3] = {&ctx->k_function, &ctx->gamma_function,
                                              &ctx->phase_function};
    const FourierEncoding *fourier[3] = {&ctx->k_fourier, &ctx->gamma_fourier, &ctx->phase_fourier};
    const DctEncoding *dct[3] = {&ctx->k_dct, &ctx->gamma_dct, &ctx->phase_dct};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(functions[t]->count, 0u);
        EXPECT_TRUE(isnan(functions[t]->mean));
        EXPECT_TRUE(isnan(functions[t]->variance));
        EXPECT_EQ(functions[t]->phi_fraction, 0.0);
        EXPECT_EQ(functions[t]->ternary_class, 0u);
        EXPECT_TRUE(isnan(fourier[t]->dc));
        EXPECT_TRUE(isnan(dct[t]->dc));
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(fourier[t]->coefficients[k].real + fourier[t]->coefficients[k].imag, 0.0);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(dct[t]->coefficients[k], 0.0);
        EXPECT_EQ(fourier[t]->max_magnitude, 0.0);
        EXPECT_EQ(fourier[t]->phase, 0.0);
        EXPECT_EQ(dct[t]->max_abs, 0.0);
    }
}

// The second call shrinks every trajectory, so a stale count or mean would be noticed; a block not
// released would show up in a leak check.
TEST(ContextSetTrajectoryTest, RepeatedCallsReplaceCopiesWithoutLeaking)
{
    container_test::SilentContainer holder;
    ASSERT_NE(holder.c, nullptr);
    VectorContext *ctx = &holder.c->context;
    std::vector<double> a = wave(50), b(10, 4.0);
    container_test::set_trajectories_silently(ctx, a.data(), 50, a.data(), 40, a.data(), 30);
    container_test::set_trajectories_silently(ctx, b.data(), 10, b.data(), 10, b.data(), 10);
    EXPECT_EQ(ctx->k_function.count, 10u);
    EXPECT_DOUBLE_EQ(ctx->k_function.mean, 4.0);
    // The context's own samples as input: copied before the old block goes.
    ContinuousFunction before = ctx->gamma_function;
    container_test::set_trajectories_silently(ctx, ctx->k_function.samples, 10,
                                              ctx->gamma_function.samples, 5,
                                              ctx->phase_function.samples, 1);
    // The new block is allocated while the old one is still alive, so the addresses have to
    // differ.
    EXPECT_NE(ctx->gamma_function.samples, before.samples);
    EXPECT_EQ(ctx->gamma_function.count, 5u);
    EXPECT_DOUBLE_EQ(ctx->gamma_function.mean, 4.0);
    EXPECT_DOUBLE_EQ(ctx->phase_function.samples[0], 4.0);
}

// A container whose context holds trajectories of 20, 12 and 7 samples, for
// the calls that must leave it as it was.
class FilledContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(holder.c, nullptr);
        ctx = &holder.c->context;
        container_test::set_trajectories_silently(ctx, earlier.data(), 20, earlier.data(), 12,
                                                  earlier.data(), 7);
    }

    container_test::SilentContainer holder;
    VectorContext *ctx = nullptr;
    const std::vector<double> earlier = wave(20);
    const double samples[4] = {1, 2, 3, 4};
};

TEST_F(FilledContextTest, FailedCopyLeavesTheContextAsItWas)
{
    // The k, gamma or phase copy fails; an empty trajectory needs none.
    const struct {
        int fail_at;
        size_t phase_count;
    } cases[] = {{1, 4}, {2, 4}, {3, 4}, {2, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("allocation " + std::to_string(c.fail_at) + " fails, phase count " +
                     std::to_string(c.phase_count));
        VectorContext before;
        std::memcpy(&before, ctx, sizeof before);
        std::string text;
        int result = -1;
        {
            container_test::FailingAllocator failing(failing_from(c.fail_at));
            text = capture([&](FILE *out) {
                result = context_set_trajectory_to(out, ctx, samples, 4, samples, 4, samples,
                                                   c.phase_count);
            });
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(text, "");
        // Every byte: sample pointers, statistics, coefficients.
        EXPECT_EQ(std::memcmp(&before, ctx, sizeof before), 0);
        EXPECT_DOUBLE_EQ(ctx->k_function.samples[19], earlier[19]);
        EXPECT_EQ(ctx->phase_function.count, 7u);
    }
}

TEST_F(FilledContextTest, CountWhoseByteSizeOverflowsIsRefused)
{
    const size_t too_many[] = {SIZE_MAX / 8 + 1, SIZE_MAX / 2, SIZE_MAX};
    for (size_t count : too_many) {
        for (int position = 0; position < 3; ++position) {
            SCOPED_TRACE("count " + std::to_string(count) + " at " + std::to_string(position));
            size_t counts[3] = {4, 4, 4};
            counts[position] = count;
            VectorContext before;
            std::memcpy(&before, ctx, sizeof before);
            int result = -1;
            std::string text = capture([&](FILE *out) {
                result = context_set_trajectory_to(out, ctx, samples, counts[0], samples, counts[1],
                                                   samples, counts[2]);
            });
            EXPECT_EQ(result, 0);
            EXPECT_EQ(text, "");
            EXPECT_EQ(std::memcmp(&before, ctx, sizeof before), 0);
        }
    }
    // The public entry point too, as a caller would meet it.
    EXPECT_EQ(context_set_trajectory(ctx, samples, SIZE_MAX / 8 + 1, samples, 4, samples, 4), 0);
    EXPECT_EQ(ctx->k_function.count, 20u);
}

}  // namespace
