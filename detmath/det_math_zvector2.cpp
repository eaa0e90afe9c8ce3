// SPDX-License-Identifier: MIT
// The two-wide forms of z/Architecture, compiled for z14's vector
// instructions and called only when the CPU has them.
#include "det_math_internal.h"

#include <sleef.h>

void det_sincos2_zvector2(const double *x, double *s, double *c, std::size_t n)
{
    det_sincos_lanes<__vector double, Sleef_cinz_sincosd2_u10zvector2nofma>(x, s, c, n);
}

void det_cos2_zvector2(const double *x, double *c)
{
    det_store_lanes(c, Sleef_cinz_cosd2_u10zvector2nofma(det_load_lanes<__vector double>(x)));
}
