// SPDX-License-Identifier: MIT
// Hybrid feedback: the state's decimal text, mixed with the deterministic
// stream and hashed, damps and nudges the state.
#include "engine_internal.h"

#include "detmath/det_math.h"
#include "digest/sha256_minimal.h"
#include "mpf_exact/mpf_exact.h"

#include <mpfr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// The damping is formed at the 64-bit precision of the 80-bit extended
// format, in MPFR rather than in long double: MPFR rounds every operation
// correctly, so its bits depend on the inputs alone, the same on every CPU
// and architecture (long double is 80 bits on x86-64 and 128 on aarch64),
// and each step gives what extended arithmetic gives, up to the last bit of
// a C library's logl. An exact double-double form would need a logarithm of
// its own.
constexpr mpfr_prec_t EXTENDED_BITS = 64;

// A draw's upper 32 bits, 0 to DRAW_TOP, scaled to a byte, 0 to BYTE_TOP.
constexpr uint64_t DRAW_TOP = 4294967295u;
constexpr uint64_t BYTE_TOP = 255;
constexpr uint32_t DRAW_PER_BYTE = 16843009;
static_assert(DRAW_TOP == BYTE_TOP * DRAW_PER_BYTE);
// A digest byte as a fraction of 255, less one half: a nudge in [-0.5, 0.5].
constexpr double NUDGE_CENTRE = 0.5;
// A frequency moves by at most half this fraction of itself a feedback
// tick, a little more as its dimension's Dn grows (by this part of Dn).
constexpr double FREQ_NUDGE = 0.001;
constexpr double FREQ_NUDGE_DN_GAIN = 0.001;
// Dn moves 1/DN_RELAXATION_DIVISOR of the way towards its target a
// feedback tick.
constexpr unsigned long DN_RELAXATION_DIVISOR = 100;
// Omega grows by this much for each bit of the digest's entropy.
constexpr double OMEGA_GROWTH_PER_BIT = 0.001;
// The damping's x is held to [0, DAMPING_X_LIMIT], so that a = 1 - 0.0002 x
// stays in [0.98, 1].
constexpr unsigned long DAMPING_X_LIMIT = 100;

// Numbers of 64 bits, kept per thread and reused from call to call.
struct ScopedMpfr {
    mpfr_t v;
    ScopedMpfr() { mpfr_init2(v, EXTENDED_BITS); }
    // num / den rounded once: for a decimal constant what its text gives,
    // without the decimal parser (as costly as the rest of the damping).
    ScopedMpfr(unsigned long num, unsigned long den) : ScopedMpfr()
    {
        mpfr_set_ui(v, num, MPFR_RNDN);
        mpfr_div_ui(v, v, den, MPFR_RNDN);
    }
    ~ScopedMpfr() { mpfr_clear(v); }
    ScopedMpfr(const ScopedMpfr &) = delete;
    ScopedMpfr &operator=(const ScopedMpfr &) = delete;
};

using u128 = unsigned __int128;

// 10^s as m 2^exp, m in [2^127, 2^128), for s in [POW10_MIN, POW10_MAX]:
// exact for s >= 0 (5^s has fewer than 128 bits there); below 1 each
// division by ten truncates, so m 2^exp lies within 2^-120 of 10^s, below
// it.
struct PowerOfTen {
    uint64_t hi;
    uint64_t lo;
    int exp;
};
constexpr int POW10_MIN = -120;
constexpr int POW10_MAX = 50;

