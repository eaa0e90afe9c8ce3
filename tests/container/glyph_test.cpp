// SPDX-License-Identifier: MIT
// Glyph synthesis and container_initialize.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "container_test_support.h"

namespace {

using container_test::capture;

// At index 0 and time 0 all angles are zero, so each cosine is 1 and each sine 0. The harmonics
// then show their bare weights 1/(n + 1)^2, which add up to 1 + 0.25 + 0.1111 + 0.0625 = 1.4236.
TEST(GlyphGenerateTest, IndexZeroAtTimeZero)
{
    GlyphState g = glyph_generate(nullptr, 0, 0);
    EXPECT_EQ(g.phase, 0.0);
    EXPECT_EQ(g.theta, 0.0);
    EXPECT_EQ(g.modulation, 0.0);
    EXPECT_EQ(g.timestamp, 0u);
    const double weights[4] = {1.0, 0.25, 0.1111111111111111, 0.0625};
    double sum = 0;
    for (int n = 0; n < 4; ++n) {
        EXPECT_DOUBLE_EQ(g.harmonic_re[n], weights[n]);
        EXPECT_EQ(g.harmonic_im[n], 0.0);
        EXPECT_EQ(g.harmonic_arg[n], 0.0);
        sum += g.harmonic_re[n];
    }
    EXPECT_DOUBLE_EQ(sum, 1.4236111111111112);
    // Plain char may be signed, in which case byte 201 would compare as -55 without the cast.
    EXPECT_EQ(static_cast<unsigned char>(g.glyph), 201);
    EXPECT_EQ(g.ternary_state, 0u);
    EXPECT_STREQ(g.dna, "ATGC");
}

TEST(GlyphGenerateTest, IndexZeroAtMidNovember2023)
{
    VectorContext ctx = {};
    GlyphState g = glyph_generate(&ctx, 0, 1700000000);
    EXPECT_EQ(static_cast<unsigned char>(g.glyph), 138);
    EXPECT_STREQ(g.dna, "ATCC");
    EXPECT_EQ(g.ternary_state, 0u);
    EXPECT_EQ(g.timestamp, 1700000000u);
    // The u < 0 branch: the angles sum to a negative value.
    double angles = 0;
    // The sum is 0 at index 0 and time 0 but negative here, so the two fixed-value tests reach the
    // glyph byte with different signs.
    for (double a : g.harmonic_arg) angles += a;
    EXPECT_LT(angles, 0.0);
}

TEST(GlyphGenerateTest, DependsOnlyOnIndexAndTime)
{
    VectorContext ctx = {};
    breathing_initialize_seeds(&ctx);
    ctx.context_id = 99;
    const uint64_t times[] = {0, 1, 1700000000, 18446744073709551615u};
    for (uint32_t index : {0u, 1u, 4096u, 4294967295u}) {
        for (uint64_t t : times) {
            GlyphState a = glyph_generate(nullptr, index, t);
            GlyphState b = glyph_generate(&ctx, index, t);
            EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << index << " " << t;
            EXPECT_NE(a.dna[0], 'C');
            EXPECT_EQ(a.dna[4], '\0');
            EXPECT_GE(a.phase, 0.0);
            EXPECT_LT(a.phase, TWO_PI);
            EXPECT_EQ(a.ternary_state, dna_classify_ternary(t, index));
        }
    }
}

// The first half only needs the projection to return for NaN and infinite fields. The second half
// shows that interference can be recomputed from a finished record without changing it, and that
// projecting the result gives the stored glyph again.
TEST(GlyphProjectTest, NonFiniteRecordStillGivesAByte)
{
    GlyphState g = {};
    g.phase = nan("");
    g.harmonic_arg[0] = HUGE_VAL;
    (void)glyph_project_to_unicode(&g);  // must not trip the float-cast check
    g = glyph_generate(nullptr, 3, 5);
    GlyphState copy = g;
    glyph_compute_interference(&copy);
    EXPECT_EQ(memcmp(copy.harmonic_re, g.harmonic_re, sizeof g.harmonic_re), 0);
    EXPECT_EQ(glyph_project_to_unicode(&copy), g.glyph);
}

TEST(ContainerInitializeTest, SeedsGlyphFlagsAndLines)
{
    // Time 0 gives the glyph 201, the letters ATGC and state 0; time 2 and 4
    // give the classification 1 (1.236) and 2 (2.472).
    const struct {
        time_t created;
        const char *state;
    } rows[] = {{0, "NEGATIVE"}, {2, "NEUTRAL"}, {4, "POSITIVE"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.created);
        container_test::SilentContainer holder("glyphic");
        ASSERT_NE(holder.c, nullptr);
        FrameworkContainer *c = holder.c;
        c->created = row.created;
        int result = 0;
        std::string text =
            capture([&](FILE *out) { result = container_detail::container_initialize_to(out, c); });
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(c->initialized);
        EXPECT_TRUE(c->active);
        GlyphState want = glyph_generate(nullptr, 0, static_cast<uint64_t>(row.created));
        EXPECT_EQ(memcmp(&c->glyph_state, &want, sizeof want), 0);
        VectorContext fresh = {};
        breathing_initialize_seeds(&fresh);
        EXPECT_EQ(memcmp(c->context.seeds, fresh.seeds, sizeof fresh.seeds), 0);
        EXPECT_EQ(
            text,
            std::string("[FrameworkContainer] Initialized: glyphic\n[FrameworkContainer] Glyph: ") +
                want.glyph + " | DNA: " + want.dna + " | State: " + row.state + "\n");
        if (row.created == 0) {
            EXPECT_NE(text.find("Glyph: \xC9 | DNA: ATGC | State: NEGATIVE\n"), std::string::npos);
        }
    }
}

// Initializing again resets the seeds but not the cycle counter, which stays at 3. The glyph is
// unchanged because the index and creation time are the same.
TEST(ContainerInitializeTest, RepeatRestoresSeedsAndKeepsGlyph)
{
    container_test::SilentContainer holder;
    ASSERT_NE(holder.c, nullptr);
    FrameworkContainer *c = holder.c;
    capture([&](FILE *out) { container_detail::container_initialize_to(out, c); });
    GlyphState first = c->glyph_state;
    breathing_perform_cycle(&c->context, 3);
    std::string again =
        capture([&](FILE *out) { container_detail::container_initialize_to(out, c); });
    EXPECT_EQ(memcmp(&first, &c->glyph_state, sizeof first), 0);
    EXPECT_EQ(c->context.breathing_iterations, 3u);
    for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(c->context.seeds[i].id, i);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(again.rfind("[FrameworkContainer] Initialized: test\n", 0), 0u);
}

TEST(ContainerStatsTest, GlyphByteZeroTravelsRaw)
{
    container_test::SilentContainer holder;
    ASSERT_NE(holder.c, nullptr);
    holder.c->glyph_state = glyph_generate(nullptr, 0, 0);
    holder.c->glyph_state.glyph = '\0';
    std::string text =
        capture([&](FILE *out) { container_detail::container_print_stats_to(out, holder.c); });
    // The std::string wrapper is needed twice over: adding a char to a bare literal would move the
    // pointer, and a C-string search would stop at the zero byte.
    EXPECT_NE(text.find(std::string(" Glyph: ") + '\0' + " | DNA: ATGC | Phase: 0.000\n"),
              std::string::npos);
}

}  // namespace
