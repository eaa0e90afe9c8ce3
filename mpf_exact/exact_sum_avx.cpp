// SPDX-License-Identifier: MIT
// The four-wide cascades, compiled for AVX and called only when the CPU has
// it.
#include "exact_sum_lanes.h"

unsigned exact_sum_cascades4_avx(const ExactSumTerms &terms, std::size_t first, double *sums,
                                 ExactSumCascade *out)
{
    return exact_sum_cascades<SumLanes4, SumBits4>(terms, first, sums, out);
}
