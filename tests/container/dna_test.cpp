// SPDX-License-Identifier: MIT
// DNA text: classification, letters and the 21-letter encoding.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "container_test_support.h"

namespace {

TEST(DnaClassifyTest, KnownValues)
{
    const struct {
        uint64_t a;
        double x;
        uint32_t want;
    } rows[] = {
        {0, 1.0, 1},                   // v = phi
        {1, 1.0, 2},                   // v = 2.23606797749979
        {0, -0.5, 0},                  // v negative
        {0, 0.0, 0},     {4, 0.0, 2},  // 2.472
        {5, 0.0, 0},                   // 3.090 wraps to 0.090
        {0, nan(""), 0}, {0, HUGE_VAL, 0},
    };
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(dna_classify_ternary(rows[i].a, rows[i].x), rows[i].want) << i;
}

TEST(DnaMapStateTest, Letters)
{
    // States above 2 share the letter C, so a value outside the ternary range still maps to a
    // letter.
    EXPECT_EQ(dna_map_state(0), 'A');
    EXPECT_EQ(dna_map_state(1), 'G');
    EXPECT_EQ(dna_map_state(2), 'T');
    EXPECT_EQ(dna_map_state(3), 'C');
    EXPECT_EQ(dna_map_state(4294967295u), 'C');
}

TEST(DnaEncodeTest, ZeroContextAndCapacities)
{
    VectorContext ctx = {};
    breathing_initialize_seeds(&ctx);
    const std::string full = "AAGGTAAGGTAACAAGGTAAG";
    const struct {
        size_t capacity;
        size_t want;
    } rows[] = {{0, 0},   {1, 0},   {2, 1},   {13, 12}, {14, 13},
                {21, 20}, {22, 21}, {23, 21}, {256, 21}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.capacity);
        std::vector<char> buffer(row.capacity + 4, '#');
        size_t written = dna_encode_state(&ctx, buffer.data(), row.capacity);
        EXPECT_EQ(written, row.want);
        if (row.capacity == 0) {
            EXPECT_EQ(buffer[0], '#');
            continue;
        }
        EXPECT_EQ(std::string(buffer.data()), full.substr(0, row.want));
        for (size_t p = row.want + 1; p < buffer.size(); ++p) EXPECT_EQ(buffer[p], '#') << p;
    }
}

TEST(DnaEncodeTest, CoefficientLettersFollowContextIdPlusPosition)
{
    VectorContext ctx = {};
    breathing_initialize_seeds(&ctx);
    ctx.context_id = 18446744073709551610u;  // wraps to 0 at position 6
    for (int j = 0; j < 12; ++j) ctx.k_fourier.coefficients[j].real = 0.1 * j - 0.4;
    char text[22];
    ASSERT_EQ(dna_encode_state(&ctx, text, sizeof text), 21u);
    for (uint64_t j = 0; j < 12; ++j)
        EXPECT_EQ(text[j], dna_map_state(dna_classify_ternary(ctx.context_id + j,
                                                              0.1 * static_cast<double>(j) - 0.4)))
            << j;
    EXPECT_EQ(text[12], 'C');
}

TEST(DnaEncodeTest, CycleChangesOnlySeedLettersTrajectoryOnlyCoefficientLetters)
{
    // The trajectories set below leave sample copies in the context; the owning container releases
    // them.
    container_test::SilentContainer holder;
    ASSERT_NE(holder.c, nullptr);
    VectorContext *ctx = &holder.c->context;
    breathing_initialize_seeds(ctx);
    char first[22], second[22], third[22], again[22];
    dna_encode_state(ctx, first, sizeof first);
    dna_encode_state(ctx, again, sizeof again);
    EXPECT_STREQ(first, again);

    breathing_perform_cycle(ctx, 2);
    dna_encode_state(ctx, second, sizeof second);
    // Thirteen bytes cover the coefficient letters and the fixed C, which do not depend on the
    // seeds.
    EXPECT_EQ(memcmp(first, second, 13), 0);
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(second[13 + j],
                  dna_map_state(dna_classify_ternary(ctx->seeds[j].id, ctx->seeds[j].fitness)))
            << j;

    std::vector<double> s(40);
    for (size_t j = 0; j < s.size(); ++j) s[j] = 3.7 * sin(static_cast<double>(j));
    container_test::set_trajectories_silently(ctx, s.data(), s.size(), s.data(), 3, s.data(), 2);
    dna_encode_state(ctx, third, sizeof third);
    EXPECT_STREQ(third + 12, second + 12);
    EXPECT_EQ(strlen(third), 21u);
}

}  // namespace
