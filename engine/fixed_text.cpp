// SPDX-License-Identifier: MIT
// printf's "%.<decimals>f" of doubles of 2^63 and more: whole numbers, their
// digits from the product of the significand and a power of two held in
// base 10^9, nine digits at a time.
#include "engine_internal.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr uint64_t BASE = 1000000000;  // 10^9, a limb of the decimal products
constexpr int BASE_DIGITS = 9;
// Doubles m 2^e with m below 2^53 and e from LARGE_EXP_MIN (smaller
// exponents are left to format_fixed's own forms) to the largest finite
// one, 971; e = 32 j + t.
constexpr int LARGE_EXP_MIN = 11;
constexpr int LARGE_EXP_MAX = 971;
constexpr int ROWS = LARGE_EXP_MAX / 32 + 1;

// 2^(32 j) in base 10^9, least significant limb first, rows j = 0..ROWS - 1
// back to back, each with ROW_PAD_BELOW zero limbs below it and
// ROW_PAD_ABOVE above, so that a product's limb reads three of them
// without a test: row j's limbs start at ROW_START[j], ROW_LENGTH[j] of them.
constexpr int ROW_PAD_BELOW = 2;
constexpr int ROW_PAD_ABOVE = 3;
constexpr int MAX_ROW_LENGTH = 40;

struct PowerRows {
    std::array<int, ROWS> start{};
    std::array<int, ROWS> length{};
    int total = 0;
};

// The rows' places, and the rows themselves into limbs when it is given.
constexpr PowerRows power_rows(uint32_t *limbs)
{
    PowerRows rows;
    std::array<uint64_t, MAX_ROW_LENGTH> power{1};
    int length = 1;
    int at = 0;
    for (int j = 0; j < ROWS; ++j) {
        rows.start[static_cast<std::size_t>(j)] = at + ROW_PAD_BELOW;
        rows.length[static_cast<std::size_t>(j)] = length;
        if (limbs != nullptr) {
            for (int k = 0; k < length; ++k)
                limbs[at + ROW_PAD_BELOW + k] =
                    static_cast<uint32_t>(power[static_cast<std::size_t>(k)]);
        }
        at += ROW_PAD_BELOW + length + ROW_PAD_ABOVE;
        uint64_t carry = 0;
        for (int k = 0; k < length; ++k) {
            const uint64_t v = (power[static_cast<std::size_t>(k)] << 32) + carry;
            power[static_cast<std::size_t>(k)] = v % BASE;
            carry = v / BASE;
        }
        while (carry != 0) {
            power[static_cast<std::size_t>(length++)] = carry % BASE;
            carry /= BASE;
        }
    }
    rows.total = at;
    return rows;
}

constexpr PowerRows ROW_PLACES = power_rows(nullptr);
constexpr std::array<uint32_t, ROW_PLACES.total> POWERS_OF_TWO = [] {
    std::array<uint32_t, ROW_PLACES.total> limbs{};
    power_rows(limbs.data());
    return limbs;
}();

// The longest product: the last row and three limbs of the multiplier.
constexpr int PRODUCT_LIMBS = ROW_PLACES.length[ROWS - 1] + 3;
static_assert(PRODUCT_LIMBS <= MAX_ROW_LENGTH);

}  // namespace