constexpr std::array<PowerOfTen, POW10_MAX - POW10_MIN + 1> POWERS_OF_TEN = [] {
    std::array<PowerOfTen, POW10_MAX - POW10_MIN + 1> t{};
    constexpr u128 one = u128{1} << 127;
    constexpr u128 low64 = ~uint64_t{0};
    auto put = [&t](int s, u128 m, int exp) {
        t[static_cast<std::size_t>(s - POW10_MIN)] = {static_cast<uint64_t>(m >> 64),
                                                      static_cast<uint64_t>(m), exp};
    };
    u128 m = one;
    int exp = -127;
    put(0, m, exp);
    for (int s = 1; s <= POW10_MAX; ++s) {
        // 10 m as hi 2^64 + lo (132 bits at most), its top 128 bits kept.
        const u128 lo = (m & low64) * 10;
        const u128 hi = (m >> 64) * 10 + (lo >> 64);
        const int drop = 64 - std::countl_zero(static_cast<uint64_t>(hi >> 64));
        m = (hi << (64 - drop)) | ((lo & low64) >> drop);
        exp += drop;
        put(s, m, exp);
    }
    m = one;
    exp = -127;
    for (int s = -1; s >= POW10_MIN; --s) {
        // floor(m 2^64 / 10) = q1 2^128 + q2 2^64 + q3, its top 128 bits kept.
        const u128 q1 = (m >> 64) / 10;
        const u128 mid = (((m >> 64) % 10) << 64) | (m & low64);
        const u128 q2 = mid / 10;
        const u128 q3 = ((mid % 10) << 64) / 10;
        const int keep = 64 - std::countl_zero(static_cast<uint64_t>(q1));
        m = (q1 << (128 - keep)) | (q2 << (64 - keep)) | (q3 >> keep);
        exp += keep - 64;
        put(s, m, exp);
    }
    return t;
}();

// Within this distance (in units of 2^-64 of the last digit kept) of a
// whole number the leading digits are left to GMP: far above every error
// below.
constexpr uint64_t HEAD_MARGIN = uint64_t{1} << 32;

