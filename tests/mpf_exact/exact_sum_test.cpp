// SPDX-License-Identifier: MIT
// exact_sum_get_d and its vector forms against the literal 256-bit
// accumulation they replace.
#include "mpf_exact_internal.h"
#include "support/fp_mode_guard.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

// What the integration step did before the fast path: one mpf_set_d and
// mpf_add per term into a 256-bit float, read back with mpf_get_d.
double literal_mpf_sum(const std::vector<double> &terms)
{
    mpf_t acc;
    mpf_t term;
    mpf_init2(acc, 256);
    mpf_init2(term, 256);
    for (double t : terms) {
        mpf_set_d(term, t);
        mpf_add(acc, acc, term);
    }
    double d = mpf_get_d(acc);
    mpf_clear(term);
    mpf_clear(acc);
    return d;
}

std::string describe(const std::vector<double> &terms)
{
    std::string s;
    char buf[64];
    for (double t : terms) {
        std::snprintf(buf, sizeof buf, "%a ", t);
        s += buf;
    }
    return s;
}

std::string hex(double d)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a (%016llx)", d,
                  static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
    return buf;
}

// Counts mismatches of exact_sum_get_d against the literal sum and
// reports the first few.
struct Comparison {
    long mismatches = 0;

    void check(const std::vector<double> &terms)
    {
        double got = exact_sum_get_d(terms);
        double want = literal_mpf_sum(terms);
        if (std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(want)) return;
        if (++mismatches <= 5)
            ADD_FAILURE() << "terms " << describe(terms) << "\n  got  " << hex(got) << "\n  want "
                          << hex(want);
    }
};

// A double with a random 53-bit significand, exponent in [elo, ehi] and a
// random sign.
double random_double(std::mt19937_64 &rng, int elo, int ehi)
{
    std::uniform_int_distribution<int> exp(elo, ehi);
    double m = std::ldexp(static_cast<double>(rng() >> 11), -53) + 0.5;  // [0.5, 1)
    double t = std::ldexp(m, exp(rng) + 1);
    return (rng() & 1) ? -t : t;
}

// Restores the floating-point mode a test changed.
class ExactSumTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam()) fp_enable_flush_to_zero();
    }

private:
    FpModeGuard fp_mode_;
};

constexpr double ONE_UP = 0x1.0000000000001p0;     // 1 + 2^-52
constexpr double ONE_DOWN = 0x1.fffffffffffffp-1;  // 1 - 2^-53

TEST_P(ExactSumTest, HandMadeCases)
{
    // Asked of the machine rather than assumed from GetParam(): valgrind, for
    // one, runs with denormals intact whatever the control word says.
    volatile double tiny = 0x1p-1070;
    const bool daz = tiny == 0.0;
    struct Case {
        const char *what;
        std::vector<double> terms;
        double want;
    };
    const Case cases[] = {
        // zeros: mpf has no negative zero
        {"no terms", {}, 0.0},
        {"negative zero alone", {-0.0}, 0.0},
        {"zeros of both signs", {-0.0, 0.0, -0.0}, 0.0},
        {"cancellation to zero", {1.0, -1.0}, 0.0},
        {"negative cancellation to zero", {-0.375, 0.25, 0.125}, 0.0},
        {"seven terms cancelling", {0.5, -0.25, 3.0, -0.125, -3.0, -0.5, 0.375}, 0.0},
        // single and exact sums
        {"one term", {-1.5}, -1.5},
        {"exact sum", {0.1, 0.2, -0.3}, 0x1p-55},
        {"cancellation reveals the small term", {1e16, 1.0, -1e16}, 1.0},
        // truncation, not rounding
        {"2^53 + 1 truncated", {0x1p53, 1.0}, 0x1p53},
        {"2^53 + 3 truncated down, not up to + 4", {0x1p53, 3.0}, 0x1p53 + 2.0},
        {"negative truncated toward zero", {-0x1p53, -3.0}, -(0x1p53 + 2.0)},
        {"halfway above an odd significand", {ONE_UP, 0x1p-53}, ONE_UP},
        {"negative halfway above an odd significand", {-ONE_UP, -0x1p-53}, -ONE_UP},
        {"just below one", {1.0, -0x1p-60}, ONE_DOWN},
        {"just below minus one in magnitude", {-1.0, 0x1p-60}, -ONE_DOWN},
        {"just above one", {1.0, 0x1p-60, 0x1p-61}, 1.0},
        {"below a power of two by one ulp of the lower binade",
         {2.0, -0x1p-52, -0x1p-80},
         2.0 - 0x1p-51},
        {"tiny remainder of cancellation truncated",
         {0x1.8p0, 0x1p-58, -0x1.8p0, 0x1p-110, 0x1p-120},
         0x1.0000000000001p-58},
        // 1 + 2^-52 - 2^-158: the small terms' float sum rounds up to exactly
        // 2^-52, so only the exact sum shows the deficit
        {"deficit hidden by rounding",
         {1.0, 0x1.fffffffffffffp-54, 0x1.fffffffffffffp-54, 0x1.fffffffffffffp-106},
         1.0},
        {"deficit hidden by rounding, negative",
         {-1.0, -0x1.fffffffffffffp-54, -0x1.fffffffffffffp-54, -0x1.fffffffffffffp-106},
         -1.0},
        // spans too wide for the 256-bit float: what it drops stays dropped
        {"term below 256 bits lost", {0x1p300, 0x1p-300, -0x1p300}, 0.0},
        {"term below 256 bits lost, negative", {-0x1p100, 0x1p-300, 0x1p100}, 0.0},
        // outside the range the fast path handles; with denormals-are-zero
        // GMP reads a subnormal term as zero
        {"near overflow", {0x1p1020, 0x1p1020, -0x1p1019}, 0x1.8p1020},
        {"subnormal terms", {0x1p-1070, 0x1p-1070}, daz ? 0.0 : 0x1p-1069},
        {"subnormal beside a normal term",
         {0x1p-1000, -0x1p-1070},
         daz ? 0x1p-1000 : 0x1.fffffffffffffp-1001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        double got = exact_sum_get_d(c.terms);
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(c.want))
            << "got " << hex(got) << " want " << hex(c.want);
        // The expectations are worked out by hand; the reference must agree.
        EXPECT_EQ(std::bit_cast<uint64_t>(literal_mpf_sum(c.terms)),
                  std::bit_cast<uint64_t>(c.want));
    }
}

