// SPDX-License-Identifier: MIT
// The floating-point mode functions: flush-to-zero as the programs run, and
// the mode put back as it was.
#include "platform/fp_mode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Volatile operands, so that the compiler cannot fold the operations.
volatile double g_smallest_normal = std::numeric_limits<double>::min();
volatile double g_half = 0.5;
volatile double g_one = 1.0;
volatile double g_subnormal = std::numeric_limits<double>::denorm_min() * 3.0;

TEST(FpModeTest, FlushToZeroAndRestore)
{
    if (!fp_has_flush_to_zero()) GTEST_SKIP() << "no flush-to-zero mode on this target";
    const FpMode saved = fp_mode_save();
    // IEEE gradual underflow first: the product is subnormal, not zero.
    ASSERT_EQ(g_smallest_normal * g_half, std::numeric_limits<double>::min() / 2);
    ASSERT_GT(g_subnormal + 0.0, 0.0);

    const bool in_force_before = fp_flush_to_zero_in_force();
    fp_enable_flush_to_zero();
    const double flushed_result = g_smallest_normal * g_half;
    const double flushed_input = g_subnormal * g_one;
    const FpMode flushing = fp_mode_save();
    const bool in_force = fp_flush_to_zero_in_force();
    fp_mode_restore(saved);
    // Read back at once: x86's MXCSR also holds the exception flags, which
    // the comparisons below may raise.
    const FpMode restored = fp_mode_save();

    EXPECT_EQ(flushed_result, 0.0);  // a subnormal result is written as zero
    EXPECT_EQ(flushed_input, 0.0);   // a subnormal input is read as zero
    EXPECT_NE(flushing.control, saved.control);
    EXPECT_FALSE(in_force_before);
    EXPECT_TRUE(in_force);
    EXPECT_FALSE(fp_flush_to_zero_in_force());
    EXPECT_EQ(restored.control, saved.control);
    EXPECT_EQ(g_smallest_normal * g_half, std::numeric_limits<double>::min() / 2);
}

// Where there is no mode, switching it on changes nothing: subnormals stay,
// and the values that are printed or hashed are flushed in software.
TEST(FpModeTest, WithoutAModeSubnormalsStayAndTheRegisterComesBack)
{
    if (fp_has_flush_to_zero()) GTEST_SKIP() << "this target flushes in hardware";
    const FpMode saved = fp_mode_save();
    fp_enable_flush_to_zero();
    const bool in_force = fp_flush_to_zero_in_force();
    const double result = g_smallest_normal * g_half;
    const double input = g_subnormal * g_one;
    fp_mode_restore(FpMode{0});
    const FpMode cleared = fp_mode_save();
    fp_mode_restore(saved);
    const FpMode restored = fp_mode_save();

    EXPECT_EQ(result, std::numeric_limits<double>::min() / 2);
    EXPECT_EQ(input, std::numeric_limits<double>::denorm_min() * 3.0);
    EXPECT_FALSE(in_force);
    EXPECT_EQ(cleared.control, 0u);
    EXPECT_EQ(restored.control, saved.control);
}

}  // namespace
