// The coupling sums of the integration step: doubles accumulated into a
// 256-bit GMP float and read back as a double.
#pragma once

#include <span>

// Returns what mpf_get_d gives for the sum of terms, accumulated in order
// (from zero, one mpf_set_d and mpf_add per term) into a GMP float of
// GMP_PRECISION_BITS. The terms must be finite.
double coupling_sum_get_d(std::span<const double> terms);

// The same, always by that accumulation in GMP.
double coupling_sum_mpf(std::span<const double> terms);