TEST_P(ExactSumTest, RandomisedAgainstLiteralSum)
{
    std::mt19937_64 rng(GetParam() ? 0x5eed0001u : 0x5eed0002u);
    std::vector<double> terms;
    Comparison cmp;

    // Terms like the step's: seven values of a few orders of magnitude.
    for (int it = 0; it < 200000; ++it) {
        terms.clear();
        for (int k = 0; k < 7; ++k) terms.push_back(random_double(rng, -20, 4));
        cmp.check(terms);
    }
    // Heavy cancellation: the last term undoes the rounded sum of the others,
    // sometimes nudged, so the exact sum is their rounding error.
    for (int it = 0; it < 200000; ++it) {
        terms.clear();
        double s = 0.0;
        for (int k = 0; k < 6; ++k) {
            terms.push_back(random_double(rng, -8, 8));
            s += terms.back();
        }
        if (rng() & 1) s = std::nextafter(s, (rng() & 1) ? 1e300 : -1e300);
        terms.push_back(-s);
        cmp.check(terms);
    }
    // Exponent spans swept across the limit of exactness, anywhere in range,
    // with zeros and one-sided signs mixed in.
    for (int it = 0; it < 300000; ++it) {
        terms.clear();
        int width = static_cast<int>(rng() % 340);
        int base = static_cast<int>(rng() % static_cast<uint64_t>(1960 - width)) - 950;
        int n = static_cast<int>(rng() % 10);
        uint64_t sign_mode = rng() % 3;
        for (int k = 0; k < n; ++k) {
            double t = (rng() % 8 == 0) ? 0.0 : random_double(rng, base, base + width);
            if (sign_mode == 1)
                t = std::fabs(t);
            else if (sign_mode == 2)
                t = -std::fabs(t);
            terms.push_back(t);
        }
        cmp.check(terms);
    }
    // Few significant bits around 2^53, where sums land on halfway and odd
    // boundaries and must be truncated.
    for (int it = 0; it < 200000; ++it) {
        terms.clear();
        double big =
            std::ldexp(static_cast<double>(rng() >> 60) + 8.0, 50 + static_cast<int>(rng() % 4));
        terms.push_back((rng() & 1) ? big : -big);
        for (int k = 0; k < 6; ++k)
            terms.push_back(static_cast<double>(static_cast<int>(rng() % 17) - 8) * 0.5);
        cmp.check(terms);
    }
    // Subnormals and magnitudes near overflow, which the literal sum handles.
    for (int it = 0; it < 20000; ++it) {
        terms.clear();
        bool tiny = rng() & 1;
        for (int k = 0; k < 7; ++k) {
            double t = tiny ? std::ldexp(static_cast<double>(rng() >> 12),
                                         -1074 + static_cast<int>(rng() % 120))
                            : random_double(rng, 960, 1015);
            terms.push_back((rng() & 1) ? t : -t);
        }
        cmp.check(terms);
    }
    // Longer sums than the integration step makes.
    for (int it = 0; it < 20000; ++it) {
        terms.assign(17 + rng() % 8, 0.0);
        for (double &t : terms) t = random_double(rng, -30, 30);
        cmp.check(terms);
    }
    EXPECT_EQ(cmp.mismatches, 0);
}

