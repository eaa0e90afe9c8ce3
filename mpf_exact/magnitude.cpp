// SPDX-License-Identifier: MIT
// fast_magnitude: the magnitude from the leading bits of both parts.
//
// mpf_complex_abs squares each part (mpf_mul keeps the top PRECISION_LIMBS
// limbs of the operand and one limb more of the product, truncated), adds
// the squares (mpf_add truncates both operands to a window of
// PRECISION_LIMBS limbs below the larger one's top limb) and truncates the
// sum toward zero to a double. Every one of those truncations makes the
// value smaller, and together they lose less than 2^-250 of it.
//
// Both parts are read through one window of two limbs, the top limb of the
// larger exponent and the limb below it, and shifted by one count, that of
// the larger top limb's leading zeros, so that the larger part keeps 63
// bits: each part lies in [m, m + 1) * 2^u with the same u, m below 2^63
// and the larger m at least 2^62 (a part one limb lower keeps its top limb's
// bits that fall into the window, a part two or more limbs lower none). The
// sum the 256-bit operations form then lies in [m_re^2 + m_im^2 - 1,
// (m_re + 1)^2 + (m_im + 1)^2] * 2^(2u), an interval under 2^66 wide on a
// sum of at least 2^124: whenever both ends truncate to the same 53-bit
// significand, which is read from the upper 64 bits alone, that
// significand is the double mpf_get_d gives; otherwise (about once in 500)
// the 256-bit operations decide.
#include "mpf_exact_internal.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

using u128 = unsigned __int128;

// The exponent a zero part counts with: below every other, so that the
// window is the other part's.
constexpr mp_exp_t NO_EXPONENT = -(mp_exp_t{1} << 40);

// The two limbs of x that lie in the window whose top limb has the limb
// exponent top_exp (x's exponent at most top_exp): x's top limb and the
// next where x is at top_exp, x's top limb low where it is one below, none
// further down.
struct Window {
    uint64_t high;
    uint64_t low;
};

[[gnu::always_inline]] inline Window window(mpf_srcptr x, int size, mp_exp_t top_exp)
{
    const mp_exp_t below = top_exp - x->_mp_exp;
    if (size == 0 || below > 1) return {0, 0};
    const mp_limb_t *d = x->_mp_d + size - 1;
    if (below == 1) return {0, d[0]};
    return {d[0], size >= 2 ? d[-1] : 0};
}

// The top 63 bits of the window shifted left by shift (below 64).
[[gnu::always_inline]] inline uint64_t leading63(Window w, int shift)
{
    return ((w.high << shift) | ((w.low >> 1) >> (63 - shift))) >> 1;
}

// The magnitude from the two parts' windows, both parts in [m, m + 1) * 2^u
// with u = 64 top_exp - 63 - shift.
[[gnu::always_inline]] inline double magnitude_of_windows(const MpfComplex *z, Window a, Window b,
                                                          mp_exp_t top_exp)
{
    // The part at top_exp has a nonzero top limb in the window's high limb,
    // which spares the count the test for zero.
    const int shift = __builtin_clzll(a.high | b.high);
    const uint64_t m_re = leading63(a, shift);
    const uint64_t m_im = leading63(b, shift);
    const u128 squares = static_cast<u128>(m_re) * m_re + static_cast<u128>(m_im) * m_im;
    // The truncations of the 256-bit operations, below 2^-250 of squares >= 2^124.
    const auto lo = static_cast<uint64_t>((squares - 1) >> 64);
    // m_re + m_im + 1 fits a limb (both below 2^63): added twice, without
    // a double-limb shift.
    const uint64_t half_spread = m_re + m_im + 1;
    const auto hi = static_cast<uint64_t>((squares + half_spread + half_spread) >> 64);
    // hi >= 2^60: its leading bit at 60 to 63, the significand's 53 bits
    // from there down.
    const int drop = 63 - __builtin_clzll(hi) - 52;
    if (((lo ^ hi) >> drop) != 0) return mpf_complex_abs(z);
    // The significand's unit is 2^(64 + drop + 2u).
    const int64_t exponent = 64 + drop + 52 + 2 * (64 * static_cast<int64_t>(top_exp) - 63 - shift);
    if (static_cast<uint64_t>(exponent + 1000) > 2000) return mpf_complex_abs(z);
    // The significand's leading bit carries into the exponent field.
    const uint64_t bits = (static_cast<uint64_t>(exponent + 1022) << 52) + (hi >> drop);
    return std::sqrt(std::bit_cast<double>(bits));
}

// The state's own shape: both parts of two limbs or more at one exponent.
[[gnu::always_inline]] inline bool long_parts_at_one_exponent(mpf_srcptr re, mpf_srcptr im,
                                                              int re_size, int im_size)
{
    return re->_mp_exp == im->_mp_exp && re_size >= 2 && im_size >= 2;
}

[[gnu::always_inline]] inline double magnitude_of_long_parts(const MpfComplex *z, int re_size,
                                                             int im_size)
{
    const mp_limb_t *a = z->real->_mp_d + re_size;
    const mp_limb_t *b = z->imag->_mp_d + im_size;
    return magnitude_of_windows(z, {a[-1], a[-2]}, {b[-1], b[-2]}, z->real->_mp_exp);
}

// fast_magnitude once the fast operations are in use.
[[gnu::always_inline]] inline double magnitude(const MpfComplex *z)
{
    mpf_srcptr re = z->real;
    mpf_srcptr im = z->imag;
    const int re_size = re->_mp_size < 0 ? -re->_mp_size : re->_mp_size;
    const int im_size = im->_mp_size < 0 ? -im->_mp_size : im->_mp_size;
    if (long_parts_at_one_exponent(re, im, re_size, im_size))
        return magnitude_of_long_parts(z, re_size, im_size);
    const mp_exp_t re_exp = re_size != 0 ? re->_mp_exp : NO_EXPONENT;
    const mp_exp_t im_exp = im_size != 0 ? im->_mp_exp : NO_EXPONENT;
    const mp_exp_t top_exp = re_exp > im_exp ? re_exp : im_exp;
    if (top_exp == NO_EXPONENT) return 0.0;
    return magnitude_of_windows(z, window(re, re_size, top_exp), window(im, im_size, top_exp),
                                top_exp);
}

}  // namespace

double fast_magnitude(const MpfComplex *z)
{
    if (!g_fast_paths_in_use) return magnitude_by_gmp(z);
    return magnitude(z);
}

void fast_magnitudes(std::span<const MpfComplex> z, double *m)
{
    if (!g_fast_paths_in_use) {
        for (std::size_t k = 0; k < z.size(); ++k) m[k] = magnitude_by_gmp(&z[k]);
        return;
    }
    // The state's shape in line, every other through the call.
    for (std::size_t k = 0; k < z.size(); ++k) {
        mpf_srcptr re = z[k].real;
        mpf_srcptr im = z[k].imag;
        const int re_size = re->_mp_size < 0 ? -re->_mp_size : re->_mp_size;
        const int im_size = im->_mp_size < 0 ? -im->_mp_size : im->_mp_size;
        m[k] = long_parts_at_one_exponent(re, im, re_size, im_size)
                   ? magnitude_of_long_parts(&z[k], re_size, im_size)
                   : fast_magnitude(&z[k]);
    }
}
