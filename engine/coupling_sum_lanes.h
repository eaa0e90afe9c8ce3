// The TwoSum cascades of the coupling sums, several sums side by side in
// the lanes of a vector: every lane takes the operations of the scalar
// cascade in the same order, each rounded by IEEE 754 alone, so it gives the
// scalar bits. Shared by the baseline build and the AVX file.
#pragma once

#include "engine_internal.h"

#include <bit>
#include <cstdint>
#include <cstring>

// What a cascade leaves of one sum (see coupling_sum.cpp): the running sum,
// the running sum of its errors, and the sum of the magnitudes of their
// errors; and, to tell whether the cascade applies, bits whose exponent
// field is that of the largest magnitude of a term and of the smallest
// nonzero one (infinity's when every term is zero; a zero exponent when a
// term is subnormal). Only those exponent fields are read.
struct CouplingCascade {
    double s;
    double es;
    double e2_abs;
    int64_t magnitude_max;
    int64_t magnitude_min;
};

inline constexpr int64_t INFINITY_BITS = int64_t{0x7ff} << 52;

#if defined(__x86_64__)
void coupling_cascades4_avx(const CouplingTerms &terms, std::size_t first, CouplingCascade *out);
#endif

// Two and four lanes of doubles, and of their bits.
typedef double CouplingLanes2 __attribute__((vector_size(2 * sizeof(double))));
typedef int64_t CouplingBits2 __attribute__((vector_size(2 * sizeof(double))));
typedef double CouplingLanes4 __attribute__((vector_size(4 * sizeof(double))));
typedef int64_t CouplingBits4 __attribute__((vector_size(4 * sizeof(double))));

// The cascades of sums first .. first + width - 1, a lane each. Internal to
// each file that uses it, so that the AVX file's code never stands in for
// the baseline's.
template <class Vector, class Bits>
static void coupling_cascades(const CouplingTerms &terms, std::size_t first, CouplingCascade *out)
{
    constexpr int width = sizeof(Vector) / sizeof(double);
    constexpr Bits magnitude_mask = Bits{} + INT64_MAX;  // fabs: the sign bit cleared
    constexpr Bits exponent_mask = Bits{} + INFINITY_BITS;
    constexpr Bits fraction_mask = Bits{} + ((int64_t{1} << 52) - 1);
    constexpr Bits one_bits = Bits{} + (int64_t{0x3ff} << 52);
    constexpr Vector infinity = Vector{} + std::bit_cast<double>(INFINITY_BITS);

    Vector s = {};
    Vector es = {};
    Vector e2_abs = {};
    // The range is read from the exponents alone, so it is kept as the
    // terms' exponent bits taken as doubles: zero for zeros and subnormals,
    // infinity for infinities and NaNs, else a power of two; never a NaN or
    // a subnormal, so the doubles' own comparisons order them as their bits
    // (whatever denormals-are-zero does), where 64-bit integer comparisons
    // would take baseline x86-64 many instructions and AVX two halves. A
    // subnormal is told from a zero by the fraction bits gathered from the
    // terms without an exponent.
    Vector exponent_max = {};
    Vector exponent_min = infinity;
    Bits no_exponent_bits = {};
#pragma GCC unroll 8
    for (std::size_t j = 0; j < COUPLING_TERMS; ++j) {
        Vector t;
        std::memcpy(&t, &terms[j][first], sizeof t);
        const Bits bits = std::bit_cast<Bits>(t);
        const Vector exponent = std::bit_cast<Vector>(bits & exponent_mask);
        const Bits no_exponent = exponent == 0.0;
        no_exponent_bits |= no_exponent & bits;
        exponent_max = exponent > exponent_max ? exponent : exponent_max;
        const Vector nonzero = no_exponent ? infinity : exponent;
        exponent_min = nonzero < exponent_min ? nonzero : exponent_min;
        // two_sum(s, t), then two_sum(es, its error), as the scalar cascade.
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
    const Vector fraction_of_one = std::bit_cast<Vector>((no_exponent_bits & fraction_mask) | one_bits);
    const Bits subnormal = fraction_of_one != 1.0;
    const Bits max_bits = std::bit_cast<Bits>(exponent_max);
    const Bits min_bits = std::bit_cast<Bits>(exponent_min) & ~subnormal;
    for (int lane = 0; lane < width; ++lane)
        out[lane] = {s[lane], es[lane], e2_abs[lane], max_bits[lane], min_bits[lane]};
}
