// SPDX-License-Identifier: MIT
// The deterministic elementary functions: within 1 ulp of MPFR's correctly
// rounded results over the ranges the system uses, and the vector forms
// giving the scalar forms' bits lane by lane.
#include "det_math_internal.h"
#include "detmath/det_math.h"
#include "support/det_math_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

namespace {

// Compares by representation rather than by value, so 0.0 and -0.0 count as different, which ==
// would not show.
uint64_t bits(double x)
{
    return std::bit_cast<uint64_t>(x);
}

TEST(DetMathTest, WithinOneUlpOfMpfr)
{
    for (const ElementaryFunction &f : ELEMENTARY_FUNCTIONS) {
        SCOPED_TRACE(testing::Message() << f.name << " on " << f.use);
        // Seeded afresh for each function, so the arguments one function gets don't depend on its
        // place in the table.
        ArgumentStream args(20260301);
        double worst = 0.0;
        double worst_x = 0.0;
        double worst_y = 0.0;
        for (int k = 0; k < 5000; ++k) {
            // The ends of the ranges first.
            const double x = k < 2 ? (k == 0 ? f.x_lo : f.x_hi) : args.next(f.x_lo, f.x_hi);
            // The first two rounds pair opposite ends: x_lo with y_hi, then x_hi with y_lo. The
            // other 4998 draw both arguments from the stream.
            const double y = k < 2 ? (k == 0 ? f.y_hi : f.y_lo) : args.next(f.y_lo, f.y_hi);
            const double error = ulp_error_at(f, x, y);
            // A NaN error stays the worst: no finite one may hide it.
            if (std::isnan(error) || (!std::isnan(worst) && error > worst)) {
                worst = error;
                worst_x = x;
                worst_y = y;
            }
        }
        // A worst of NaN fails here too, since no comparison with NaN holds. The hexadecimal
        // floats name the failing arguments exactly.
        EXPECT_LE(worst, 1.0) << std::hexfloat << "at " << worst_x << ", " << worst_y;
    }
}

// Arguments for the bit-for-bit comparisons: the ranges the system uses,
// every binade of normal numbers, and the special values.
std::vector<double> comparison_arguments()
{
    std::vector<double> x = {0.0,
                             -0.0,
                             0x1p-1074,
                             -0x1p-1022,
                             1e-300,
                             1e22,
                             -1e300,
                             1e308,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             6.283185307179586,
                             3.141592653589793,
                             1.5707963267948966};
    ArgumentStream args(7);
    // A little more than one full turn either way, as 2 pi is about 6.283.
    for (int k = 0; k < 200000; ++k) x.push_back(args.next(-6.4, 6.4));
    for (int k = 0; k < 50000; ++k) x.push_back(args.next(0.0, 2000.0));
    // k % 2046 - 1022 runs over the exponents of normal doubles, from -1022 at k = 0 to 1023 at k
    // = 2045, and goes round about 24 times in 50000 steps. m supplies the significand and the
    // parity of k the sign.
    for (int k = 0; k < 50000; ++k) {
        const double m = args.next(1.0, 2.0);
        x.push_back(std::ldexp(k % 2 == 0 ? m : -m, k % 2046 - 1022));
    }
    return x;
}

// Two NaNs match whatever their sign and payload; everything else must agree to the bit, including
// the sign of a zero.
bool same_result(double a, double b)
{
    return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b));
}

TEST(DetMathTest, VectorFormsGiveTheScalarBits)
{
    const std::vector<double> x = comparison_arguments();
    for (const DetVectorForm &form : det_vector_forms()) {
        // Must come before the form is called: a CPU without its instructions can't run it. Such a
        // form is reported and passed over, not failed.
        if (!form.available()) {
            std::printf("vector form %s: not available on this CPU\n", form.name);
            continue;
        }
        SCOPED_TRACE(form.name);
        int failures = 0;
        const auto width = static_cast<std::size_t>(form.width);
        // Every whole block in one call.
        const std::size_t whole = x.size() / width * width;
        // Only whole blocks are compared. Of the 300014 arguments a form of width 4 takes 75003
        // blocks, or 300012 values, and leaves the last two out.
        std::vector<double> s(whole);
        std::vector<double> c(whole);
        form.sincos(x.data(), s.data(), c.data(), whole);
        // The failure count is looked at between blocks, so the block that reaches five is still
        // checked to its last lane before the loop ends.
        for (std::size_t k = 0; k + width <= x.size() && failures < 5; k += width) {
            // Sized for the widest form, so one buffer serves whatever width this form has.
            double c_only[DET_MAX_WIDTH];
            form.cos(&x[k], c_only);
            for (std::size_t lane = 0; lane < width; ++lane) {
                double ws;
                double wc;
                det_sincos(x[k + lane], &ws, &wc);
                const bool same = same_result(s[k + lane], ws) && same_result(c[k + lane], wc) &&
                                  same_result(c_only[lane], det_cos(x[k + lane]));
                EXPECT_TRUE(same) << std::hexfloat << "x = " << x[k + lane];
                failures += same ? 0 : 1;
            }
        }
    }
}