// The first TEXT_HEAD characters of mpf_get_str(x, base 10, 50 digits) for
// a non-zero x of the state's precision, from its top three limbs, or -1
// where GMP has to give them.
//
// With |x| in [m, m + 1) 2^b (m its leading 128 bits) and 10^s from the
// table, Z = |x| 10^s is formed to within 2^-64 below it, s chosen so that
// Z has the digits wanted before its point, or one more. mpf_get_str's 50
// digits lie within a unit of the 50th digit of |x| (GMP works with its top
// four limbs and rounds once), so where Z lies farther than HEAD_MARGIN from
// a whole number of the last digit kept, the text begins with Z's digits
// and goes on beyond them (trailing zeros are stripped from it, but it is
// not that whole number).
int text_head_from_limbs(mpf_srcptr x, char head[TEXT_HEAD])
{
    const bool negative = x->_mp_size < 0;
    const int size = negative ? -x->_mp_size : x->_mp_size;
    const mp_limb_t *top = x->_mp_d + size - 1;
    const int shift = std::countl_zero(top[0]);
    const uint64_t next = size >= 2 ? top[-1] : 0;
    const uint64_t next2 = size >= 3 ? top[-2] : 0;
    const uint64_t m1 = shift == 0 ? top[0] : (top[0] << shift) | (next >> (64 - shift));
    const uint64_t m0 = shift == 0 ? next : (next << shift) | (next2 >> (64 - shift));
    // |x| lies in [2^(bits - 1), 2^bits), and in [m, m + 1) 2^(bits - 128);
    // limb exponents beyond +-20 lie beyond the table anyway.
    if (x->_mp_exp < -20 || x->_mp_exp > 20) return -1;
    const int64_t bits = 64 * static_cast<int64_t>(x->_mp_exp) - shift;
    // floor((bits - 1) log10 2), exact for |bits - 1| <= 1650, as here:
    // 10^low <= |x| < 10^(low + 2).
    const int64_t low = ((bits - 1) * 78913) >> 18;
    const int digits = negative ? TEXT_HEAD - 1 : TEXT_HEAD;
    const int64_t s = digits - 1 - low;
    if (s < POW10_MIN || s > POW10_MAX) return -1;
    const PowerOfTen &p = POWERS_OF_TEN[static_cast<std::size_t>(s - POW10_MIN)];

    // floor(m p / 2^128), from the four limb products.
    const u128 p00 = static_cast<u128>(m0) * p.lo;
    const u128 p01 = static_cast<u128>(m0) * p.hi;
    const u128 p10 = static_cast<u128>(m1) * p.lo;
    const u128 p11 = static_cast<u128>(m1) * p.hi;
    const u128 mid = (p00 >> 64) + static_cast<uint64_t>(p01) + static_cast<uint64_t>(p10);
    const u128 high = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    // Z = high 2^(bits + exp) = high 2^-point; Z < 10^9 and high >= 2^126 put
    // point in [97, 127].
    const int64_t point = -(bits + p.exp);
    if (point < 64 || point > 127) return -1;
    uint64_t whole = static_cast<uint64_t>(high >> point);
    const uint64_t fraction = static_cast<uint64_t>(high >> (point - 64));

    constexpr uint32_t POWERS[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    if (whole < POWERS[digits - 1] || whole >= 10 * uint64_t{POWERS[digits]}) return -1;
    // The distance to a whole number of the last digit kept: the digit
    // dropped, if any, and the fraction.
    uint64_t dropped = 0;
    bool one_more = whole >= POWERS[digits];
    if (one_more) {
        dropped = whole % 10;
        whole /= 10;
    }
    const bool near_below = (!one_more || dropped == 0) && fraction < HEAD_MARGIN;
    const bool near_above = (!one_more || dropped == 9) && fraction > ~HEAD_MARGIN;
    if (near_below || near_above) return -1;

    // The eight digits of whole (below 10^8) two at a time: whole c 2^-57,
    // c = 2^57 / 10^6 rounded up, exceeds whole / 10^6 by less than
    // 10^8 2^-57, too little to reach the next whole number at any pair.
    constexpr int PAIR_BITS = 57;
    constexpr uint64_t PAIR_SCALE = ((uint64_t{1} << PAIR_BITS) + 999999) / 1000000;
    constexpr uint64_t PAIR_MASK = (uint64_t{1} << PAIR_BITS) - 1;
    char eight[8];
    uint64_t t = whole * PAIR_SCALE;
    std::memcpy(eight, DIGIT_PAIRS + 2 * (t >> PAIR_BITS), 2);
    t = (t & PAIR_MASK) * 100;
    std::memcpy(eight + 2, DIGIT_PAIRS + 2 * (t >> PAIR_BITS), 2);
    t = (t & PAIR_MASK) * 100;
    std::memcpy(eight + 4, DIGIT_PAIRS + 2 * (t >> PAIR_BITS), 2);
    t = (t & PAIR_MASK) * 100;
    std::memcpy(eight + 6, DIGIT_PAIRS + 2 * (t >> PAIR_BITS), 2);
    char *out = head;
    if (negative) *out++ = '-';
    std::memcpy(out, eight + 8 - digits, static_cast<std::size_t>(digits));
    return TEXT_HEAD;
}

// The same from GMP's text, which comes from GMP's allocator and goes back
// to it, whatever allocator GMP uses.
int text_head_from_gmp(mpf_srcptr x, char head[TEXT_HEAD])
{
    mp_exp_t exponent;
    char *text = mpf_get_str(nullptr, &exponent, 10, 50, x);
    if (text == nullptr) return 0;
    const std::size_t length = std::strlen(text);
    const std::size_t n = std::min<std::size_t>(length, TEXT_HEAD);
    std::memcpy(head, text, n);
    void (*free_function)(void *, std::size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_function);
    free_function(text, length + 1);
    return static_cast<int>(n);
}

// XORs x's text head into dst.
void mix_part(mpf_srcptr x, uint8_t *dst)
{
    char head[TEXT_HEAD];
    const int n = feedback_text_head(x, head);
    for (int k = 0; k < n; ++k) dst[k] ^= static_cast<uint8_t>(head[k]);
}

}  // namespace

int feedback_text_head(mpf_srcptr x, char head[TEXT_HEAD])
{
    if (x->_mp_size == 0) return 0;  // GMP's text of zero is empty
    if (x->_mp_prec == PRECISION_LIMBS && feedback_fast_forms_in_use()) {
        const int n = text_head_from_limbs(x, head);
        if (n >= 0) return n;
    }
    return text_head_from_gmp(x, head);
}

