// SPDX-License-Identifier: MIT
// The phase controller and the CV that drives it.
#include "support/engine_fixture.h"

namespace {

using ControllerTest = EngineTest;

// Each row is one call from a chosen phase, previous CV and count, checked for the message and all
// the globals it leaves. Rows where several rules could apply pin their order: a CV of 0.05 with
// the count at 50000 goes to Lock as equilibrium, not to Sustain by timeout.
TEST_F(ControllerTest, TransitionTable)
{
    const struct {
        const char *what;
        int32_t phase;
        // The CV of the call before, from which the trend is taken as (cv - prev) / prev: 0.4 then
        // 0.3 gives -0.25, and 100 then 0.25 gives -0.9975.
        double prev;
        uint64_t stuck;  // count before the call
        // A fraction, printed as a percentage: 0.25 appears as 25%. The limits are strict, so
        // exactly 0.1 is no equilibrium and exactly 10 no emergency.
        double cv;
        int32_t want_phase;
        // Empty when the phase must stay as it is. The K/γ in a message belongs to the phase
        // entered, not the one left.
        const char *want_message;
    } cases[] = {
        {"first call: trend below -0.1", PHASE_PLUCK, 100.0, 0, 0.25, PHASE_SUSTAIN,
         "[PHASE] Pluck → Sustain: CV=25.0000%, trend=-0.997500, K/γ=66.7:1\n"},
        {"Pluck by falling trend alone", PHASE_PLUCK, 6.0, 3, 5.0, PHASE_SUSTAIN,
         "[PHASE] Pluck → Sustain: CV=500.0000%, trend=-0.166667, K/γ=66.7:1\n"},
        {"equilibrium from Emergency", PHASE_EMERGENCY, 0.05, 0, 0.05, PHASE_LOCK,
         "[PHASE] CV Equilibrium! CV=5.0000% → Lock (K/γ=200.0:1)\n"},
        {"equilibrium from Pluck", PHASE_PLUCK, 0.05, 0, 0.05, PHASE_LOCK,
         "[PHASE] CV Equilibrium! CV=5.0000% → Lock (K/γ=200.0:1)\n"},
        {"equilibrium from Sustain", PHASE_SUSTAIN, 0.05, 0, 0.05, PHASE_LOCK,
         "[PHASE] CV Equilibrium! CV=5.0000% → Lock (K/γ=200.0:1)\n"},
        {"equilibrium from Fine Tune", PHASE_FINE_TUNE, 0.05, 0, 0.05, PHASE_LOCK,
         "[PHASE] CV Equilibrium! CV=5.0000% → Lock (K/γ=200.0:1)\n"},
        {"equilibrium in Lock", PHASE_LOCK, 0.05, 0, 0.05, PHASE_LOCK, ""},
        {"cv = 0.1 is not equilibrium", PHASE_SUSTAIN, 0.1, 0, 0.1, PHASE_SUSTAIN, ""},
        {"cv = 10 is no emergency", PHASE_PLUCK, 10.0, 0, 10.0, PHASE_PLUCK, ""},
        {"emergency brake from Pluck", PHASE_PLUCK, 15.0, 0, 15.0, PHASE_EMERGENCY,
         "[PHASE] Emergency brake! CV=1500.00%, K/γ=12.5:1\n"},
        {"emergency brake from Lock", PHASE_LOCK, 15.0, 0, 15.0, PHASE_EMERGENCY,
         "[PHASE] Emergency brake! CV=1500.00%, K/γ=12.5:1\n"},
        {"cv = 15 in Emergency", PHASE_EMERGENCY, 15.0, 0, 15.0, PHASE_EMERGENCY, ""},
        {"Sustain advances on a falling cv", PHASE_SUSTAIN, 0.4, 0, 0.3, PHASE_FINE_TUNE,
         "[PHASE] Advancing to Fine Tune: CV=30.0000%, trend=-0.250000, K/γ=125.0:1\n"},
        {"Fine Tune advances to Lock", PHASE_FINE_TUNE, 0.4, 0, 0.3, PHASE_LOCK,
         "[PHASE] Advancing to Lock: CV=30.0000%, trend=-0.250000, K/γ=200.0:1\n"},
        {"Sustain holds on a rising cv", PHASE_SUSTAIN, 0.2, 0, 0.3, PHASE_SUSTAIN, ""},
        {"Sustain holds at cv 0.7", PHASE_SUSTAIN, 0.9, 0, 0.7, PHASE_SUSTAIN, ""},
        {"no timeout at 50000 calls", PHASE_PLUCK, 2.0, 49999, 2.0, PHASE_PLUCK, ""},
        {"timeout on call 50001", PHASE_PLUCK, 2.0, 50000, 2.0, PHASE_SUSTAIN,
         "[PHASE] TIMEOUT: Advancing to Sustain (K/γ=66.7:1, CV=200.0000%)\n"},
        {"timeout out of Emergency", PHASE_EMERGENCY, 15.0, 50000, 15.0, PHASE_PLUCK,
         "[PHASE] TIMEOUT: Advancing to Pluck (K/γ=25.0:1, CV=1500.0000%)\n"},
        {"equilibrium before timeout", PHASE_PLUCK, 2.0, 50000, 0.05, PHASE_LOCK,
         "[PHASE] CV Equilibrium! CV=5.0000% → Lock (K/γ=200.0:1)\n"},
        {"Lock has no timeout", PHASE_LOCK, 0.5, 90000, 0.5, PHASE_LOCK, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Phase, previous CV and count are all set again, so no row depends on what the one before
        // it left behind.
        control_values_set(c.phase);
        g_prev_cv = c.prev;
        g_phase_stuck_count = c.stuck;

        const std::string message =
            capture([&](FILE *out) { adaptive_phase_transition(c.cv, out); });
        EXPECT_EQ(message, c.want_message);
        EXPECT_EQ(g_current_phase, c.want_phase);
        // Checked in rows without a transition too: gamma and the coupling must match the table's
        // entry for the current phase after any call.
        EXPECT_EQ(g_gamma, PHASE_TABLE[c.want_phase].gamma);
        EXPECT_EQ(g_k_coupling, PHASE_TABLE[c.want_phase].k_coupling);
        // The CV is stored whether or not the phase changed, as the next call measures its trend
        // from it.
        EXPECT_EQ(g_prev_cv, c.cv);
        // A transition, recognised by its message, clears the count; any other call adds one. So
        // 49999 becomes 50000 without a timeout, and in Lock 90000 simply becomes 90001.
        EXPECT_EQ(g_phase_stuck_count, *c.want_message ? 0u : c.stuck + 1);
    }
}

TEST_F(ControllerTest, AmplitudeCv)
{
    // The CV is the deviation over the mean, with the squares divided by 8, not 7. For one
    // amplitude of 2 among zeros the mean is 0.25 and the variance 0.5 - 0.0625 = 0.4375, so the
    // CV is 0.6614 / 0.25, or sqrt(7).
    const struct {
        double amplitudes[8];
        double want;
    } cases[] = {
        {{1, 1, 1, 1, 1, 1, 1, 1}, 0.0},
        {{1, 1, 1, 1, 3, 3, 3, 3}, 0.5},                                  // mean 2, deviation 1
        {{0, 0, 0, 0, 0, 0, 0, 0}, 1.0},                                  // no mean to divide by
        {{1e-10, 1e-10, 1e-10, 1e-10, 1e-10, 1e-10, 1e-10, 1e-10}, 1.0},  // mean not above 1e-10
        {{2, 0, 0, 0, 0, 0, 0, 0}, 2.6457513110645907},                   // sqrt(7)
    };
    // One state serves all the cases, since each overwrites all eight dimensions.
    StartupState st;
    for (const auto &c : cases) {
        for (int i = 0; i < 8; ++i) {
            // The real part is negative so that only its modulus gives the wanted amplitude; a
            // signed mean would be -2 in the second case, not 2.
            mpf_complex_set_d(&st.s.dimensions[i], -c.amplitudes[i], 0.0);
        }
        EXPECT_DOUBLE_EQ(amplitude_cv(&st.s), c.want) << "first amplitude " << c.amplitudes[0];
    }
}

}  // namespace
