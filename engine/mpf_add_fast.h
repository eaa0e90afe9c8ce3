// Sums of 256-bit GMP floats without mpf_add's general machinery.
#pragma once

#include <gmp.h>

// Leaves r exactly as mpf_add(r, u, v) leaves it: the same limbs, size and
// exponent. r may be u or v.
void mpf_add_fast(mpf_ptr r, mpf_srcptr u, mpf_srcptr v);