void feedback_text_mix(const AnalogState *state, uint8_t mix[FEEDBACK_MIX_BYTES])
{
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mix_part(state->dimensions[i].real, mix + 16 * i);
        mix_part(state->dimensions[i].imag, mix + 16 * i + 8);
    }
}

namespace {

// p log2 p for p = byte / 255, every byte but 0: the same bits as the
// product formed at each call, with its logarithm taken once per byte.
const std::array<double, 256> &byte_entropy_terms()
{
    static const std::array<double, 256> terms = [] {
        std::array<double, 256> t{};
        for (std::size_t k = 1; k < t.size(); ++k) {
            const double p = static_cast<double>(k) / 255.0;
            t[k] = p * det_log2(p);
        }
        return t;
    }();
    return terms;
}

}  // namespace

double feedback_entropy(const uint8_t digest[32])
{
    const std::array<double, 256> &terms = byte_entropy_terms();
    double sum = 0.0;
    for (int k = 0; k < 32; ++k) {
        if (digest[k] == 0) continue;
        sum += terms[digest[k]];
    }
    return -sum;
}

namespace {

// v rounded to nearest, ties to even, to at most `bits` significant bits:
// v = result 2^shift, shift growing by what was dropped.
u128 round_to_bits(u128 v, int bits, int &shift)
{
    const int length = 128 - (static_cast<uint64_t>(v >> 64) != 0
                                  ? std::countl_zero(static_cast<uint64_t>(v >> 64))
                                  : 64 + std::countl_zero(static_cast<uint64_t>(v)));
    if (length <= bits) return v;
    const int drop = length - bits;
    const u128 half = u128{1} << (drop - 1);
    const u128 rest = v & ((half << 1) - 1);
    v >>= drop;
    if (rest > half || (rest == half && (v & 1) != 0)) ++v;
    shift += drop;
    if ((v >> bits) != 0) {  // rounded up to 2^bits
        v >>= 1;
        ++shift;
    }
    return v;
}

// The high 128 bits of the 256-bit product a b, shifted left by one: the
// product of two numbers of 127 fraction bits, with 127 of its own.
constexpr u128 fixed_product(u128 a, u128 b)
{
    constexpr u128 low64 = ~uint64_t{0};
    const u128 a1 = a >> 64;
    const u128 a0 = a & low64;
    const u128 b1 = b >> 64;
    const u128 b0 = b & low64;
    const u128 low = a0 * b0;
    const u128 mid1 = a1 * b0;
    const u128 mid2 = a0 * b1;
    const u128 mid = (low >> 64) + (mid1 & low64) + (mid2 & low64);
    const u128 high = a1 * b1 + (mid1 >> 64) + (mid2 >> 64) + (mid >> 64);
    return (high << 1) | ((mid & low64) >> 63);
}

// Logarithms in units of 2^-124.
constexpr int LOG_FRACTION_BITS = 124;

// ln(1 + 2^-i) 2^124, as 2 atanh(s) with s = 1 / (2^(i + 1) + 1), summed to
// 127 fraction bits: within 16 units below the exact value.
constexpr u128 log1p_of_power_of_two(int i)
{
    const u128 s = (u128{1} << 127) / ((u128{1} << (i + 1)) + 1);
    const u128 s2 = fixed_product(s, s);
    u128 power = s;
    u128 sum = 0;
    for (unsigned n = 1; power != 0; n += 2) {
        sum += power / n;
        power = fixed_product(power, s2);
    }
    return sum >> (127 - 1 - LOG_FRACTION_BITS);  // 2 sum at 124 fraction bits
}

constexpr u128 LN_2 = log1p_of_power_of_two(0);
constexpr std::array<u128, 64> LN_1P_POWERS = [] {
    std::array<u128, 64> t{};
    for (int i = 1; i < 64; ++i) t[static_cast<std::size_t>(i)] = log1p_of_power_of_two(i);
    return t;
}();

// A number of at most 64 significant bits, m 2^exp.
struct Bits64 {
    uint64_t m;
    int exp;
};

// ln(y) rounded to 64 bits, y = m 2^exp in [1, 2^10), from the greedy
// product of factors 1 + 2^-i that stays at or below y's significand t:
// ln t is the sum of their logarithms and ln(t / product), below 2^-63.
// False where the sum lies too near a rounding boundary of 64 bits for its
// error (a few thousand units of 2^-124) to leave the rounding certain.
bool log_64(Bits64 y, Bits64 &result)
{
    const int shift = std::countl_zero(y.m);
    const int k = 63 - shift + y.exp;  // y in [2^k, 2^(k + 1))
    if (k < 0 || k >= 10) return false;
    const u128 t = static_cast<u128>(y.m << shift) << 63;  // 126 fraction bits
    u128 product = u128{1} << 126;
    u128 sum = LN_2 * static_cast<unsigned>(k);
    for (int i = 1; i < 64; ++i) {
        const u128 next = product + (product >> i);
        if (next <= t) {
            product = next;
            sum += LN_1P_POWERS[static_cast<std::size_t>(i)];
        }
    }
    // ln(1 + r) = r within r^2 / 2 < 2^-127; r = t / product - 1 to within
    // 2^-51 of itself in double.
    const double r = static_cast<double>(t - product) / static_cast<double>(product);
    sum += static_cast<u128>(r * 0x1p124);

    constexpr u128 error = u128{1} << 13;
    if (sum == 0) return false;
    const int length = 128 - (static_cast<uint64_t>(sum >> 64) != 0
                                  ? std::countl_zero(static_cast<uint64_t>(sum >> 64))
                                  : 64 + std::countl_zero(static_cast<uint64_t>(sum)));
    const int drop = length - 64;
    if (drop <= 15) return false;
    const u128 half = u128{1} << (drop - 1);
    const u128 rest = sum & ((half << 1) - 1);
    if ((rest > half ? rest - half : half - rest) <= error) return false;
    int exp = -LOG_FRACTION_BITS;
    const u128 rounded = round_to_bits(sum, 64, exp);
    result = {static_cast<uint64_t>(rounded), exp};
    return true;
}

// x * y rounded to 64 bits, for x of at most 64 bits and y of at most 64.
Bits64 product_64(Bits64 x, Bits64 y)
{
    int exp = x.exp + y.exp;
    const u128 rounded = round_to_bits(static_cast<u128>(x.m) * y.m, 64, exp);
    return {static_cast<uint64_t>(rounded), exp};
}

// The double d (positive, normal) as m 2^exp.
Bits64 bits_of(double d)
{
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    return {(uint64_t{1} << 52) | (bits & ((uint64_t{1} << 52) - 1)),
            static_cast<int>(bits >> 52) - 1075};
}

// 2^e as a double, e within the normal range.
double power_of_two(int e)
{
    return std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52);
}

