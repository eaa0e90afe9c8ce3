// The magnitude from the leading bits of both parts.
//
// mpf_complex_abs squares each part (mpf_mul keeps the top 5 limbs of the
// operand and the top 6 of the product, truncated), adds the squares
// (mpf_add truncates both operands to a window of 5 limbs below the larger
// one's top limb) and truncates the sum toward zero to a double. Every one
// of those truncations makes the value smaller, and together they lose less
// than 2^-250 of it. So if m is the part's leading 63 bits, the part lies in
// [m, m + 1) * 2^b whatever the truncation, and the sum the 256-bit
// operations form lies in a known interval of integers times a power of two,
// a few units wide on 2^125. When both ends of the interval truncate to the
// same 53-bit significand, that significand is the double mpf_get_d gives;
// otherwise (rarely, about once in 500) the 256-bit operations decide.
#include "engine/magnitude.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

using u128 = unsigned __int128;

// x^2 in [lo, hi] * 2^exp2, with lo = hi = 0 for x = 0.
struct SquareBounds {
    u128 lo = 0;
    u128 hi = 0;
    int64_t exp2 = 0;
};

SquareBounds square_bounds(mpf_srcptr x)
{
    SquareBounds sq;
    const int size = x->_mp_size < 0 ? -x->_mp_size : x->_mp_size;
    if (size == 0) return sq;
    const mp_limb_t *d = x->_mp_d;
    const uint64_t top = d[size - 1];
    const uint64_t next = size >= 2 ? d[size - 2] : 0;
    // The top limb of a GMP float is never zero.
    const int shift = std::countl_zero(top);
    const uint64_t lead = shift == 0 ? top : (top << shift) | (next >> (64 - shift));
    const uint64_t m = lead >> 1;  // 63 bits, so that sums of squares stay below 2^128
    sq.lo = static_cast<u128>(m) * m;
    sq.hi = static_cast<u128>(m + 1) * (m + 1);
    // |x| = lead * 2^(64 (exp - 1) - shift) + less than one unit of lead.
    sq.exp2 = 2 * (64 * (static_cast<int64_t>(x->_mp_exp) - 1) - shift + 1);
    return sq;
}

// v >> k rounded up, for 0 <= k.
u128 shift_up(u128 v, int64_t k)
{
    if (k >= 128) return v != 0 ? 1 : 0;
    const u128 q = v >> k;
    return (q << k) == v ? q : q + 1;
}

u128 shift_down(u128 v, int64_t k)
{
    return k >= 128 ? 0 : v >> k;
}

int bit_length(u128 v)
{
    const uint64_t high = static_cast<uint64_t>(v >> 64);
    return high != 0 ? 128 - std::countl_zero(high) : 64 - std::countl_zero(static_cast<uint64_t>(v));
}

}  // namespace

double mpf_complex_magnitude(const MpfComplex *z)
{
    SquareBounds a = square_bounds(z->real);
    SquareBounds b = square_bounds(z->imag);
    if (a.hi == 0 && b.hi == 0) return 0.0;
    if (a.hi == 0 || (b.hi != 0 && b.exp2 > a.exp2)) std::swap(a, b);
    // a is nonzero and has the larger scale; b is aligned to it.
    u128 lo = a.lo;
    u128 hi = a.hi;
    if (b.hi != 0) {
        const int64_t k = a.exp2 - b.exp2;
        lo += shift_down(b.lo, k);
        hi += shift_up(b.hi, k);
    }
    lo -= 1;  // the truncations of the 256-bit operations, below 2^-250 of lo >= 2^124

    const int top_bit = bit_length(hi) - 1;
    const int k = top_bit - 52;
    const uint64_t significand = static_cast<uint64_t>(hi >> k);
    if (static_cast<uint64_t>(lo >> k) != significand) return mpf_complex_abs(z);
    const int64_t exponent = a.exp2 + k + 52;
    if (exponent < -1000 || exponent > 1000) return mpf_complex_abs(z);
    const uint64_t bits = (static_cast<uint64_t>(exponent + 1023) << 52) | (significand & ((uint64_t{1} << 52) - 1));
    return std::sqrt(std::bit_cast<double>(bits));
}
