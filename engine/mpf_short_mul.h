// Products of 256-bit GMP floats by numbers of one or two limbs (doubles
// brought into GMP floats), without mpf_mul's general machinery.
#pragma once

#include <gmp.h>

// Leaves r exactly as mpf_mul(r, u, v) leaves it: the same limbs, size and
// exponent. r may be u or v.
void mpf_mul_short(mpf_ptr r, mpf_srcptr u, mpf_srcptr v);
