// SPDX-License-Identifier: MIT
// The four-wide cascades, compiled for AVX and called only when the CPU has
// it.
#include "coupling_sum_lanes.h"

void coupling_cascades4_avx(const CouplingTerms &terms, std::size_t first, CouplingCascade *out)
{
    coupling_cascades<CouplingLanes4, CouplingBits4>(terms, first, out);
}