// 0.0002 rounded to 64 bits: 2^77 / 10000 rounded to a whole number (never
// a tie, as 5^4 does not divide 2^78), times 2^-76.
constexpr Bits64 DAMPING_RATE = {static_cast<uint64_t>(((u128{1} << 78) / 10000 + 1) / 2), -76};

// feedback_damping by integers for a finite positive strength and an
// entropy below 2^40 whose 1 + 2H is formed exactly enough; false where
// MPFR has to decide.
bool damping_exact(double entropy, double strength, FeedbackDamping &a)
{
    if (!(entropy > 0x1p-60 && entropy < 0x1p40) || !(strength > 0x1p-900) || !(strength < 0x1p900))
        return false;
    // 1 + 2H at 2^-s, rounded to 64 bits.
    const Bits64 h = bits_of(entropy);
    const int s = -(h.exp + 1);
    if (s <= 0 || s > 126) return false;
    int exp = -s;
    const u128 y = round_to_bits((u128{1} << s) + h.m, 64, exp);
    Bits64 x;
    if (!log_64({static_cast<uint64_t>(y), exp}, x)) return false;
    x = product_64(x, bits_of(strength));
    // Clamped to DAMPING_X_LIMIT (x > 0 here), both compared as 64-bit
    // significands and their lengths.
    constexpr int limit_length = 64 - std::countl_zero(uint64_t{DAMPING_X_LIMIT});
    constexpr Bits64 limit = {uint64_t{DAMPING_X_LIMIT} << (64 - limit_length), limit_length - 64};
    const int length = 64 - std::countl_zero(x.m);
    if (length + x.exp > limit_length ||
        (length + x.exp == limit_length && (x.m << (64 - length)) > limit.m))
        x = limit;
    x = product_64(x, DAMPING_RATE);
    // 1 - x at 2^-d (x below 2^-5), rounded to 64 bits.
    const int d = -x.exp;
    if (d > 127) return false;
    int one_exp = -d;
    const u128 damping = round_to_bits((u128{1} << d) - x.m, 64, one_exp);
    // Split into the double nearest and the exact rest.
    int hi_exp = one_exp;
    const u128 hi = round_to_bits(damping, 53, hi_exp);
    const auto rest = static_cast<int64_t>(static_cast<__int128>(damping) -
                                           static_cast<__int128>(hi << (hi_exp - one_exp)));
    a = {static_cast<double>(static_cast<uint64_t>(hi)) * power_of_two(hi_exp),
         static_cast<double>(rest) * power_of_two(one_exp)};
    return true;
}

}  // namespace

