// SPDX-License-Identifier: MIT
// The Dn update's limb forms: the targets' square roots (mpf_sqrt's limbs,
// from an integer square root of the fixed-size mantissa taken a limb at a
// time) and the division of the step towards them (mpf_div_ui's).
#include "engine_internal.h"
#include "mpf_exact/limb_carry.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

using u128 = unsigned __int128;

// The square root's operand: mpf_sqrt takes 2 prec - (exp & 1) limbs of it.
constexpr int ROOT_LIMBS = PRECISION_LIMBS;
constexpr int OPERAND_LIMBS = 2 * ROOT_LIMBS;
// The remainder while the root grows, in two's complement: in [0, 2 S]
// between digits and at most a few times 2 S B below zero after a digit's
// estimate, S of ROOT_LIMBS limbs at the last.
constexpr int REMAINDER_LIMBS = ROOT_LIMBS + 2;
// A digit's estimate lies at most a few units above the digit; beyond this
// many corrections something is wrong and GMP decides.
constexpr int MAX_CORRECTIONS = 6;

// floor(sqrt(a)) for a in [2^126, 2^128), and a - root^2.
uint64_t isqrt_128(u128 a, u128 &rest)
{
    const double estimate = std::sqrt(static_cast<double>(static_cast<uint64_t>(a >> 64)) * 0x1p64 +
                                      static_cast<double>(static_cast<uint64_t>(a)));
    // Within 2^12 of the root, at least 2^63; one Newton step from there
    // lands at or a little above it.
    u128 s = estimate >= 0x1p64 ? ~uint64_t{0} : static_cast<uint64_t>(estimate);
    s = (s + a / s) >> 1;
    if (s > ~uint64_t{0}) s = ~uint64_t{0};
    while (s * s > a) --s;
    while (s < ~uint64_t{0} && (s + 1) * (s + 1) <= a) ++s;
    rest = a - s * s;
    return static_cast<uint64_t>(s);
}

// One digit of the root: s[FIRST + 1..] (STEP limbs) the root S of n's top
// 2 STEP limbs, r the remainder, t = 2 S (t[FIRST + 1..], and t[ROOT_LIMBS]
// for its top bit); brings down limbs na and nb and sets s[FIRST], t and r
// for the top 2 STEP + 2 limbs. The remainder, in [0, 2 S] before and
// within a few times 2 S B below zero after the estimate, fits STEP + 3
// limbs in two's complement; limbs above them are not read. False if the
// corrections do not settle.
//
// The digit is estimated as floor((r B + na) / (2 S)) with S's top limb
// alone, which never lies below the digit (a divisor taken smaller and a
// numerator rounded down as far as the divisor's limbs: Knuth's estimate),
// nor more than a few units above it; the corrections bring it down.
template <int STEP>
bool root_digit(uint64_t s[ROOT_LIMBS], uint64_t t[ROOT_LIMBS + 1], uint64_t r[REMAINDER_LIMBS],
                uint64_t na, uint64_t nb)
{
    constexpr int FIRST = ROOT_LIMBS - 1 - STEP;
    constexpr int W = STEP + 3;
    static_assert(W <= REMAINDER_LIMBS);
    const uint64_t top = s[ROOT_LIMBS - 1];
    // r B + na over B^(STEP - 1), halved, lies below 2^128.
    const uint64_t w0 = STEP >= 2 ? r[STEP >= 2 ? STEP - 2 : 0] : na;
    const uint64_t w1 = r[STEP - 1];
    const uint64_t w2 = r[STEP];
    const u128 half = (static_cast<u128>(w2) << 127) | (static_cast<u128>(w1) << 63) | (w0 >> 1);
    uint64_t q =
        static_cast<uint64_t>(half >> 64) >= top ? ~uint64_t{0} : static_cast<uint64_t>(half / top);
    // r = r B^2 + na B + nb - (2 S q B + q^2).
    for (int k = W - 1; k >= 2; --k) r[k] = r[k - 2];
    r[1] = na;
    r[0] = nb;
    const u128 square = static_cast<u128>(q) * q;
    uint64_t p[REMAINDER_LIMBS];
    p[0] = static_cast<uint64_t>(square);
    uint64_t high = 0;
    unsigned char c = 0;
    for (int k = 0; k <= STEP; ++k) {
        const u128 product = static_cast<u128>(t[FIRST + 1 + k]) * q + high;
        p[k + 1] = add_carry(static_cast<uint64_t>(product),
                             k == 0 ? static_cast<uint64_t>(square >> 64) : 0, c);
        high = static_cast<uint64_t>(product >> 64);
    }
    p[STEP + 2] = high + c;
    unsigned char borrow = 0;
    for (int k = 0; k < W; ++k) r[k] = sub_borrow(r[k], p[k], borrow);
    int corrections = 0;
    while (static_cast<int64_t>(r[W - 1]) < 0) {
        // (S B + q)^2 - (S B + q - 1)^2 = 2 (S B + q - 1) + 1.
        if (++corrections > MAX_CORRECTIONS || q == 0) return false;
        --q;
        unsigned char carry = 0;
        r[0] = add_carry(r[0], (q << 1) | 1, carry);
        r[1] = add_carry(r[1], t[FIRST + 1] | (q >> 63), carry);
        for (int k = 2; k <= STEP + 1; ++k) r[k] = add_carry(r[k], t[FIRST + k], carry);
        for (int k = STEP + 2; k < W; ++k) r[k] = add_carry(r[k], 0, carry);
    }
    s[FIRST] = q;
    // 2 (S B + q): t's limbs move up one, 2 S's lowest bit being 0.
    t[FIRST + 1] |= q >> 63;
    t[FIRST] = q << 1;
    return true;
}

