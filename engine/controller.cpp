// SPDX-License-Identifier: MIT
// The phase controller: the CV of the amplitudes against fixed thresholds and
// its own trend chooses the control phase, and so the damping and coupling.
#include "engine_internal.h"

#include "mpf_exact/mpf_exact.h"

#include <cmath>

namespace {

// The rules' thresholds, on the CV of the amplitudes (a ratio: 0.1 is 10 %)
// and on its trend, the CV's change relative to the previous call's.
constexpr double EQUILIBRIUM_CV = 0.1;        // below: straight to Lock
constexpr double EMERGENCY_CV = 10.0;         // above: Emergency
constexpr double PLUCK_RELEASE_CV = 1.0;      // below, in Pluck: on to Sustain,
constexpr double PLUCK_RELEASE_TREND = -0.1;  // as on a trend below this
constexpr double ADVANCE_CV = 0.5;            // below on a falling trend: Sustain and
                                              // Fine Tune advance
// Calls without a move after which any phase but Lock advances.
constexpr uint64_t PHASE_TIMEOUT_CALLS = 50000;
// Keeps the trend finite when the previous CV was 0.
constexpr double TREND_GUARD = 1e-10;
// The mean amplitude at or below which the CV is not measured.
constexpr double MIN_MEAN_AMPLITUDE = 1e-10;
// The CV reported when it is not measured.
constexpr double UNMEASURED_CV = 1.0;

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
        a[i] = fast_magnitude(&state->dimensions[i]);
        sum += a[i];
    }
    const double mean = sum * INV_NUM_DIMENSIONS;
    if (!(mean > MIN_MEAN_AMPLITUDE)) return UNMEASURED_CV;
    double squares = 0.0;
    for (double x : a) squares += (x - mean) * (x - mean);
    return std::sqrt(squares * INV_NUM_DIMENSIONS) / mean;
}

void adaptive_phase_transition(double cv, FILE *out)
{
    const double prev = g_prev_cv;
    g_prev_cv = cv;
    ++g_phase_stuck_count;
    const double trend = (cv - prev) / (prev + TREND_GUARD);
    const int32_t phase = g_current_phase;

    if (cv < EQUILIBRIUM_CV && phase != PHASE_LOCK) {
        const double ratio = enter_phase(PHASE_LOCK);
        console_print(out, "[PHASE] CV Equilibrium! CV=%.4f%% → Lock (K/γ=%.1f:1)\n", cv * 100,
                      ratio);
    } else if (cv > EMERGENCY_CV && phase != PHASE_EMERGENCY) {
        const double ratio = enter_phase(PHASE_EMERGENCY);
        console_print(out, "[PHASE] Emergency brake! CV=%.2f%%, K/γ=%.1f:1\n", cv * 100, ratio);
    } else if (g_phase_stuck_count > PHASE_TIMEOUT_CALLS && phase != PHASE_LOCK) {
        const double ratio = enter_phase(phase + 1);
        console_print(out, "[PHASE] TIMEOUT: Advancing to %s (K/γ=%.1f:1, CV=%.4f%%)\n",
                      PHASE_TABLE[phase + 1].name, ratio, cv * 100);
    } else if ((cv < PLUCK_RELEASE_CV || trend < PLUCK_RELEASE_TREND) && phase == PHASE_PLUCK) {
        const double ratio = enter_phase(PHASE_SUSTAIN);
        console_print(out, "[PHASE] Pluck → Sustain: CV=%.4f%%, trend=%.6f, K/γ=%.1f:1\n", cv * 100,
                      trend, ratio);
    } else if (cv < ADVANCE_CV && trend < 0.0 &&
               (phase == PHASE_SUSTAIN || phase == PHASE_FINE_TUNE)) {
        const double ratio = enter_phase(phase + 1);
        console_print(out, "[PHASE] Advancing to %s: CV=%.4f%%, trend=%.6f, K/γ=%.1f:1\n",
                      PHASE_TABLE[phase + 1].name, cv * 100, trend, ratio);
    }
}