// The step's sixteen sums at once: every vector form, each available one
// run, gives in every lane what the scalar path and the literal sum give for
// that lane's terms. Lanes side by side hold sums of different kinds, so that
// a lane taking the literal path or the expansion sits next to plain ones.
TEST_P(ExactSumTest, EveryVectorFormGivesEachLaneTheScalarSum)
{
    const std::span<const ExactSumForm> forms = exact_sum_forms();
    ASSERT_GE(forms.size(), 2u);  // the scalar form and a two-wide one on every target
    std::mt19937_64 rng(GetParam() ? 0x5eed0003u : 0x5eed0004u);
    auto make_sum = [&](int kind) {
        std::vector<double> terms(EXACT_SUM_TERMS);
        double partial = 0.0;
        for (std::size_t j = 0; j < EXACT_SUM_TERMS; ++j) {
            switch (kind) {
            case 0:
                terms[j] = random_double(rng, -20, 4);
                break;  // like the step's
            case 1:
                terms[j] = random_double(rng, -300, 300);
                break;  // beyond exactness
            case 2:
                terms[j] = rng() % 3 == 0 ? 0.0 : random_double(rng, -2, 2);
                break;  // zeros
            case 3:
                terms[j] = std::ldexp(static_cast<double>(rng() >> 12), -1074);
                break;  // subnormal
            case 4:     // a sum within the rounding errors' bound of a double: a + b + c - b
                terms[j] = j == 0   ? random_double(rng, 0, 0)
                           : j == 1 ? random_double(rng, -60, -60)
                           : j == 2 ? random_double(rng, -130, -125)
                           : j == 3 ? -terms[1]
                                    : 0.0;
                break;
            case 6:  // one subnormal among normal terms low in the exact range
                terms[j] = j == 3 ? std::ldexp(static_cast<double>(rng() >> 12), -1074)
                                  : random_double(rng, -900, -890);
                break;
            case 7:  // just below or above a power of two, whose gap below is half the gap above
                terms[j] = j == 0 ? std::ldexp(rng() % 2 == 0 ? 1.0 : -1.0,
                                               static_cast<int>(rng() % 40) - 20)
                           : j == 1 ? std::ldexp(random_double(rng, -70, -55),
                                                 static_cast<int>(rng() % 40) - 20)
                                    : 0.0;
                break;
            default:  // 5, heavy cancellation: the last term undoes the others
                terms[j] = j + 1 < EXACT_SUM_TERMS ? random_double(rng, -8, 8) : -partial;
                partial += terms[j];
                break;
            }
        }
        return terms;
    };
    long mismatches = 0;
    for (int batch = 0; batch < 4000; ++batch) {
        ExactSumTerms batch_terms;
        std::vector<std::vector<double>> sums_terms;
        for (std::size_t k = 0; k < EXACT_SUMS; ++k) {
            const int kind =
                batch % 2 == 0 ? 0 : static_cast<int>((k + static_cast<std::size_t>(batch)) % 8);
            sums_terms.push_back(make_sum(kind));
            for (std::size_t j = 0; j < EXACT_SUM_TERMS; ++j)
                batch_terms[j][k] = sums_terms.back()[j];
        }
        for (const ExactSumForm &form : forms) {
            if (!form.available()) continue;
            ExactSums sums;
            exact_sums_with(form, batch_terms, sums);
            for (std::size_t k = 0; k < EXACT_SUMS; ++k) {
                const double want = literal_mpf_sum(sums_terms[k]);
                if (std::bit_cast<uint64_t>(sums[k]) == std::bit_cast<uint64_t>(want) &&
                    std::bit_cast<uint64_t>(exact_sum_get_d(sums_terms[k])) ==
                        std::bit_cast<uint64_t>(want))
                    continue;
                if (++mismatches <= 5)
                    ADD_FAILURE() << form.name << ", lane " << k << ": terms "
                                  << describe(sums_terms[k]) << "\n  got  " << hex(sums[k])
                                  << "\n  want " << hex(want);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(FlushToZero, ExactSumTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return p.param ? std::string("FlushToZeroOn")
                                            : std::string("FlushToZeroOff");
                         });

}  // namespace
