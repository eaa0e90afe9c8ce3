// SPDX-License-Identifier: MIT
// Container creation, destruction, statistics report and golden-ratio functions.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "container_test_support.h"

namespace {

using container_test::capture;
using namespace container_detail;

// Doubles of this size are 2048 apart, so the low eleven bits of the constant, 0x2BE = 702, are
// rounded away.
constexpr uint64_t MULTIPLIER_U64 = 16045690984503097344u;  // double nearest 0xDEADBEEFCAFEBABE

// The rule characters take several bytes in UTF-8, so the string constructor that repeats one char
// cannot build them.
std::string repeat(const char *piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

TEST(PhiHashTest, KnownValues)
{
    const struct {
        std::string bytes;
        uint64_t want;
    } rows[] = {
        {"", 0},
        {std::string(1, '\x01'), MULTIPLIER_U64},
        {std::string(1, '\0'), 0},
        {std::string("\0\x01", 2), MULTIPLIER_U64},
        // Products of 2^64 and more convert to 0.
        {std::string(1, '\x02'), 0},
        {std::string("\x01\x01", 2), 0},
        {"framework", 0},
        {std::string(1, '\xff'), 0},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(
            phi_hash(reinterpret_cast<const uint8_t *>(rows[i].bytes.data()), rows[i].bytes.size()),
            rows[i].want);
    }
}

TEST(PhiHashTest, NonZeroOnlyForALastByteOneAfterAZeroHash)
{
    // The rule the header and manual page give callers: any other step
    // either keeps 0 (byte 0 on 0) or reaches 2^64 and converts to 0.
    int non_zero_pairs = 0;
    for (int first = 0; first < 256; ++first) {
        const uint8_t prefix[1] = {static_cast<uint8_t>(first)};
        const bool prefix_zero = phi_hash(prefix, 1) == 0;
        for (int last = 0; last < 256; ++last) {
            const uint8_t pair[2] = {static_cast<uint8_t>(first), static_cast<uint8_t>(last)};
            const uint64_t h = phi_hash(pair, 2);
            ASSERT_EQ(h != 0, last == 1 && prefix_zero) << first << " " << last;
            if (h != 0) {
                ASSERT_EQ(h, MULTIPLIER_U64);
                ++non_zero_pairs;
            }
        }
    }
    EXPECT_EQ(non_zero_pairs, 255);
    for (const char *name : {"a", "hello", "example", "test-container", "Quorvelatrix"})
        EXPECT_EQ(phi_hash(reinterpret_cast<const uint8_t *>(name), strlen(name)), 0u) << name;
}

// The rows fit the fractional part of first * 1.618... + second * 0.618....
TEST(PhiModulateTest, KnownValues)
{
    EXPECT_EQ(phi_modulate(0, 0), 0.0);
    // Compared exactly: taking 1 from the double nearest the golden ratio leaves
    // 0.6180339887498949, whose last digits differ from 0.618033988749895.
    EXPECT_EQ(phi_modulate(1, 0), 0.6180339887498949);
    EXPECT_DOUBLE_EQ(phi_modulate(0, 1), 0.618033988749895);
    // 2 * phi + 0.618033988749895 = 3.854...: fractional part only.
    EXPECT_NEAR(phi_modulate(2, 1), 0.854101966249685, 1e-15);
    // The fraction keeps the sign of its input: -1.618 gives -0.618, not the 0.382 that rounding
    // down would leave.
    double negative = phi_modulate(-1, 0);
    EXPECT_LT(negative, 0.0);
    EXPECT_EQ(negative, -0.6180339887498949);
}

TEST(ContainerCreateTest, FreshContainerAndItsLines)
{
    const struct {
        std::string name;
        std::string stored;
        uint64_t id;
    } rows[] = {
        {"", "", 0},
        {"alpha", "alpha", 0},
        // The stored copy is cut at 255 bytes, the id covers all 300: only the
        // final byte 1 after a zero hash makes it non-zero.
        {std::string(299, 'x') + "\x01", std::string(255, 'x'), MULTIPLIER_U64},
        {std::string(254, 'x') + "\x01", std::string(254, 'x') + "\x01", MULTIPLIER_U64},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        FrameworkContainer *c = nullptr;
        time_t before = time(nullptr);
        std::string text =
            capture([&](FILE *out) { c = container_create_to(out, rows[i].name.c_str()); });
        ASSERT_NE(c, nullptr);
        char hex[32];
        snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(rows[i].id));
        EXPECT_EQ(text, "[FrameworkContainer] Created: " + rows[i].name + " (ID: 0x" + hex + ")\n" +
                            "[FrameworkContainer] Size: ~" +
                            std::to_string(sizeof(FrameworkContainer)) +
                            " bytes (Docker: 400 MB = 20,000× bloat)\n");
        EXPECT_EQ(std::string(c->name), rows[i].stored);
        EXPECT_EQ(c->name[255], '\0');
        EXPECT_EQ(c->id, rows[i].id);
        EXPECT_EQ(c->context.context_id, rows[i].id);
        EXPECT_GE(c->created, before);
        EXPECT_LE(c->created, time(nullptr));
        EXPECT_EQ(c->checkpoint_capacity, 100u);
        EXPECT_EQ(c->checkpoint_count, 0u);
        ASSERT_NE(c->checkpoints, nullptr);
        // All zero apart from the fields creation sets.
        FrameworkContainer zero = {};
        FrameworkContainer copy;
        memcpy(&copy, c, sizeof copy);
        memset(copy.name, 0, sizeof copy.name);
        copy.id = 0;
        copy.created = 0;
        copy.context.context_id = 0;
        copy.checkpoints = nullptr;
        copy.checkpoint_capacity = 0;
        EXPECT_EQ(memcmp(&copy, &zero, sizeof zero), 0);
        for (uint32_t k = 0; k < c->checkpoint_capacity; ++k)
            EXPECT_EQ(c->checkpoints[k].sequence_number, 0u);
        EXPECT_EQ(capture([&](FILE *out) { container_destroy_to(out, c); }),
                  "[FrameworkContainer] Destroyed: " + rows[i].stored + "\n");
    }
}

TEST(ContainerCreateTest, AllocationFailureGivesNullAndPrintsNothing)
{
    for (int fail_at : {1, 2}) {
        SCOPED_TRACE(fail_at);
        container_test::FailingAllocator failing(failing_from(fail_at));
        FrameworkContainer *c = reinterpret_cast<FrameworkContainer *>(1);
        EXPECT_EQ(capture([&](FILE *out) { c = container_create_to(out, "starved"); }), "");
        EXPECT_EQ(c, nullptr);  // LeakSanitizer checks the first block was released
    }
}

TEST(ContainerDestroyTest, NullDoesNothing)
{
    EXPECT_EQ(capture([](FILE *out) { container_destroy_to(out, nullptr); }), "");
    container_destroy(nullptr);
}

// Ownership of dna_sequence passes to the container once stored, so the test does not free it. The
// sample array lives on the stack and stays the caller's; the context holds heap copies.
TEST(ContainerDestroyTest, ReleasesCallerDnaTextAndSamples)
{
    FrameworkContainer *c = nullptr;
    capture([&](FILE *out) { c = container_create_to(out, "owner"); });
    ASSERT_NE(c, nullptr);
    const double samples[3] = {1, 2, 3};
    container_test::set_trajectories_silently(&c->context, samples, 3, samples, 2, samples, 1);
    // 22 bytes hold the 21 letters and the terminator.
    c->dna_sequence = static_cast<char *>(malloc(22));
    ASSERT_NE(c->dna_sequence, nullptr);
    c->dna_length = dna_encode_state(&c->context, c->dna_sequence, 22);
    // LeakSanitizer and valgrind report anything left behind.
    EXPECT_EQ(capture([&](FILE *out) { container_destroy_to(out, c); }),
              "[FrameworkContainer] Destroyed: owner\n");
}

// Comparing the whole text fixes the order of the lines and the separators too. The glyph is a raw
// zero byte, and the empty DNA leaves two spaces in a row before the bar.
TEST(ContainerStatsTest, NeverInitialisedReport)
{
    container_test::SilentContainer holder("idle");
    ASSERT_NE(holder.c, nullptr);
    const std::string heavy = repeat("═", 55) + "\n";
    const std::string light = repeat("─", 55) + "\n";
    std::string want = "\n" + heavy + " FRAMEWORK-NATIVE CONTAINER STATISTICS\n" + heavy +
                       " Container: idle\n ID: 0x0\n Status: INACTIVE\n" + light +
                       " Transforms: 0\n Vector Ops: 0\n Encoded: 0 bytes\n Decoded: 0 bytes\n"
                       " Compression: 0.00×\n" +
                       light + " Breathing iterations: 0\n Checkpoints: 0\n DNA length: 0\n" +
                       light + std::string(" Glyph: ") + '\0' + " | DNA:  | Phase: 0.000\n" +
                       heavy + "\n";
    EXPECT_EQ(capture([&](FILE *out) { container_print_stats_to(out, holder.c); }), want);
}

// The fields are written directly, without initialization or real work, so the report must print
// what is stored. The largest 64-bit and 32-bit values would come out wrong with a signed or
// narrower format.
TEST(ContainerStatsTest, ReportShowsCallerFieldsAndGlyph)
{
    container_test::SilentContainer holder("busy");
    ASSERT_NE(holder.c, nullptr);
    FrameworkContainer *c = holder.c;
    c->id = 0xabcdef;
    c->active = true;
    c->transforms = 18446744073709551615u;
    c->vector_ops = 7;
    c->bytes_encoded = 2304;
    c->bytes_decoded = 768;
    // Two decimals round this up to 3.00.
    c->compression_ratio = 2.999;
    c->context.breathing_iterations = 4294967295u;
    c->checkpoint_count = 3;
    c->dna_length = 21;
    c->glyph_state.glyph = static_cast<char>(0xC9);
    // Five bytes, so that the terminator is copied with the four letters.
    memcpy(c->glyph_state.dna, "ATGC", 5);
    c->glyph_state.phase = 1.4847791713771779;
    std::string text = capture([&](FILE *out) { container_print_stats_to(out, c); });
    // Each pattern starts and ends with a newline, so it must match a complete line and not just
    // part of one.
    for (const char *line :
         {"\n ID: 0xabcdef\n", "\n Status: ACTIVE\n", "\n Transforms: 18446744073709551615\n",
          "\n Vector Ops: 7\n", "\n Encoded: 2304 bytes\n", "\n Decoded: 768 bytes\n",
          "\n Compression: 3.00×\n", "\n Breathing iterations: 4294967295\n", "\n Checkpoints: 3\n",
          "\n DNA length: 21\n", "\n Glyph: \xC9 | DNA: ATGC | Phase: 1.485\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
