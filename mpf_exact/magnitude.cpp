// SPDX-License-Identifier: MIT
// fast_magnitude: the magnitude from the leading bits of both parts.
//
// mpf_complex_abs squares each part (mpf_mul keeps the top PRECISION_LIMBS
// limbs of the operand and one limb more of the product, truncated), adds
// the squares (mpf_add truncates both operands to a window of
// PRECISION_LIMBS limbs below the larger one's top limb) and truncates the
// sum toward zero to a double. Every one of those truncations makes the
// value smaller, and together they lose less than 2^-250 of it. So if m is
// the part's leading 63 bits, the part lies in [m, m + 1) * 2^b whatever the
// truncation, and the sum the 256-bit operations form lies in a known
// interval of integers times a power of two, a few units wide on 2^125. When
// both ends of the interval truncate to the same 53-bit significand, that
// significand is the double mpf_get_d gives; otherwise (rarely, about once
// in 500) the 256-bit operations decide.
#include "mpf_exact_internal.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

using u128 = unsigned __int128;

// |x| lies in [m, m + 1) * 2^exp2 with m of 63 bits (so that sums of two
// squares stay below 2^128), or m = 0 for x = 0.
struct Leading {
    uint64_t m = 0;
    int64_t exp2 = 0;
};

[[gnu::always_inline]] inline Leading leading_bits(mpf_srcptr x)
{
    const int size = x->_mp_size < 0 ? -x->_mp_size : x->_mp_size;
    if (size == 0) return {};
    const mp_limb_t *d = x->_mp_d + size - 1;
    const uint64_t top = d[0];  // never zero in a GMP float
    const uint64_t next = size >= 2 ? d[-1] : 0;
    const int shift = std::countl_zero(top);
    const uint64_t lead =
        static_cast<uint64_t>(((static_cast<u128>(top) << 64 | next) << shift) >> 64);
    // The top limb has the weight 2^(64 (exp - 1)), so lead's top bit has
    // 2^(64 exp - 1 - shift) and m's unit is 2^(64 exp - 63 - shift).
    return {lead >> 1, 64 * static_cast<int64_t>(x->_mp_exp) - 63 - shift};
}

}  // namespace

double fast_magnitude(const MpfComplex *z)
{
    if (!g_fast_paths_in_use) return magnitude_by_gmp(z);
    Leading a = leading_bits(z->real);
    Leading b = leading_bits(z->imag);
    if (a.m == 0 || (b.m != 0 && b.exp2 > a.exp2)) std::swap(a, b);
    if (a.m == 0) return 0.0;
    // The sum of the squares in [lo, hi] * 2^(2 a.exp2), b aligned to a.
    u128 lo = static_cast<u128>(a.m) * a.m;
    u128 hi = lo + 2 * static_cast<u128>(a.m) + 1;
    if (b.m != 0) {
        const int64_t k = 2 * (a.exp2 - b.exp2);
        if (k < 128) {
            const u128 b_lo = static_cast<u128>(b.m) * b.m;
            lo += b_lo >> k;
            hi += ((b_lo + 2 * static_cast<u128>(b.m) + 1) >> k) + 1;
        } else {
            hi += 1;
        }
    }
    lo -= 1;  // the truncations of the 256-bit operations, below 2^-250 of lo >= 2^124

    const int k = 64 - std::countl_zero(static_cast<uint64_t>(hi >> 64)) + 64 - 1 - 52;
    const uint64_t significand = static_cast<uint64_t>(hi >> k);
    if (static_cast<uint64_t>(lo >> k) != significand) return mpf_complex_abs(z);
    const int64_t exponent = 2 * a.exp2 + k + 52;
    if (exponent < -1000 || exponent > 1000) return mpf_complex_abs(z);
    const uint64_t bits =
        (static_cast<uint64_t>(exponent + 1023) << 52) | (significand & ((uint64_t{1} << 52) - 1));
    return std::sqrt(std::bit_cast<double>(bits));
}
