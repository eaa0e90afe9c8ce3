// SPDX-License-Identifier: MIT
// One tick of the evolution loop, without its sleep.
#include "engine_internal.h"
#include "mpf_exact/mpf_exact.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

constexpr double TIME_STEP = 0.01;
constexpr double FEEDBACK_STRENGTH = 5.0;
constexpr uint64_t REPORT_INTERVAL = 100;

// A status line put together from its formatted parts, no longer than its
// buffer holds: the parts' lengths are bounded.
struct Line {
    char text[128 + 2 * sizeof(FixedText::text)];
    std::size_t size = 0;

    void add(std::string_view part)
    {
        std::memcpy(text + size, part.data(), part.size());
        size += part.size();
    }
    void add(const FixedText &number) { add(std::string_view(number.text, number.size)); }
};

// The phases' names are short enough for a line's buffer.
static_assert(std::ranges::all_of(PHASE_TABLE, [](const PhaseEntry &phase) {
    return std::string_view(phase.name).size() <= 64;
}));

void print_status(const AnalogState *state, uint64_t count, FILE *out)
{
    // "Evolution: %" PRIu64 " │ Phase: %s │ K/γ: %.1f:1 │ Ω: %.4f\n", put
    // together the same way.
    Line header;
    char digits[20];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, count);
    header.add("Evolution: ");
    header.add(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
    header.add(" │ Phase: ");
    header.add(PHASE_TABLE[g_current_phase].name);
    header.add(" │ K/γ: ");
    header.add(format_fixed(g_k_coupling / g_gamma, 1));
    header.add(":1 │ Ω: ");
    header.add(format_fixed(fast_get_d(state->omega), 4));
    header.add("\n");
    console_hold_text(out, std::string_view(header.text, header.size));
    // "  D%d: %.2f [Dₙ:%.1f]\n" without printf's parsing of its format.
    static_assert(NUM_DIMENSIONS <= 9, "one digit names a dimension");
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        Line line;
        const char name[] = {' ', ' ', 'D', static_cast<char>('1' + i), ':', ' '};
        line.add(std::string_view(name, sizeof name));
        line.add(format_fixed(fast_magnitude(&state->dimensions[i]), 2));
        line.add(" [Dₙ:");
        line.add(format_fixed(fast_get_d(state->dn[i]), 1));
        line.add("]\n");
        console_hold_text(out, std::string_view(line.text, line.size));
    }
    console_print(out, "\n");
}

}  // namespace

namespace {

using u128 = unsigned __int128;

constexpr uint64_t POWERS_OF_TEN[] = {1, 10, 100, 1000, 10000};
static_assert(std::size(POWERS_OF_TEN) > MAX_FIXED_DECIMALS);

// The decimals digits of v (below 10^decimals), leading zeros included,
// ending at end.
void put_decimals(uint64_t v, char *end, int decimals)
{
    for (int k = 0; k < decimals; ++k) {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

// printf's "%.<decimals>f" of a finite x below 2^64 from its bits: its
// whole part, and its fraction times 10^decimals rounded to nearest, ties
// to even; false for the rest (format_fixed_large takes the whole numbers
// of 2^63 and more, and fractions of more than 126 bits are rounded away).
bool format_fixed_from_bits(double x, int decimals, FixedText &t)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t fraction_bits = bits & ((uint64_t{1} << 52) - 1);
    const uint64_t m = biased == 0 ? fraction_bits : fraction_bits | (uint64_t{1} << 52);
    const int e = (biased == 0 ? 1 : biased) - 1075;  // |x| = m 2^e
    char *out = t.text;
    if (static_cast<int64_t>(bits) < 0) *out++ = '-';
    if (e >= 0) {
        if (e > 10) return false;  // m 2^e below 2^64
        out = std::to_chars(out, out + 20, m << e).ptr;
        if (decimals > 0) {
            *out++ = '.';
            std::memset(out, '0', static_cast<std::size_t>(decimals));
            out += decimals;
        }
    } else {
        if (e < -126) return false;
        // |x| = whole + part 2^e, part 10^decimals rounded to a whole
        // number of the last decimal (which may carry into whole).
        const int drop = -e;
        uint64_t whole = drop >= 64 ? 0 : m >> drop;
        const uint64_t part = drop >= 64 ? m : m & ((uint64_t{1} << drop) - 1);
        const uint64_t unit = POWERS_OF_TEN[decimals];
        const u128 scaled = static_cast<u128>(part) * unit;  // below 2^67
        auto n = static_cast<uint64_t>(scaled >> drop);
        const u128 rest = scaled & ((u128{1} << drop) - 1);
        const u128 half = u128{1} << (drop - 1);
        const bool odd = ((decimals == 0 ? whole : n) & 1) != 0;
        if (rest > half || (rest == half && odd)) ++n;
        if (n == unit) {
            ++whole;
            n = 0;
        }
        out = std::to_chars(out, out + 20, whole).ptr;
        if (decimals > 0) {
            *out++ = '.';
            out += decimals;
            put_decimals(n, out, decimals);
        }
    }
    *out = '\0';
    t.size = static_cast<std::size_t>(out - t.text);
    return true;
}

}  // namespace

FixedText format_fixed(double x, int decimals)
{
    FixedText t;
    // printf rounds the exact binary value to nearest, ties to even, and so
    // do the bits' own forms and to_chars, several times faster.
    if (std::isfinite(x) && decimals >= 0 && decimals <= MAX_FIXED_DECIMALS) {
        if (format_fixed_from_bits(x, decimals, t)) return t;
        if (std::fabs(x) >= 0x1p63 && format_fixed_large_in_use() &&
            format_fixed_large(x, decimals, t))
            return t;
        const std::to_chars_result r = std::to_chars(t.text, t.text + sizeof t.text - 1, x,
                                                     std::chars_format::fixed, decimals);
        if (r.ec == std::errc{}) {
            *r.ptr = '\0';
            t.size = static_cast<std::size_t>(r.ptr - t.text);
            return t;
        }
    }
    const int n = std::snprintf(t.text, sizeof t.text, "%.*f", decimals, x);
    if (n < 0) t.text[0] = '\0';
    t.size = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof t.text - 1);
    return t;
}

void evolution_tick(AnalogState *state, FILE *out)
{
    rk4_step(state, TIME_STEP);
    runaway_guard(state);

    // Nothing within a tick changes the count but its last line.
    const uint64_t count = state->evolution_count;
    if (count > 0 && count % REPORT_INTERVAL == 0) {
        apply_hybrid_feedback(state, FEEDBACK_STRENGTH);
        adaptive_phase_transition(amplitude_cv(state), out);
    }
    if (count % REPORT_INTERVAL == 0) print_status(state, count, out);
    state->evolution_count = count + 1;
}
