// SPDX-License-Identifier: MIT
// Host side of the GPU program, no context needed: start values, the std430
// image, mirroring into GMP and the status line.
#include "gpu_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// A GmpState with initialised numbers for the length of one test.
class GpuHostTest : public ::testing::Test {
protected:
    // Runs before each test body, and googletest builds a new fixture for each test, so values a
    // test writes into state never reach the next one. The GMP numbers must be initialised here
    // before any mpf call touches them, and TearDown releases them even after a failed assertion.
    void SetUp() override { gpu_gmp_state_init(&state); }
    void TearDown() override { gpu_gmp_state_clear(&state); }

    GmpState state{};
};

// Copies the bytes out instead of casting the pointer, which would break the aliasing rules. The
// offset counts bytes, not floats, and four bytes must remain from there on.
float float_at(const unsigned char *bytes, std::size_t offset)
{
    float value = 0.0f;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// The tables hold the golden ratio to the power i, exp(-0.25 i) and 1 + i/80. For i = 4 that is
// 6.854102, exp(-1) = 0.367879 and 1.05.
TEST_F(GpuHostTest, StartValuesFollowTheGoldenRatioAndWeights)
{
    const double dn[] = {1,        1.618034,  2.618034,  4.236068,
                         6.854102, 11.090170, 17.944272, 29.034442};
    const double res_w[] = {1,        0.778801, 0.606531, 0.472367,
                            0.367879, 0.286505, 0.223130, 0.173774};
    const double freq[] = {1.0, 1.0125, 1.025, 1.0375, 1.05, 1.0625, 1.075, 1.0875};
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        SCOPED_TRACE(i);
        // The first two tables are rounded to six decimals, so they may be off by half a unit
        // there, 5e-7. The frequencies are written out in full and need room only for double
        // rounding.
        EXPECT_NEAR(state.dn[i], dn[i], 5e-7);
        EXPECT_NEAR(state.res_w[i], res_w[i], 5e-7);
        EXPECT_NEAR(state.freq[i], freq[i], 1e-15);
        EXPECT_EQ(mpf_cmp_d(state.dimensions[i].real, 1.0), 0);
        EXPECT_EQ(mpf_sgn(state.dimensions[i].imag), 0);
    }
    EXPECT_EQ(state.dn[0], 1.0);
    EXPECT_EQ(state.res_w[0], 1.0);
    EXPECT_EQ(state.evolution_count, 0u);
}

TEST_F(GpuHostTest, PackingPlacesEveryFieldAtItsStd430Offset)
{
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        // Thirds and sevenths at full precision: the image holds their
        // nearest floats.
        mpf_set_ui(state.dimensions[i].real, static_cast<unsigned long>(i + 1));
        mpf_div_ui(state.dimensions[i].real, state.dimensions[i].real, 3);
        mpf_set_si(state.dimensions[i].imag, -static_cast<long>(i + 1));
        mpf_div_ui(state.dimensions[i].imag, state.dimensions[i].imag, 7);
        // Each array gets its own range, so one stored in another's place cannot pass. The 0.1
        // multiples are mostly inexact in binary and so also test the narrowing to float.
        state.dn[i] = 100.0 + i;
        state.res_w[i] = 200.25 + i;
        state.freq[i] = 0.1 * (i + 1);
    }
    GpuStateImage image{};
    gpu_pack_state(&image, &state);

    // Eight x,y pairs take 64 bytes and three arrays of eight floats take 32 each: 64 + 96 = 160.
    // The assertion stops the build if the image gains a field or padding.
    unsigned char bytes[160];
    static_assert(sizeof bytes == sizeof image);
    std::memcpy(bytes, &image, sizeof bytes);
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        SCOPED_TRACE(i);
        const auto k = static_cast<std::size_t>(i);
        // Pairs are interleaved with a stride of 8, the arrays tightly packed with a stride of 4.
        // For i = 3, x is at byte 24, y at 28 and res_w at 96 + 12 = 108.
        EXPECT_EQ(float_at(bytes, 8 * k), static_cast<float>((i + 1) / 3.0));
        EXPECT_EQ(float_at(bytes, 8 * k + 4), static_cast<float>(-(i + 1) / 7.0));
        EXPECT_EQ(float_at(bytes, 64 + 4 * k), static_cast<float>(100.0 + i));
        EXPECT_EQ(float_at(bytes, 96 + 4 * k), static_cast<float>(200.25 + i));
        EXPECT_EQ(float_at(bytes, 128 + 4 * k), static_cast<float>(0.1 * (i + 1)));
    }
}

