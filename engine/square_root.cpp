// SPDX-License-Identifier: MIT
// The Dn targets' square roots: mpf_sqrt's limbs, from an integer square
// root of the fixed-size mantissa taken a limb at a time.
#include "engine_internal.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

using u128 = unsigned __int128;

// The square root's operand: mpf_sqrt takes 2 prec - (exp & 1) limbs of it.
constexpr int ROOT_LIMBS = PRECISION_LIMBS;
constexpr int OPERAND_LIMBS = 2 * ROOT_LIMBS;
// The remainder while the root grows: at most 2 S + 1 below zero or above it
// by a few times 2 S, S of ROOT_LIMBS limbs, in two's complement.
constexpr int REMAINDER_LIMBS = ROOT_LIMBS + 2;
// A digit's estimate lies at most a few units from the digit; beyond this
// many corrections something is wrong and GMP decides.
constexpr int MAX_CORRECTIONS = 6;

// floor(sqrt(a)) for a in [2^126, 2^128), and a - root^2.
uint64_t isqrt_128(u128 a, u128 &rest)
{
    const double estimate =
        std::sqrt(static_cast<double>(static_cast<uint64_t>(a >> 64)) * 0x1p64 +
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

bool negative(const uint64_t r[REMAINDER_LIMBS])
{
    return static_cast<int64_t>(r[REMAINDER_LIMBS - 1]) < 0;
}

// r += 2 S' + 1 (add) or r -= 2 S' + 1, S' the root's top limbs s[first..]
// as a number, the digit s[first] included.
void step_by_twice_root(uint64_t r[REMAINDER_LIMBS], const uint64_t s[ROOT_LIMBS], int first,
                        bool add)
{
    // 2 S' + 1, limb k of it at k - first.
    uint64_t t[REMAINDER_LIMBS] = {};
    const int n = ROOT_LIMBS - first;
    for (int k = 0; k < n; ++k) t[k] = s[first + k];
    uint64_t carry_bit = 0;
    for (int k = 0; k <= n; ++k) {
        const uint64_t v = t[k];
        t[k] = (v << 1) | carry_bit;
        carry_bit = v >> 63;
    }
    t[0] |= 1;
    uint64_t carry = 0;
    for (int k = 0; k < REMAINDER_LIMBS; ++k) {
        if (add) {
            const u128 sum = static_cast<u128>(r[k]) + t[k] + carry;
            r[k] = static_cast<uint64_t>(sum);
            carry = static_cast<uint64_t>(sum >> 64);
        } else {
            const u128 difference = static_cast<u128>(r[k]) - t[k] - carry;
            r[k] = static_cast<uint64_t>(difference);
            carry = static_cast<uint64_t>(difference >> 64) & 1;
        }
    }
}

// Whether r > 2 S' (S' as above), r not negative.
bool above_twice_root(const uint64_t r[REMAINDER_LIMBS], const uint64_t s[ROOT_LIMBS], int first)
{
    uint64_t t[REMAINDER_LIMBS];
    std::memcpy(t, r, sizeof t);
    step_by_twice_root(t, s, first, false);
    return !negative(t);
}

// floor(sqrt(n)) for n of OPERAND_LIMBS limbs, n's top limb at least 2^62,
// into root (ROOT_LIMBS limbs, least significant first): the root of n's
// top two limbs, then one digit a step for each two limbs more, each
// estimated from the root's top limb and corrected until the remainder lies
// in [0, 2 root]. False if the corrections do not settle.
bool isqrt_limbs(const uint64_t n[OPERAND_LIMBS], uint64_t root[ROOT_LIMBS])
{
    u128 rest;
    const uint64_t top = isqrt_128((static_cast<u128>(n[OPERAND_LIMBS - 1]) << 64) |
                                       n[OPERAND_LIMBS - 2],
                                   rest);
    uint64_t s[ROOT_LIMBS] = {};
    s[ROOT_LIMBS - 1] = top;
    uint64_t r[REMAINDER_LIMBS] = {static_cast<uint64_t>(rest), static_cast<uint64_t>(rest >> 64)};
    for (int step = 1; step < ROOT_LIMBS; ++step) {
        // The root so far: s[first + 1..], the digit to come at s[first].
        const int first = ROOT_LIMBS - 1 - step;
        const uint64_t na = n[OPERAND_LIMBS - 1 - 2 * step];
        const uint64_t nb = n[OPERAND_LIMBS - 2 - 2 * step];
        // The digit: floor((r B + na) / (2 S)), estimated with S's top limb
        // alone. r B + na over B^(step - 1), halved, lies below 2^128.
        // r's limbs step - 2, step - 1 and step, and na below them.
        const uint64_t w0 = step >= 2 ? r[step - 2] : na;
        const uint64_t w1 = r[step - 1];
        const uint64_t w2 = r[step];
        const u128 half = (static_cast<u128>(w2) << 127) | (static_cast<u128>(w1) << 63) | (w0 >> 1);
        uint64_t q = (half >> 64) >= top ? ~uint64_t{0} : static_cast<uint64_t>(half / top);
        // r = r B^2 + na B + nb - (2 S B q + q^2).
        for (int k = REMAINDER_LIMBS - 1; k >= 2; --k) r[k] = r[k - 2];
        r[1] = na;
        r[0] = nb;
        // 2 S q B: S's limbs s[first + 1..] times q, doubled, one limb up.
        uint64_t p[REMAINDER_LIMBS] = {};
        uint64_t carry = 0;
        for (int k = 0; k < step; ++k) {
            const u128 product = static_cast<u128>(s[first + 1 + k]) * q + carry;
            p[k + 1] = static_cast<uint64_t>(product);
            carry = static_cast<uint64_t>(product >> 64);
        }
        p[step + 1] = carry;
        for (int k = step + 2; k >= 1; --k) p[k] = (p[k] << 1) | (p[k - 1] >> 63);
        const u128 square = static_cast<u128>(q) * q;
        // p += q^2 (limbs 0 and 1).
        u128 sum = static_cast<u128>(p[0]) + static_cast<uint64_t>(square);
        p[0] = static_cast<uint64_t>(sum);
        sum = static_cast<u128>(p[1]) + static_cast<uint64_t>(square >> 64) + (sum >> 64);
        p[1] = static_cast<uint64_t>(sum);
        uint64_t c = static_cast<uint64_t>(sum >> 64);
        for (int k = 2; k < REMAINDER_LIMBS && c != 0; ++k) {
            p[k] += c;
            c = p[k] == 0 ? 1 : 0;
        }
        uint64_t borrow = 0;
        for (int k = 0; k < REMAINDER_LIMBS; ++k) {
            const u128 difference = static_cast<u128>(r[k]) - p[k] - borrow;
            r[k] = static_cast<uint64_t>(difference);
            borrow = static_cast<uint64_t>(difference >> 64) & 1;
        }
        s[first] = q;
        int corrections = 0;
        while (negative(r)) {
            // (S B + q)^2 - (S B + q - 1)^2 = 2 (S B + q - 1) + 1.
            if (++corrections > MAX_CORRECTIONS || s[first] == 0) return false;
            --s[first];
            step_by_twice_root(r, s, first, true);
        }
        while (above_twice_root(r, s, first)) {
            if (++corrections > MAX_CORRECTIONS || s[first] == ~uint64_t{0}) return false;
            step_by_twice_root(r, s, first, false);
            ++s[first];
        }
    }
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
    // Limbs of three kinds: drawn, all ones (the digits' estimates clipped
    // at B - 1), and a top limb of 1 or 3 (the widest normalising shift).
    uint64_t drawn[OPERAND_LIMBS];
    uint64_t seed = 0x9e3779b97f4a7c15u;
    for (uint64_t &limb : drawn) {
        seed = seed * DET_MULTIPLIER + 1442695040888963407u;
        limb = seed ^ (seed >> 29);
    }
    uint64_t ones[OPERAND_LIMBS];
    for (uint64_t &limb : ones) limb = ~uint64_t{0};
    // Odd and even exponents, below zero too, every size up to the limbs
    // mpf_sqrt takes.
    for (const mp_exp_t exp : {mp_exp_t{-3}, mp_exp_t{-2}, mp_exp_t{1}, mp_exp_t{4}}) {
        const int tsize = OPERAND_LIMBS - static_cast<int>(exp & 1);
        for (const int size : {1, 2, 3, 5, 6, tsize}) {
            uint64_t small_top[OPERAND_LIMBS];
            std::memcpy(small_top, drawn, sizeof drawn);
            small_top[size - 1] = (exp & 2) != 0 ? 1 : 3;
            for (const uint64_t *limbs : {static_cast<const uint64_t *>(drawn),
                                          static_cast<const uint64_t *>(ones),
                                          static_cast<const uint64_t *>(small_top)})
                check(limbs, size, exp);
        }
    }
    // Perfect squares of ROOT_LIMBS limbs and their neighbours: x^2 - 1
    // (remainder 2 x - 2 over x - 1) and x^2 + 2x (remainder 2 x), a root's
    // top limb full and small.
    for (const uint64_t top : {~uint64_t{0}, uint64_t{1} << 32, uint64_t{1} << 48}) {
        mp_limb_t x[ROOT_LIMBS];
        std::memcpy(x, drawn, sizeof x);
        x[ROOT_LIMBS - 1] = top;
        mp_limb_t square[OPERAND_LIMBS];
        mpn_sqr(square, x, ROOT_LIMBS);
        check(square, OPERAND_LIMBS, 2);
        mp_limb_t below[OPERAND_LIMBS];
        mpn_sub_1(below, square, OPERAND_LIMBS, 1);
        check(below, OPERAND_LIMBS, 2);
        mp_limb_t twice[ROOT_LIMBS + 1];
        twice[ROOT_LIMBS] = mpn_lshift(twice, x, ROOT_LIMBS, 1);
        mp_limb_t above[OPERAND_LIMBS];
        mpn_add(above, square, OPERAND_LIMBS, twice, ROOT_LIMBS + 1);
        check(above, OPERAND_LIMBS, 2);
    }
    // Shapes left to GMP are not taken: zero, negative, other precisions.
    ScopedMpf wide(2 * GMP_PRECISION_BITS);
    u.set(drawn, 3, 0);
    agree = agree && !sqrt_limbs(wide, u.x);
    u.x->_mp_size = 0;
    agree = agree && !sqrt_limbs(got, u.x);
    return agree;
}
