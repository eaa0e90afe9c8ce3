// SPDX-License-Identifier: MIT
// The four-wide forms, compiled for AVX and called only when the CPU has it.
#include "det_math_internal.h"

#include <sleef.h>

void det_sincos4_avx(const double *x, double *s, double *c, std::size_t n)
{
    det_sincos_lanes<__m256d, Sleef_cinz_sincosd4_u10avx>(x, s, c, n);
}

void det_cos4_avx(const double *x, double *c)
{
    _mm256_storeu_pd(c, Sleef_cinz_cosd4_u10avx(_mm256_loadu_pd(x)));
}
