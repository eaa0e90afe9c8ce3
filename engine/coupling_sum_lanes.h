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
// errors; and, to tell whether the cascade applies, the bits of the largest
// magnitude of a term and of the smallest nonzero one (those of infinity
// when every term is zero). Bits of magnitudes order as the magnitudes do.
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

    Vector s = {};
    Vector es = {};
    Vector e2_abs = {};
    Bits magnitude_max = {};
    Bits magnitude_min = Bits{} + INFINITY_BITS;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < COUPLING_TERMS; ++j) {
        Vector t;
        std::memcpy(&t, &terms[j][first], sizeof t);
        // Zero recognised by its bits, as sum_is_exact does.
        const Bits magnitude = std::bit_cast<Bits>(t) & magnitude_mask;
        magnitude_max = magnitude > magnitude_max ? magnitude : magnitude_max;
        const Bits nonzero = magnitude != 0 ? magnitude : Bits{} + INFINITY_BITS;
        magnitude_min = nonzero < magnitude_min ? nonzero : magnitude_min;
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
    for (int lane = 0; lane < width; ++lane)
        out[lane] = {s[lane], es[lane], e2_abs[lane], magnitude_max[lane], magnitude_min[lane]};
}