// Every length, and the whole blocks' form on the lengths it takes, which
// writes no further than the length.
TEST(DetMathTest, ArraysOfAnyLength)
{
    // Outside [-1, 1], so no sine or cosine can be mistaken for it.
    constexpr double UNTOUCHED = -99.0;
    const DetSincosBlocks blocks = det_sincos_blocks();
    ArgumentStream args(11);
    // Lengths 0 to 13 one by one, then 13 + 15 = 28; the next step, 43, ends the loop.
    for (std::size_t n = 0; n <= 29; n += n < 13 ? 1 : 15) {
        std::vector<double> x(n);
        for (double &v : x) v = args.next(-7.0, 7.0);
        std::vector<double> s(n), c(n), c_only(n);
        det_sincos_n(x, s, c);
        det_cos_n(x, c_only);
        const bool whole = n % DET_SINCOS_BLOCK == 0;
        // One element more than n, as a guard behind the results. It also gives the vectors
        // storage when n is 0.
        std::vector<double> sb(n + 1, UNTOUCHED), cb(n + 1, UNTOUCHED);
        // The block form takes only multiples of DET_SINCOS_BLOCK, so other lengths must not reach
        // it. Zero is a multiple, so the empty call is tried as well.
        if (whole) blocks(x.data(), sb.data(), cb.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
            double ws;
            double wc;
            det_sincos(x[k], &ws, &wc);
            EXPECT_EQ(bits(s[k]), bits(ws)) << n << " " << k;
            EXPECT_EQ(bits(c[k]), bits(wc)) << n << " " << k;
            EXPECT_EQ(bits(c_only[k]), bits(det_cos(x[k]))) << n << " " << k;
            if (whole) {
                EXPECT_EQ(bits(sb[k]), bits(ws)) << n << " " << k;
                EXPECT_EQ(bits(cb[k]), bits(wc)) << n << " " << k;
            }
        }
        EXPECT_EQ(sb[n], UNTOUCHED);
        EXPECT_EQ(cb[n], UNTOUCHED);
    }
}

// An output shorter than x gets only the elements that fit, as do the
// others: nothing is read or written beyond any span.
TEST(DetMathTest, ArraysStopAtTheShortestSpan)
{
    constexpr double UNTOUCHED = -99.0;
    ArgumentStream args(13);
    double x[9];
    for (double &v : x) v = args.next(-7.0, 7.0);
    // The lengths of x, the sines and the cosines. Each of the three is the shortest in some row,
    // and in the last one an empty sine span must stop det_sincos_n from writing cosines too.
    const struct {
        std::size_t nx, ns, nc;
    } cases[] = {{9, 5, 9}, {9, 9, 6}, {9, 3, 7}, {4, 9, 9}, {9, 0, 9}};
    for (const auto &t : cases) {
        SCOPED_TRACE(::testing::Message() << t.nx << " " << t.ns << " " << t.nc);
        // The room past nine elements catches a full vector stored over the end of a span: it
        // lands inside the array, where the loop below sees it, instead of in other memory.
        double s[9 + DET_MAX_WIDTH];
        double c[9 + DET_MAX_WIDTH];
        double c_only[9 + DET_MAX_WIDTH];
        std::fill(std::begin(s), std::end(s), UNTOUCHED);
        std::fill(std::begin(c), std::end(c), UNTOUCHED);
        std::fill(std::begin(c_only), std::end(c_only), UNTOUCHED);
        det_sincos_n({x, t.nx}, {s, t.ns}, {c, t.nc});
        det_cos_n({x, t.nx}, {c_only, t.nc});
        const std::size_t n = std::min({t.nx, t.ns, t.nc});
        for (std::size_t k = 0; k < std::size(s); ++k) {
            // Past the shortest span the expected value stays the marker, so the same comparison
            // checks both the results and that nothing else was written. The k < n test also keeps
            // the reads inside x.
            double ws = UNTOUCHED;
            double wc = UNTOUCHED;
            if (k < n) det_sincos(x[k], &ws, &wc);
            // det_cos_n has no sine span, so its limit leaves ns out. In the row 9, 3, 7 the pair
            // stops after 3 elements, while the cosines alone go on to 7.
            const double wc_only = k < std::min(t.nx, t.nc) ? det_cos(x[k]) : UNTOUCHED;
            EXPECT_EQ(bits(s[k]), bits(ws)) << k;
            EXPECT_EQ(bits(c[k]), bits(wc)) << k;
            EXPECT_EQ(bits(c_only[k]), bits(wc_only)) << k;
        }
    }
}

}  // namespace