TEST_F(GpuHostTest, MirrorCopiesFiniteFloatsExactly)
{
    GpuStateImage image{};
    const float values[] = {0.1f, -0.0f,      std::numeric_limits<float>::max(),  -1e-30f,
                            3.0f, 1234.5678f, -std::numeric_limits<float>::max(), 7e-8f};
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        image.dimensions[i][0] = values[i];
        // The imaginary parts are the same list reversed and negated, so swapped parts or
        // dimensions show up: dimension 0 gets 0.1 and -7e-8.
        image.dimensions[i][1] = -values[NUM_DIMENSIONS - 1 - i];
    }
    ASSERT_TRUE(gpu_mirror_state(&state, &image));
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mpf_cmp_d(state.dimensions[i].real, static_cast<double>(values[i])), 0);
        EXPECT_EQ(mpf_cmp_d(state.dimensions[i].imag,
                            -static_cast<double>(values[NUM_DIMENSIONS - 1 - i])),
                  0);
    }
}

TEST_F(GpuHostTest, MirrorRefusesNonFiniteValuesAndKeepsTheState)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Bad values in dimension 7 matter most: a mirror that copied while it checked would already
    // have overwritten dimensions 0 to 6 when it met them.
    const struct {
        int dim;
        int part;  // 0 = x (real), 1 = y (imag)
        float value;
    } cases[] = {
        {0, 0, inf}, {7, 1, -inf}, {3, 0, nan}, {5, 1, nan}, {7, 0, inf},
    };
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_complex_set_d(&state.dimensions[i], 10.0 + i, -20.0 - i);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "dim " << c.dim << " part " << c.part << " value " << c.value);
        GpuStateImage image{};
        // The remaining values are finite and differ from everything in state, so even a partial
        // copy is noticed.
        for (auto &xy : image.dimensions) xy[0] = xy[1] = 5.0f;
        image.dimensions[c.dim][c.part] = c.value;
        EXPECT_FALSE(gpu_mirror_state(&state, &image));
        for (int i = 0; i < NUM_DIMENSIONS; ++i) {
            EXPECT_EQ(mpf_cmp_d(state.dimensions[i].real, 10.0 + i), 0) << i;
            EXPECT_EQ(mpf_cmp_d(state.dimensions[i].imag, -20.0 - i), 0) << i;
        }
    }
}

TEST_F(GpuHostTest, MeanAmplitudeAveragesTheMagnitudes)
{
    // Magnitudes 5, 0, 10, 13, 1, 25, 2, 8: sum 64, mean 8.
    const double parts[NUM_DIMENSIONS][2] = {{3, 4},  {0, 0},    {-6, 8}, {5, -12},
                                             {0, -1}, {-7, -24}, {2, 0},  {0, 8}};
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_complex_set_d(&state.dimensions[i], parts[i][0], parts[i][1]);
    }
    EXPECT_EQ(gpu_mpf_complex_abs(&state.dimensions[0]), 5.0);
    EXPECT_EQ(gpu_mpf_complex_abs(&state.dimensions[1]), 0.0);
    // Tells the mean of magnitudes from the magnitude of the mean: the parts sum to -3 and -17,
    // which would give about 2.16 instead of 8.
    EXPECT_DOUBLE_EQ(gpu_mean_amplitude(&state), 8.0);
}

TEST(GpuStatusTest, RateIsZeroUntilASecondHasPassed)
{
    const struct {
        // An elapsed time of zero or below must give 0 rather than a division by zero or a
        // negative rate; 10000 steps in 4 s give 2500.
        uint64_t count;
        time_t elapsed;
        double rate;
    } cases[] = {
        {10000, 0, 0.0},           {10000, -3, 0.0}, {10000, 4, 2500.0},
        {30000, 7, 30000.0 / 7.0}, {0, 5, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " steps in " << c.elapsed << " s");
        EXPECT_DOUBLE_EQ(gpu_step_rate(c.count, c.elapsed), c.rate);
    }
}

TEST(GpuStatusTest, StatusLineShowsPluckAndTheFixedRatio)
{
    char *text = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    gpu_print_status(out, 20000, 8.67716, 2857.4);
    // This count lies just below 2^64, so formatting it as signed would print -1616.
    gpu_print_status(out, 18446744073709550000u, 0.0, 0.0);
    // The stream sets text and size reliably only once flushed or closed, so closing comes before
    // reading. The buffer then belongs to the caller, who frees it after copying.
    std::fclose(out);
    const std::string printed(text, size);
    std::free(text);
    EXPECT_EQ(printed, "Evolution: 20000 │ Phase: Pluck │ K/γ: 25.0:1 │ Ω: 8.6772 │ Rate: 2857 Hz\n"
                       "Evolution: 18446744073709550000 │ Phase: Pluck │ K/γ: 25.0:1 │ Ω: 0.0000 │ "
                       "Rate: 0 Hz\n");
}

}  // namespace