// floor(sqrt(n)) for n of OPERAND_LIMBS limbs, n's top limb at least 2^62,
// into root (ROOT_LIMBS limbs, least significant first): the root of n's
// top two limbs, then one digit a step for each two limbs more, each
// estimated from the root's top limb and corrected until the remainder lies
// in [0, 2 root]. False if the corrections do not settle.
bool isqrt_limbs(const uint64_t n[OPERAND_LIMBS], uint64_t root[ROOT_LIMBS])
{
    static_assert(ROOT_LIMBS == 5, "four digits after the top one");
    u128 rest;
    const uint64_t top =
        isqrt_128((static_cast<u128>(n[OPERAND_LIMBS - 1]) << 64) | n[OPERAND_LIMBS - 2], rest);
    uint64_t s[ROOT_LIMBS] = {0, 0, 0, 0, top};
    uint64_t t[ROOT_LIMBS + 1] = {0, 0, 0, 0, top << 1, top >> 63};
    uint64_t r[REMAINDER_LIMBS] = {static_cast<uint64_t>(rest), static_cast<uint64_t>(rest >> 64)};
    if (!root_digit<1>(s, t, r, n[7], n[6]) || !root_digit<2>(s, t, r, n[5], n[4]) ||
        !root_digit<3>(s, t, r, n[3], n[2]) || !root_digit<4>(s, t, r, n[1], n[0]))
        return false;
    // The remainder in [0, 2 S]: S is the root.
    unsigned char borrow = 0;
    for (int k = 0; k < REMAINDER_LIMBS; ++k) sub_borrow(k <= ROOT_LIMBS ? t[k] : 0, r[k], borrow);
    if (borrow != 0) return false;
    std::memcpy(root, s, sizeof s);
    return true;
}

}  // namespace

bool feedback_sqrt_limbs(mpf_ptr r, mpf_srcptr u)
{
    const mp_size_t usize = u->_mp_size;
    if (r->_mp_prec != ROOT_LIMBS || usize <= 0) return false;
    // As mpf_sqrt: the operand's top 2 prec - (exp & 1) limbs, zeros below.
    const mp_exp_t uexp = u->_mp_exp;
    const mp_exp_t expodd = uexp & 1;
    const int tsize = OPERAND_LIMBS - static_cast<int>(expodd);
    if (usize > tsize) return false;
    // The operand as OPERAND_LIMBS limbs shifted left by 2 c bits, so that
    // its top limb is at least 2^62: the root of that over 2^c, rounded
    // down, is the operand's.
    uint64_t n[OPERAND_LIMBS] = {};
    const int offset = OPERAND_LIMBS - static_cast<int>(usize);
    for (int k = 0; k < usize; ++k) n[offset + k] = u->_mp_d[k];
    const int lead = std::countl_zero(n[OPERAND_LIMBS - 1]) & ~1;
    if (lead != 0) {
        for (int k = OPERAND_LIMBS - 1; k >= 1; --k)
            n[k] = (n[k] << lead) | (n[k - 1] >> (64 - lead));
        n[0] <<= lead;
    }
    const int c = lead / 2 + (tsize < OPERAND_LIMBS ? 32 : 0);
    uint64_t root[ROOT_LIMBS];
    if (!isqrt_limbs(n, root)) return false;
    mp_limb_t *rp = r->_mp_d;
    if (c == 0) {
        for (int k = 0; k < ROOT_LIMBS; ++k) rp[k] = root[k];
    } else {
        for (int k = 0; k < ROOT_LIMBS - 1; ++k) rp[k] = (root[k] >> c) | (root[k + 1] << (64 - c));
        rp[ROOT_LIMBS - 1] = root[ROOT_LIMBS - 1] >> c;
    }
    r->_mp_size = ROOT_LIMBS;
    r->_mp_exp = (uexp + expodd) / 2;
    return true;
}

