// SPDX-License-Identifier: MIT
// Add-with-carry and subtract-with-borrow on limbs, for the limb arithmetic
// of GMP numbers in mpf_exact and beside it.
#pragma once

#include <gmp.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// a + b + carry and a - b - borrow, the carry or borrow (0 or 1) becoming
// the one out: one add-with-carry or subtract-with-borrow instruction where
// the compiler offers it, so that a chain of them stays in the flags.
inline mp_limb_t add_carry(mp_limb_t a, mp_limb_t b, unsigned char &carry)
{
#if defined(__x86_64__)
    unsigned long long sum;
    carry = _addcarry_u64(carry, a, b, &sum);
    return sum;
#else
    const unsigned __int128 t = static_cast<unsigned __int128>(a) + b + carry;
    carry = static_cast<unsigned char>(t >> 64);
    return static_cast<mp_limb_t>(t);
#endif
}

inline mp_limb_t sub_borrow(mp_limb_t a, mp_limb_t b, unsigned char &borrow)
{
#if defined(__x86_64__)
    unsigned long long difference;
    borrow = _subborrow_u64(borrow, a, b, &difference);
    return difference;
#else
    const unsigned __int128 t = static_cast<unsigned __int128>(a) - b - borrow;
    borrow = static_cast<unsigned char>(t >> 127);
    return static_cast<mp_limb_t>(t);
#endif
}