namespace {

FeedbackDamping damping_from_mpfr(double entropy, double strength)
{
    thread_local ScopedMpfr x;
    thread_local const ScopedMpfr rate(2, 10000);  // 0.0002
    mpfr_set_d(x.v, entropy, MPFR_RNDN);
    mpfr_mul_2ui(x.v, x.v, 1, MPFR_RNDN);
    mpfr_add_ui(x.v, x.v, 1, MPFR_RNDN);
    mpfr_log(x.v, x.v, MPFR_RNDN);
    mpfr_mul_d(x.v, x.v, strength, MPFR_RNDN);
    if (mpfr_nan_p(x.v) || mpfr_sgn(x.v) < 0) mpfr_set_ui(x.v, 0, MPFR_RNDN);
    if (mpfr_cmp_ui(x.v, DAMPING_X_LIMIT) > 0) mpfr_set_ui(x.v, DAMPING_X_LIMIT, MPFR_RNDN);
    mpfr_mul(x.v, x.v, rate.v, MPFR_RNDN);
    mpfr_ui_sub(x.v, 1, x.v, MPFR_RNDN);
    // 64 bits split exactly into a double and the remainder.
    const double hi = mpfr_get_d(x.v, MPFR_RNDN);
    mpfr_sub_d(x.v, x.v, hi, MPFR_RNDN);
    return {hi, mpfr_get_d(x.v, MPFR_RNDN)};
}

}  // namespace

FeedbackDamping feedback_damping(double entropy, double strength)
{
    FeedbackDamping a;
    if (feedback_fast_forms_in_use() && damping_exact(entropy, strength, a)) return a;
    return damping_from_mpfr(entropy, strength);
}

