// One tick of the evolution loop, without its sleep.
#include "engine_internal.h"

#include <cinttypes>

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
        console_print_held(out, "  D%d: %.2f [Dₙ:%.1f]\n", i + 1,
                           mpf_complex_abs(&state->dimensions[i]), mpf_get_d(state->dn[i]));
    }
    console_print(out, "\n");
}

}  // namespace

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
