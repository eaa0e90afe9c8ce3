// What the limb-level code assumes of GMP: full 64-bit limbs without nail
// bits, so a limb holds 64 bits of the mantissa and the carries of 64-bit
// additions are GMP's carries.
#pragma once

#include <gmp.h>

static_assert(GMP_LIMB_BITS == 64, "the limb-level code works on 64-bit GMP limbs");
static_assert(GMP_NAIL_BITS == 0, "the limb-level code assumes GMP limbs without nail bits");
static_assert(sizeof(mp_limb_t) == sizeof(unsigned long long),
              "the limbs' carries are taken with the unsigned long long builtins");