namespace {

// A float of more limbs than any operand here, its limbs set directly.
struct Operand {
    mpf_t x;
    Operand() { mpf_init2(x, 64 * (OPERAND_LIMBS + 1)); }
    ~Operand() { mpf_clear(x); }
    Operand(const Operand &) = delete;
    Operand &operator=(const Operand &) = delete;

    void set(const uint64_t *limbs, int size, mp_exp_t exp)
    {
        for (int k = 0; k < size; ++k) x->_mp_d[k] = limbs[k];
        x->_mp_size = size;
        x->_mp_exp = exp;
    }
};

bool same_limbs(mpf_srcptr a, mpf_srcptr b)
{
    if (a->_mp_size != b->_mp_size || a->_mp_exp != b->_mp_exp) return false;
    const int size = a->_mp_size < 0 ? -a->_mp_size : a->_mp_size;
    return std::memcmp(a->_mp_d, b->_mp_d, sizeof(mp_limb_t) * static_cast<std::size_t>(size)) == 0;
}

}  // namespace

bool feedback_sqrt_agrees(bool (*sqrt_limbs)(mpf_ptr, mpf_srcptr))
{
    Operand u;
    ScopedMpf got(GMP_PRECISION_BITS);
    ScopedMpf want(GMP_PRECISION_BITS);
    bool agree = true;
    auto check = [&](const uint64_t *limbs, int size, mp_exp_t exp) {
        u.set(limbs, size, exp);
        mpf_sqrt(want, u.x);
        agree = agree && sqrt_limbs(got, u.x) && same_limbs(got, want);
    };
    // Drawn limbs: the square's root below its top limb.
    mp_limb_t x[ROOT_LIMBS];
    uint64_t seed = 0x9e3779b97f4a7c15u;
    for (mp_limb_t &limb : x) {
        seed = seed * DET_MULTIPLIER + 1442695040888963407u;
        limb = seed ^ (seed >> 29);
    }
    // All ones at an odd exponent below zero: the nine limbs mpf_sqrt takes
    // there, every digit's estimate clipped at B - 1.
    uint64_t ones[OPERAND_LIMBS - 1];
    for (uint64_t &limb : ones) limb = ~uint64_t{0};
    check(ones, OPERAND_LIMBS - 1, -3);
    // Two limbs at an even exponent, the top one 1: the widest normalising
    // shift, zeros below.
    const uint64_t small_top[] = {x[0], 1};
    check(small_top, 2, -2);
    // The square of ROOT_LIMBS limbs, the top one full: a remainder of
    // zero.
    x[ROOT_LIMBS - 1] = ~uint64_t{0};
    mp_limb_t square[OPERAND_LIMBS];
    mpn_sqr(square, x, ROOT_LIMBS);
    check(square, OPERAND_LIMBS, 2);
    // Shapes left to GMP are not taken: zero, a wider destination.
    ScopedMpf wide(2 * GMP_PRECISION_BITS);
    u.set(x, 3, 0);
    agree = agree && !sqrt_limbs(wide, u.x);
    u.x->_mp_size = 0;
    agree = agree && !sqrt_limbs(got, u.x);
    return agree;
}

namespace {

// The quotient's limbs of the dividend's top limbs up (DIVIDEND_LIMBS of
// them, size of them from u, zeros below) by v, below 2^32: each limb in two
// halves, so that every partial dividend, below v 2^32, is divided as a
// 64-bit number (by a multiplication where v is a constant).
constexpr int DIVIDEND_LIMBS = ROOT_LIMBS + 1;

template <typename Divisor>
void divide_limbs(const mp_limb_t *up, int size, Divisor v, uint64_t quotient[DIVIDEND_LIMBS])
{
    const int offset = DIVIDEND_LIMBS - size;
    uint64_t rest = 0;
    for (int k = DIVIDEND_LIMBS - 1; k >= 0; --k) {
        const uint64_t limb = k >= offset ? up[k - offset] : 0;
        const uint64_t high = (rest << 32) | (limb >> 32);
        const uint64_t q1 = high / v;
        const uint64_t low = ((high - q1 * v) << 32) | (limb & 0xffffffffu);
        const uint64_t q0 = low / v;
        rest = low - q0 * v;
        quotient[k] = (q1 << 32) | q0;
    }
}

// The divisor of the Dn update, divided by as a constant.
struct Hundred {
    operator uint64_t() const { return 100; }
};

}  // namespace

