// The phase controller: the CV of the amplitudes against fixed thresholds and
// its own trend chooses the control phase, and so the damping and coupling.
#include "engine_internal.h"

#include <cmath>

namespace {

constexpr int32_t PHASE_EMERGENCY = 0;
constexpr int32_t PHASE_PLUCK = 1;
constexpr int32_t PHASE_SUSTAIN = 2;
constexpr int32_t PHASE_FINE_TUNE = 3;
constexpr int32_t PHASE_LOCK = 4;
constexpr uint64_t PHASE_TIMEOUT_CALLS = 50000;

// Makes phase the one in force; returns its K/gamma for the message.
double enter_phase(int32_t phase)
{
    control_values_set(phase);
    g_phase_stuck_count = 0;
    return g_k_coupling / g_gamma;
}

}  // namespace

double amplitude_cv(const AnalogState *state)
{
    double a[NUM_DIMENSIONS];
    double sum = 0.0;
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        a[i] = mpf_complex_abs(&state->dimensions[i]);
        sum += a[i];
    }
    const double mean = sum * 0.125;
    if (!(mean > 1e-10)) return 1.0;
    double squares = 0.0;
    for (double x : a) squares += (x - mean) * (x - mean);
    return std::sqrt(squares * 0.125) / mean;
}

void adaptive_phase_transition(AnalogState *state, double cv)
{
    adaptive_phase_transition(state, cv, stdout);
}

void adaptive_phase_transition(AnalogState * /*state*/, double cv, FILE *out)
{
    const double prev = g_prev_cv;
    g_prev_cv = cv;
    ++g_phase_stuck_count;
    const double trend = (cv - prev) / (prev + 1e-10);
    const int32_t phase = g_current_phase;

    if (cv < 0.1 && phase != PHASE_LOCK) {
        const double ratio = enter_phase(PHASE_LOCK);
        console_print(out, "[PHASE] CV Equilibrium! CV=%.4f%% → Lock (K/γ=%.1f:1)\n", cv * 100,
                      ratio);
    } else if (cv > 10.0 && phase != PHASE_EMERGENCY) {
        const double ratio = enter_phase(PHASE_EMERGENCY);
        console_print(out, "[PHASE] Emergency brake! CV=%.2f%%, K/γ=%.1f:1\n", cv * 100, ratio);
    } else if (g_phase_stuck_count > PHASE_TIMEOUT_CALLS && phase != PHASE_LOCK) {
        const double ratio = enter_phase(phase + 1);
        console_print(out, "[PHASE] TIMEOUT: Advancing to %s (K/γ=%.1f:1, CV=%.4f%%)\n",
                      PHASE_TABLE[phase + 1].name, ratio, cv * 100);
    } else if ((cv < 1.0 || trend < -0.1) && phase == PHASE_PLUCK) {
        const double ratio = enter_phase(PHASE_SUSTAIN);
        console_print(out, "[PHASE] Pluck → Sustain: CV=%.4f%%, trend=%.6f, K/γ=%.1f:1\n",
                      cv * 100, trend, ratio);
    } else if (cv < 0.5 && trend < 0.0 && (phase == PHASE_SUSTAIN || phase == PHASE_FINE_TUNE)) {
        const double ratio = enter_phase(phase + 1);
        console_print(out, "[PHASE] Advancing to %s: CV=%.4f%%, trend=%.6f, K/γ=%.1f:1\n",
                      PHASE_TABLE[phase + 1].name, cv * 100, trend, ratio);
    }
}
