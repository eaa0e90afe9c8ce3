// SPDX-License-Identifier: MIT
// The TwoSum cascades of the exact sums, several sums side by side in
// the lanes of a vector: every lane takes the operations of the scalar
// cascade in the same order, each rounded by IEEE 754 alone, so it gives the
// scalar bits. Shared by the baseline build and the AVX file.
#pragma once

#include "mpf_exact_internal.h"

#include <bit>
#include <cstdint>
#include <cstring>

// What the cascade leaves of one sum (see exact_sum.cpp): the sum
// truncated toward zero where the cascade settles it (settled nonzero),
// and, to tell whether the cascade applies at all, bits whose exponent field
// is that of the largest magnitude of a term and of the smallest nonzero one
// (infinity's when every term is zero; a zero exponent when a term is
// subnormal). Only those exponent fields are read.
struct ExactSumCascade {
    double sum;
    int64_t settled;
    int64_t magnitude_max;
    int64_t magnitude_min;
};

inline constexpr int64_t INFINITY_BITS = int64_t{0x7ff} << 52;

#if defined(__x86_64__)
unsigned exact_sum_cascades4_avx(const ExactSumTerms &terms, std::size_t first, double *sums,
                                 ExactSumCascade *out);
#endif

// Two and four lanes of doubles, and of their bits.
typedef double SumLanes2 __attribute__((vector_size(2 * sizeof(double))));
typedef int64_t SumBits2 __attribute__((vector_size(2 * sizeof(double))));
typedef double SumLanes4 __attribute__((vector_size(4 * sizeof(double))));
typedef int64_t SumBits4 __attribute__((vector_size(4 * sizeof(double))));

// The lanes whose mask (all ones or zero) is clear, bit k for lane k: one
// instruction where the vector unit has it.
template <class Bits>
static unsigned clear_lanes(Bits mask)
{
    unsigned clear = 0;
    for (int lane = 0; lane < static_cast<int>(sizeof(Bits) / sizeof(int64_t)); ++lane)
        clear |= mask[lane] == 0 ? 1u << lane : 0u;
    return clear;
}

#if defined(__SSE2__)
static inline unsigned clear_lanes(SumBits2 mask)
{
    return 3u & ~static_cast<unsigned>(_mm_movemask_pd(std::bit_cast<__m128d>(mask)));
}
#endif

#if defined(__AVX__)
static inline unsigned clear_lanes(SumBits4 mask)
{
    return 15u & ~static_cast<unsigned>(_mm256_movemask_pd(std::bit_cast<__m256d>(mask)));
}
#endif