namespace {

// phase * a as feedback_damp_phase gives it, by integers: the exact product
// of a's 64 bits and phase's 53 fits 118 bits, rounded to 64 bits, then to
// 53. False where MPFR has to decide: a phase of zero, subnormal or not
// finite, a damping factor outside [0.5, 1] or results beyond the normal
// range.
bool damp_phase_exact(double phase, FeedbackDamping a, double &result)
{
    const uint64_t bits = std::bit_cast<uint64_t>(phase);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased == 0 || biased == 0x7ff || !(a.hi >= 0.5 && a.hi <= 1.0)) return false;
    // a 2^64, a whole number: hi's last bit is 2^-53 or more, lo a multiple
    // of 2^-64 below 2^-54.
    if (!(std::fabs(a.lo) <= 0x1p-53)) return false;
    const double lo_units = a.lo * 0x1p64;
    const auto lo = static_cast<int64_t>(lo_units);
    if (static_cast<double>(lo) != lo_units) return false;
    // a.hi 2^64 in [2^63, 2^64], a whole number.
    const u128 scaled = (a.hi == 1.0 ? u128{1} << 64 : u128{static_cast<uint64_t>(a.hi * 0x1p64)}) +
                        static_cast<u128>(static_cast<__int128>(lo));
    const uint64_t significand = (uint64_t{1} << 52) | (bits & ((uint64_t{1} << 52) - 1));
    // phase * a = product 2^shift, the product of 116 to 118 bits.
    const u128 product = scaled * significand;
    const auto high = static_cast<uint64_t>(product >> 64);
    const int length = 128 - std::countl_zero(high);
    if (length < 116 || length > 118) return false;
    // Rounded to 64 bits, ties to even, then to 53.
    const int drop = length - 64;
    int shift = biased - 1075 - 64 + drop;
    uint64_t m = static_cast<uint64_t>(product >> drop);
    const uint64_t rest = static_cast<uint64_t>(product) & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    if (rest > half || (rest == half && (m & 1) != 0)) {
        if (++m == 0) {
            m = uint64_t{1} << 63;
            ++shift;
        }
    }
    const uint64_t rest53 = m & 0x7ff;
    m >>= 11;
    shift += 11;
    if (rest53 > 0x400 || (rest53 == 0x400 && (m & 1) != 0)) {
        if (++m == uint64_t{1} << 53) {
            m >>= 1;
            ++shift;
        }
    }
    const int exponent = shift + 1075;  // the biased exponent of m 2^shift, m in [2^52, 2^53)
    if (exponent < 1 || exponent > 2046) return false;
    result = std::bit_cast<double>((bits & (uint64_t{1} << 63)) |
                                   (static_cast<uint64_t>(exponent) << 52) |
                                   (m & ((uint64_t{1} << 52) - 1)));
    return true;
}

}  // namespace

double feedback_damp_phase(double phase, FeedbackDamping a)
{
    double result;
    if (feedback_fast_forms_in_use() && damp_phase_exact(phase, a, result)) return result;
    thread_local ScopedMpfr x;
    mpfr_set_d(x.v, a.hi, MPFR_RNDN);
    mpfr_add_d(x.v, x.v, a.lo, MPFR_RNDN);
    mpfr_mul_d(x.v, x.v, phase, MPFR_RNDN);
    return mpfr_get_d(x.v, MPFR_RNDN);
}

void apply_hybrid_feedback(AnalogState *state, double strength)
{
    uint8_t mix[FEEDBACK_MIX_BYTES] = {};
    feedback_text_mix(state, mix);
    // det_step's draws, the seed held in a local between them (the bytes
    // written might otherwise alias g_det_seed).
    uint64_t seed = g_det_seed;
    for (uint64_t j = 0; j < FEEDBACK_MIX_BYTES; ++j) {
        seed = det_advance(seed, 1000 * j);
        const uint64_t u = seed >> 32;
        // u BYTE_TOP / DRAW_TOP, DRAW_TOP being BYTE_TOP DRAW_PER_BYTE.
        mix[j] ^= static_cast<uint8_t>(static_cast<uint32_t>(u) / DRAW_PER_BYTE);
    }
    g_det_seed = seed;

    uint8_t digest[32];
    sha256_hash(mix, sizeof mix, digest);
    const double entropy = feedback_entropy(digest);
    const FeedbackDamping a = feedback_damping(entropy, strength);

    // Scratch numbers kept per thread (every one is set before it is read).
    thread_local ScopedMpf target(GMP_PRECISION_BITS);
    thread_local ScopedMpf damping(GMP_PRECISION_BITS);
    thread_local ScopedMpf increment(GMP_PRECISION_BITS);
    fast_set_d(damping, a.hi);
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        const double q = digest[i] / 255.0 - NUDGE_CENTRE;
        const double d = fast_get_d(state->dn[i]);
        state->freq[i] = state->freq[i] * (1.0 + q * FREQ_NUDGE * (1.0 + FREQ_NUDGE_DN_GAIN * d));

        feedback_dn_target(target, i + 1, state->r[i], state->omega);
        // target - dn as mpf_sub forms it: mpf_add of -dn (GMP's mpf_sub and
        // mpf_add hand opposite signs to each other so).
        __mpf_struct negated = *state->dn[i];
        negated._mp_size = -negated._mp_size;
        fast_add(target, target, &negated);
        feedback_div_ui(target, target, DN_RELAXATION_DIVISOR);
        fast_add(state->dn[i], state->dn[i], target);

        fast_mul_by_double(state->dimensions[i].real, state->dimensions[i].real, damping);
        fast_mul_by_double(state->dimensions[i].imag, state->dimensions[i].imag, damping);
        state->phase[i] = feedback_damp_phase(state->phase[i], a);
    }

    fast_set_d(increment, OMEGA_GROWTH_PER_BIT * entropy);
    fast_add(state->omega, state->omega, increment);
}

