// SPDX-License-Identifier: MIT
// A property the integration step's shortcut relies on: det_sincos is odd
// and even under negation to the bit, in both floating-point modes.
#include "detmath/det_math.h"
#include "support/fp_mode_guard.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

uint64_t bits(double x)
{
    return std::bit_cast<uint64_t>(x);
}

// Restores the floating-point mode, which the flush-to-zero run changes.
class SincosSymmetryTest : public ::testing::Test {
private:
    FpModeGuard fp_mode_;
};

// The step takes det_sincos(p - q) for the pair (q, p) and forms the
// results of (p, q) as (0.0 - sin, cos): they must be what det_sincos(q - p)
// gives. (Its vector forms give the bits of the scalar one.)
testing::AssertionResult sincos_symmetric(double p, double q)
{
    double s;
    double c;
    double sr;
    double cr;
    det_sincos(p - q, &s, &c);
    det_sincos(q - p, &sr, &cr);
    if (bits(sr) == bits(0.0 - s) && bits(cr) == bits(c)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << std::hexfloat << "p = " << p << ", q = " << q << ": sin "
                                       << s << " / " << sr << ", cos " << c << " / " << cr;
}

TEST_F(SincosSymmetryTest, OddAndEvenToTheBit)
{
    struct Pair {
        double p;
        double q;
    };
    std::mt19937_64 gen(20260101);
    std::vector<Pair> pairs = {{1.0, 1.0},           {0.0, 0.0},
                               {TWO_PI, 0.0},        {std::nextafter(TWO_PI, 7.0), 0.0},
                               {2.804045, 6.246138}, {1.0, 1.0 + 0x1p-52},
                               {0.126, 0.0},         {0.855469, 0.0},
                               {2.426265, 0.0},      {105414350.0, 0.0},
                               {1e22, 0.0},          {1e300, 0.0}};
    // Phases as the step sees them: in [0, 2 pi] and a little beyond, where
    // a wrap leaves them.
    std::uniform_real_distribution<double> phase(0.0, TWO_PI + 0.05);
    for (int k = 0; k < 400000; ++k) pairs.push_back({phase(gen), phase(gen)});
    // Phases left well above 2 pi by large frequencies.
    std::uniform_real_distribution<double> wide(0.0, 2000.0);
    for (int k = 0; k < 100000; ++k) pairs.push_back({wide(gen), wide(gen)});
    // Differences in every binade of normal numbers (a difference of two
    // phases is never subnormal: it is zero or at least an ulp of the
    // smaller phase).
    for (int k = 0; k < 100000; ++k) {
        const uint64_t exponent = 1 + gen() % 2046;
        pairs.push_back({std::bit_cast<double>((exponent << 52) | (gen() >> 12)), 0.0});
    }
    for (const bool flush : {false, true}) {
        if (flush) fp_enable_flush_to_zero();
        int failures = 0;
        for (const Pair &pq : pairs) {
            const testing::AssertionResult r = sincos_symmetric(pq.p, pq.q);
            EXPECT_TRUE(r) << (flush ? "flush-to-zero" : "default mode");
            if (!r && ++failures > 5) return;
        }
    }
}

}  // namespace