// The cascades of sums first .. first + width - 1, a lane each, as
// ExactSumCascades describes them. Internal to each file that uses it, so
// that the AVX file's code never stands in for the baseline's.
template <class Vector, class Bits>
static unsigned exact_sum_cascades(const ExactSumTerms &terms, std::size_t first, double *sums,
                                   ExactSumCascade *out)
{
    constexpr int width = sizeof(Vector) / sizeof(double);
    constexpr Bits magnitude_mask = Bits{} + INT64_MAX;  // fabs: the sign bit cleared
    constexpr Bits exponent_mask = Bits{} + INFINITY_BITS;
    constexpr Bits fraction_mask = Bits{} + ((int64_t{1} << 52) - 1);
    constexpr Bits one_bits = Bits{} + (int64_t{0x3ff} << 52);
    constexpr Vector infinity = Vector{} + std::bit_cast<double>(INFINITY_BITS);

    Vector exponent_max = {};
    Vector exponent_min = infinity;
    Bits no_exponent_bits = {};
    // The range is read from the exponents alone, so it is kept as the
    // terms' exponent bits taken as doubles: zero for zeros and subnormals,
    // infinity for infinities and NaNs, else a power of two; never a NaN or
    // a subnormal, so the doubles' own comparisons order them as their bits
    // (whatever denormals-are-zero does), where 64-bit integer comparisons
    // would take baseline x86-64 many instructions and AVX two halves. A
    // subnormal is told from a zero by the fraction bits gathered from the
    // terms without an exponent.
    const auto term = [&](std::size_t j) {
        Vector t;
        std::memcpy(&t, &terms[j][first], sizeof t);
        const Bits bits = std::bit_cast<Bits>(t);
        const Vector exponent = std::bit_cast<Vector>(bits & exponent_mask);
        const Bits no_exponent = exponent == 0.0;
        no_exponent_bits |= no_exponent & bits;
        exponent_max = exponent > exponent_max ? exponent : exponent_max;
        const Vector nonzero = no_exponent ? infinity : exponent;
        exponent_min = nonzero < exponent_min ? nonzero : exponent_min;
        return t;
    };
    // two_sum(s, t), then two_sum(es, its error), as the scalar cascade,
    // from s = es = e2_abs = 0. The first term's leave s = 0 + t and zero
    // errors, the second's an error of zero from two_sum(0, err1), whatever
    // the terms and the flush-to-zero mode: those operations are left out.
    Vector s = 0.0 + term(0);
    Vector es;
    {
        const Vector t = term(1);
        const Vector s1 = s + t;
        const Vector t_virtual = s1 - s;
        const Vector s_virtual = s1 - t_virtual;
        es = 0.0 + ((s - s_virtual) + (t - t_virtual));
        s = s1;
    }
    Vector e2_abs = {};
#pragma GCC unroll 8
    for (std::size_t j = 2; j < EXACT_SUM_TERMS; ++j) {
        const Vector t = term(j);
        const Vector s1 = s + t;
        const Vector t_virtual = s1 - s;
        const Vector s_virtual = s1 - t_virtual;
        const Vector err1 = (s - s_virtual) + (t - t_virtual);
        const Vector es1 = es + err1;
        const Vector err_virtual = es1 - es;
        const Vector es_virtual = es1 - err_virtual;
        const Vector err2 = (es - es_virtual) + (err1 - err_virtual);
        s = s1;
        es = es1;
        e2_abs += std::bit_cast<Vector>(std::bit_cast<Bits>(err2) & magnitude_mask);
    }
    // A lane with a subnormal term reads as having a term of exponent
    // zero, as the scalar range test takes it. 1.0 exactly when no fraction
    // bit was gathered.
    const Vector fraction_of_one =
        std::bit_cast<Vector>((no_exponent_bits & fraction_mask) | one_bits);
    const Bits subnormal = fraction_of_one != 1.0;
    const Bits max_bits = std::bit_cast<Bits>(exponent_max);
    const Bits min_bits = std::bit_cast<Bits>(exponent_min) & ~subnormal;

    // settle_cascade in the lanes, the same operations on the same values.
    // Where the range is exact, every value below is zero or a normal
    // number: c is a multiple of 2^low >= 2^-960, so its gap to the next
    // double up is its exponent's power of two times 2^-52, and the gap down
    // is the same but half as wide when c is a power of two; c minus that
    // gap is next_down(c), exactly. A negative c is settled as its magnitude
    // with the error's sign turned, as truncate_near is called for it.
    constexpr Bits sign_mask = Bits{} + INT64_MIN;
    const Vector delta = e2_abs * (1.0 + 0x1p-47);
    const Vector c = s + es;
    const Vector es_virtual = c - s;
    const Vector s_virtual = c - es_virtual;
    const Vector err = (s - s_virtual) + (es - es_virtual);
    const Bits sign = std::bit_cast<Bits>(c) & sign_mask;
    const Bits magnitude_bits = std::bit_cast<Bits>(c) & magnitude_mask;
    const Vector magnitude = std::bit_cast<Vector>(magnitude_bits);
    const Vector d = std::bit_cast<Vector>(std::bit_cast<Bits>(err) ^ sign);
    const Vector minus_d = std::bit_cast<Vector>(std::bit_cast<Bits>(d) ^ sign_mask);
    const Vector gap_up = std::bit_cast<Vector>(magnitude_bits & exponent_mask) * 0x1p-52;
    const Bits power_of_two =
        std::bit_cast<Vector>((magnitude_bits & fraction_mask) | one_bits) == 1.0;
    const Vector gap_down = power_of_two ? gap_up * 0.5 : gap_up;
    const Vector twice_delta = 2.0 * delta;
    const Bits up = (d >= delta) & (twice_delta < gap_up);
    const Bits down = (minus_d > delta) & (twice_delta < gap_down);
    const Vector truncated = up ? magnitude : magnitude - gap_down;
    const Bits nonzero = magnitude > 0.0;
    const Bits zero = (c == 0.0) & (delta == 0.0);  // exactly zero; mpf has no negative zero
    const Vector sum = std::bit_cast<Vector>((std::bit_cast<Bits>(truncated) | sign) & nonzero);
    const Bits settled = (nonzero & (up | down)) | zero;

    // The range surely exact, without the limb arithmetic of range_is_exact:
    // all terms zero, or none subnormal, the largest exponent E at most 997
    // (top = E + 3 <= 1000), the smallest e at least -908 (low = e - 52 >=
    // -960), and E - e at most 137, so that top - low <= 192 spans fewer
    // than four limb boundaries. The exponents are powers of two here.
    const Bits all_zero = exponent_max == 0.0;
    const Bits narrow = (exponent_max <= exponent_min * 0x1p137) & (exponent_min >= 0x1p-908) &
                        (exponent_max <= 0x1p997) & ~subnormal;
    const Bits done = settled & (all_zero | narrow);
    const unsigned open = clear_lanes(done);
    std::memcpy(sums + first, &sum, sizeof sum);
    if (open == 0) return 0;
    for (int lane = 0; lane < width; ++lane)
        out[lane] = {sum[lane], settled[lane], max_bits[lane], min_bits[lane]};
    return open;
}