void feedback_sqrt(mpf_ptr r, mpf_srcptr u)
{
    if (feedback_fast_forms_in_use() && feedback_sqrt_limbs(r, u)) return;
    mpf_sqrt(r, u);
}

void feedback_div_ui(mpf_ptr r, mpf_srcptr u, unsigned long v)
{
    if (feedback_fast_forms_in_use() && feedback_div_ui_limbs(r, u, v)) return;
    mpf_div_ui(r, u, v);
}

bool feedback_fast_forms_in_use()
{
    // Checked on first use, in the floating-point mode of the run, as
    // mpf_exact checks its own operations.
    static const bool agree = feedback_paths_agree();
    return agree;
}

bool feedback_paths_agree()
{
    // Texts whose leading digits the limbs decide, the sign taking one of
    // them, one just beyond the margin of a whole number of the last digit
    // kept, and one left to GMP, such a whole number (its top limb's top
    // bit set).
    const double texts[] = {-0x1.8p-1, 0.1, -123456785.75};
    ScopedMpf x(GMP_PRECISION_BITS);
    bool agree = true;
    for (const double value : texts) {
        mpf_set_d(x, value);
        char got[TEXT_HEAD];
        char want[TEXT_HEAD];
        const int n = text_head_from_limbs(x, got);
        agree = agree && (n < 0 || (n == text_head_from_gmp(x, want) &&
                                    std::memcmp(got, want, static_cast<std::size_t>(n)) == 0));
    }
    // Products that round to a tie at 53 bits once rounded to 64, where
    // rounding once would give the other neighbour, of both signs, beside
    // one that does not; a damping factor of 1. MPFR forms each factor once.
    ScopedMpfr factor;
    ScopedMpfr product;
    auto products_agree = [&](FeedbackDamping a, std::initializer_list<double> phases) {
        mpfr_set_d(factor.v, a.hi, MPFR_RNDN);
        mpfr_add_d(factor.v, factor.v, a.lo, MPFR_RNDN);
        for (const double phase : phases) {
            double got;
            mpfr_mul_d(product.v, factor.v, phase, MPFR_RNDN);
            agree = agree && damp_phase_exact(phase, a, got) &&
                    std::bit_cast<uint64_t>(got) ==
                        std::bit_cast<uint64_t>(mpfr_get_d(product.v, MPFR_RNDN));
        }
    };
    const double tie = 0x1.9ef61963072a7p+2;
    products_agree({0x1.4164d8393eed0p-1, -0x1.dd8p-55},
                   {tie, -0x1.fba7f1bb1f63bp+2, 6.283185307179586});
    products_agree({1.0, 0.0}, {tie});
    // The Dn targets' square roots.
    agree = agree && feedback_sqrt_agrees(feedback_sqrt_limbs);
    // The Dn update's division.
    agree = agree && feedback_div_ui_agrees(feedback_div_ui_limbs);
    // A damping factor at the program's strength, from a typical entropy.
    FeedbackDamping a;
    const FeedbackDamping want = damping_from_mpfr(4.71, 5.0);
    return agree && damping_exact(4.71, 5.0, a) &&
           std::bit_cast<uint64_t>(a.hi) == std::bit_cast<uint64_t>(want.hi) &&
           std::bit_cast<uint64_t>(a.lo) == std::bit_cast<uint64_t>(want.lo);
}
