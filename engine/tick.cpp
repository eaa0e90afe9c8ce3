// One tick of the evolution loop, without its sleep.
#include "engine_internal.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

constexpr double TIME_STEP = 0.01;
constexpr double FEEDBACK_STRENGTH = 5.0;
constexpr uint64_t REPORT_INTERVAL = 100;

void print_status(const AnalogState *state, uint64_t count, FILE *out)
{
    console_print_held(out, "Evolution: %" PRIu64 " │ Phase: %s │ K/γ: %.1f:1 │ Ω: %.4f\n",
                       count, PHASE_TABLE[g_current_phase].name,
                       g_k_coupling / g_gamma, mpf_get_d(state->omega));
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        const FixedText amplitude = format_fixed_2(fast_magnitude(&state->dimensions[i]));
        console_print_held(out, "  D%d: %s [Dₙ:%.1f]\n", i + 1, amplitude.text,
                           mpf_get_d(state->dn[i]));
    }
    console_print(out, "\n");
}

}  // namespace

FixedText format_fixed_2(double x)
{
    FixedText t;
    // printf rounds the exact binary value to nearest, ties to even, and so
    // does to_chars, several times faster on the amplitudes' 100 digits.
    if (std::isfinite(x)) {
        const std::to_chars_result r =
            std::to_chars(t.text, t.text + sizeof t.text - 1, x, std::chars_format::fixed, 2);
        if (r.ec == std::errc{}) {
            *r.ptr = '\0';
            return t;
        }
    }
    std::snprintf(t.text, sizeof t.text, "%.2f", x);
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
        adaptive_phase_transition(state, amplitude_cv(state), out);
    }
    if (count % REPORT_INTERVAL == 0) print_status(state, count, out);
    state->evolution_count = count + 1;
}