const char DIGIT_PAIRS[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

namespace {

// n / 10^8 in 57 fraction bits, rounded up: n c 2^-57 exceeds n / 10^8 by
// less than n 2^-57 < 10^-8 for n below 10^9, less than any fraction of
// n / 10^8 lies below the next whole number at each pair of digits taken.
constexpr int PAIR_BITS = 57;
constexpr uint64_t PAIR_SCALE = ((uint64_t{1} << PAIR_BITS) + 99999999) / 100000000;
constexpr uint64_t PAIR_MASK = (uint64_t{1} << PAIR_BITS) - 1;

// The nine digits of n (below 10^9), leading zeros included.
void put_nine_digits(uint32_t n, char *out)
{
    uint64_t t = n * PAIR_SCALE;
    out[0] = static_cast<char>('0' + (t >> PAIR_BITS));
    // Four pairs, written out: a loop of them is not unrolled.
    t = (t & PAIR_MASK) * 100;
    std::memcpy(out + 1, DIGIT_PAIRS + 2 * (t >> PAIR_BITS), 2);
    t = (t & PAIR_MASK) * 100;
    std::memcpy(out + 3, DIGIT_PAIRS + 2 * (t >> PAIR_BITS), 2);
    t = (t & PAIR_MASK) * 100;
    std::memcpy(out + 5, DIGIT_PAIRS + 2 * (t >> PAIR_BITS), 2);
    t = (t & PAIR_MASK) * 100;
    std::memcpy(out + 7, DIGIT_PAIRS + 2 * (t >> PAIR_BITS), 2);
}

}  // namespace

bool format_fixed_large(double x, int decimals, FixedText &t)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const int e = biased - 1075;
    if (biased == 0x7ff || e < LARGE_EXP_MIN || decimals < 0 || decimals > MAX_FIXED_DECIMALS)
        return false;
    const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int shift = e & 31;
    const auto j = static_cast<std::size_t>(e >> 5);
    const uint32_t *power = POWERS_OF_TWO.data() + ROW_PLACES.start[j];
    const int length = ROW_PLACES.length[j];
    // m 2^shift in base 10^9: three limbs.
    const uint64_t low = (m % BASE) << shift;  // below 10^9 2^31
    const uint64_t high = (m / BASE << shift) + low / BASE;
    const uint64_t d0 = low % BASE;
    const uint64_t d1 = high % BASE;
    const uint64_t d2 = high / BASE;
    // Its product with the row, a limb at a time: each sum of three limb
    // products and the carry lies below 3 10^18 + 2^32.
    uint32_t product[PRODUCT_LIMBS];
    uint64_t carry = 0;
    int size = length + 3;
    for (int k = 0; k < size; ++k) {
        const uint64_t sum = carry + d0 * power[k] + d1 * power[k - 1] + d2 * power[k - 2];
        carry = sum / BASE;
        product[k] = static_cast<uint32_t>(sum - carry * BASE);
    }
    while (product[size - 1] == 0) --size;  // m 2^e is at least 2^63

    char *out = t.text;
    if (static_cast<int64_t>(bits) < 0) *out++ = '-';
    out = std::to_chars(out, out + BASE_DIGITS, product[size - 1]).ptr;
    for (int k = size - 2; k >= 0; --k) {
        put_nine_digits(product[k], out);
        out += BASE_DIGITS;
    }
    if (decimals > 0) {
        *out++ = '.';
        std::memset(out, '0', static_cast<std::size_t>(decimals));
        out += decimals;
    }
    *out = '\0';
    t.size = static_cast<std::size_t>(out - t.text);
    return true;
}

bool format_fixed_large_agrees(bool (*form)(double, int, FixedText &))
{
    // The smallest number, a power of ten (limbs of zeros) without
    // decimals, the largest (the last row), both signs, top limbs of 1, 6,
    // 2 and 3 digits.
    const double values[] = {0x1p63, -3.0000000000000003e50, 1e100,
                             -std::numeric_limits<double>::max()};
    bool agree = true;
    for (const double x : values) {
        const int decimals = x == 1e100 ? 0 : 2;
        // printf's bytes as to_chars gives them, which format_fixed takes in
        // its stead (snprintf takes thirty times as long on the largest).
        char want[sizeof(FixedText::text)];
        const std::to_chars_result r =
            std::to_chars(want, want + sizeof want - 1, x, std::chars_format::fixed, decimals);
        *r.ptr = '\0';
        FixedText got;
        agree = agree && form(x, decimals, got) && r.ec == std::errc{} &&
                got.size == static_cast<std::size_t>(r.ptr - want) &&
                std::strcmp(got.text, want) == 0;
    }
    // Beyond its shapes it declines: below 2^63, not finite.
    FixedText unused;
    return agree && !form(0x1.fffffffffffffp62, 2, unused) &&
           !form(std::numeric_limits<double>::infinity(), 2, unused) &&
           !form(std::numeric_limits<double>::quiet_NaN(), 2, unused);
}

bool format_fixed_large_in_use()
{
    // Checked on first use, as the feedback checks its own forms.
    static const bool agree = format_fixed_large_agrees(format_fixed_large);
    return agree;
}
