// SPDX-License-Identifier: MIT
// The library runs in its caller's floating-point mode. What it prints and
// hashes (its report lines, the DNA text, the glyph, the checkpoint digests)
// must not depend on whether that mode flushes subnormals to zero, which
// the targets without the mode (ppc64le, s390x) cannot do: trajectories of
// subnormal samples, and of samples whose products underflow, go through
// every operation once in the default mode and once with flush-to-zero on.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "platform/fp_mode.h"

namespace {

using container_test::capture;
using namespace container_detail;

std::string hex(const uint8_t *bytes, int n)
{
    std::string text;
    char buffer[4];
    for (int k = 0; k < n; ++k) {
        std::snprintf(buffer, sizeof buffer, "%02x", bytes[k]);
        text += buffer;
    }
    return text;
}

struct Samples {
    const char *what;
    double scale;  // each sample is scale times a value in [-1, 1]
};

void PrintTo(const Samples &s, std::ostream *os)
{
    *os << s.what;
}

// The printed and hashed results of one context with the three trajectories
// scaled by `scale`, in the current mode.
std::string printed_and_hashed(double scale)
{
    container_test::FixedClock clock(1700000000);
    std::vector<double> k(200), gamma(200), phase(200);
    for (size_t j = 0; j < k.size(); ++j) {
        const double u = static_cast<double>(j * 37 % 101) / 50.0 - 1.0;
        k[j] = scale * u;
        gamma[j] = scale * (j % 2 == 0 ? 0.75 : -0.5);
        phase[j] = scale * static_cast<double>(j % 7) / 7.0;
    }
    container_test::SilentContainer holder("tiny");
    VectorContext &ctx = holder.c->context;
    std::string text = capture([&](FILE *out) {
        container_initialize_to(out, holder.c);
        context_set_trajectory_to(out, &ctx, k.data(), k.size(), gamma.data(), gamma.size(),
                                  phase.data(), phase.size());
    });
    breathing_perform_cycle(&ctx, 3);
    char dna[64];
    dna_encode_state(&ctx, dna, sizeof dna);
    text += std::string("dna ") + dna + "\n";
    Checkpoint *cp = checkpoint_create(&ctx, 1);
    text += "hash " + hex(cp->hash, 32) + "\ncoefficients " + hex(cp->coefficient_hash, 32) +
            "\ncombined " + hex(cp->combined_hash, 32) + "\n";
    free(cp);
    return text;
}

class ContainerSubnormalTest : public ::testing::TestWithParam<Samples> {};

TEST_P(ContainerSubnormalTest, SameTextAndDigestsWithAndWithoutFlushToZero)
{
    const FpMode saved = fp_mode_save();
    const std::string plain = printed_and_hashed(GetParam().scale);
    fp_enable_flush_to_zero();
    const std::string flushed = printed_and_hashed(GetParam().scale);
    fp_mode_restore(saved);
    EXPECT_EQ(plain, flushed);
}

const Samples SAMPLES[] = {
    {"subnormal samples", 0x1p-1060},
    {"samples whose products with the cosines underflow", 0x1p-1000},
    {"samples whose squares underflow", 0x1p-600},
};

INSTANTIATE_TEST_SUITE_P(Scales, ContainerSubnormalTest, ::testing::ValuesIn(SAMPLES),
                         [](const ::testing::TestParamInfo<Samples> &p) {
                             return "Scale" + std::to_string(p.index);
                         });

}  // namespace