bool feedback_div_ui_limbs(mpf_ptr r, mpf_srcptr u, unsigned long v)
{
    // As mpf_div_ui: the dividend's top prec + 1 limbs, zeros below, divided
    // as an integer; a quotient whose top limb is zero loses it and a limb
    // of exponent.
    const int size = u->_mp_size < 0 ? -u->_mp_size : u->_mp_size;
    if (r->_mp_prec != ROOT_LIMBS || size == 0 || size > DIVIDEND_LIMBS || v == 0 ||
        v > 0xffffffffu)
        return false;
    uint64_t quotient[DIVIDEND_LIMBS];
    if (v == 100)
        divide_limbs(u->_mp_d, size, Hundred{}, quotient);
    else
        divide_limbs(u->_mp_d, size, static_cast<uint64_t>(v), quotient);
    const bool shorter = quotient[DIVIDEND_LIMBS - 1] == 0;
    const int rsize = DIVIDEND_LIMBS - (shorter ? 1 : 0);
    for (int k = 0; k < rsize; ++k) r->_mp_d[k] = quotient[k];
    r->_mp_exp = u->_mp_exp - (shorter ? 1 : 0);
    r->_mp_size = u->_mp_size < 0 ? -rsize : rsize;
    return true;
}

bool feedback_div_ui_agrees(bool (*div_ui_limbs)(mpf_ptr, mpf_srcptr, unsigned long))
{
    Operand u;
    ScopedMpf got(GMP_PRECISION_BITS);
    ScopedMpf want(GMP_PRECISION_BITS);
    const uint64_t limbs[DIVIDEND_LIMBS] = {0x243f6a8885a308d3u, 0x13198a2e03707344u,
                                            0xa4093822299f31d0u, 0x082efa98ec4e6c89u,
                                            0x452821e638d01377u, 0xbe5466cf34e90c6cu};
    bool agree = true;
    // The Dn update's divisor (a constant to the compiler) and the largest
    // taken: a top limb below the divisor (a quotient a limb shorter) at an
    // exponent below zero, and a full one, negative; both dividends shorter
    // than the limbs taken (zeros below).
    struct Row {
        unsigned long v;
        int size;  // negative for a negative dividend
        uint64_t top;
        mp_exp_t exp;
    };
    for (const Row &row : {Row{100, 2, 99, -2}, Row{0xfffffffful, -3, ~uint64_t{0}, 3}}) {
        const int size = row.size < 0 ? -row.size : row.size;
        u.set(limbs, size, row.exp);
        u.x->_mp_d[size - 1] = row.top;
        u.x->_mp_size = row.size;
        mpf_div_ui(want, u.x, row.v);
        agree = agree && div_ui_limbs(got, u.x, row.v) && same_limbs(got, want);
    }
    // In place, as the Dn update divides.
    u.set(limbs, DIVIDEND_LIMBS - 1, 1);
    mpf_set(got, u.x);
    mpf_div_ui(want, got, 100);
    agree = agree && div_ui_limbs(got, got, 100) && same_limbs(got, want);
    // Shapes left to GMP are not taken: zero, wider dividends and
    // destinations, divisors of more than 32 bits.
    ScopedMpf wide(2 * GMP_PRECISION_BITS);
    u.set(limbs, DIVIDEND_LIMBS, 0);
    agree = agree && !div_ui_limbs(wide, u.x, 100);
    agree = agree && !div_ui_limbs(got, u.x, 0x100000000ul);
    u.set(limbs, 2, 0);
    u.x->_mp_size = 0;
    agree = agree && !div_ui_limbs(got, u.x, 100);
    uint64_t longer[DIVIDEND_LIMBS + 1] = {1, 2, 3, 4, 5, 6, 7};
    u.set(longer, DIVIDEND_LIMBS + 1, 0);
    return agree && !div_ui_limbs(got, u.x, 100);
}
