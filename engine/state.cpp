// SPDX-License-Identifier: MIT
// The analog state: its deterministic generator, the Dn formula, start-up
// with its report, and release.
#include "engine_internal.h"

#include "detmath/det_math.h"

#include <array>
#include <bit>
#include <cmath>

namespace {

constexpr double PHI = 1.618033988749895;
// How far a dimension's Dn lifts its start value and frequency above 1.
constexpr double DN_LIFT = 0.0001;
// Dimension i's start-up draws add DRAW_STRIDE i to the seed (its value and
// its frequency) and PHASE_DRAW_STRIDE i + 1 (its phase); det_step sets the
// lowest bit of every increment.
constexpr uint64_t DRAW_STRIDE = 1000;
constexpr uint64_t PHASE_DRAW_STRIDE = 2000;
// The frequency's and the phase's draws scale a raw 32-bit draw to [0, 0.2]
// and to [0, 2 pi]; the quotients are rounded once, at compile time.
constexpr double FREQ_DRAW_SCALE = 0.2 / 4294967295.0;
constexpr double PHASE_DRAW_SCALE = TWO_PI / 4294967295.0;
// The resonance weights are relative to the first dimension's constant.
constexpr double INV_FIRST_DIM = 1.0 / ANALOG_DIMS[0];

// What compute_Dn_r_mpf keeps for each n: phi F(n) 2^n P(n), which depends
// on n alone, and |r|^((n+1)/8) for the last r seen, each formed by the
// operations every call would repeat, so that reusing them changes no bit.
struct DnKept {
    ScopedMpf constant{GMP_PRECISION_BITS};
    ScopedMpf power{GMP_PRECISION_BITS};
    double power_of = 0.0;
    bool constant_formed = false;
    bool power_formed = false;
};

struct DnScratch {
    ScopedMpf phi{GMP_PRECISION_BITS};
    ScopedMpf fib{GMP_PRECISION_BITS};
    ScopedMpf two_n{GMP_PRECISION_BITS};
    ScopedMpf prime{GMP_PRECISION_BITS};
    ScopedMpf t{GMP_PRECISION_BITS};
    ScopedMpf s{GMP_PRECISION_BITS};
    std::array<DnKept, NUM_DIMENSIONS> kept;
};

}  // namespace

uint32_t det_step(uint64_t x)
{
    g_det_seed = det_advance(g_det_seed, x);
    return static_cast<uint32_t>(g_det_seed >> 32);
}

double det_rand(uint64_t x)
{
    // 2.3283064370807974e-10 is the double nearest 1 / (2^32 - 1), so both
    // ends of [0, 1] are reached.
    return static_cast<double>(det_step(x)) * 2.3283064370807974e-10;
}

namespace {

// compute_Dn_r_mpf by GMP's calls (FAST false), or by the operations that
// give their results limb for limb (mpf_exact's and the feedback's, which
// check themselves on first use: not at start-up).
template <bool FAST>
void dn_formula(mpf_ptr out, int32_t n, mpf_srcptr r, mpf_srcptr omega)
{
    // Subtracting in unsigned arithmetic keeps n = INT32_MIN well defined.
    if (static_cast<uint32_t>(n) - 1u > 7u) {
        mpf_set_d(out, 1.0);
        return;
    }
    thread_local DnScratch s;
    const auto i = static_cast<std::size_t>(n - 1);
    DnKept &kept = s.kept[i];
    if (!kept.constant_formed) {
        mpf_set_d(s.phi, PHI);
        mpf_set_ui(s.fib, FIB_TABLE[i]);
        mpf_set_ui(s.two_n, 1ul << n);
        mpf_set_ui(s.prime, PRIME_TABLE[i]);
        mpf_mul(s.t, s.phi, s.fib);
        mpf_mul(s.t, s.t, s.two_n);
        mpf_mul(kept.constant, s.t, s.prime);
        kept.constant_formed = true;
    }
    const double r_abs = std::fabs(FAST ? fast_get_d(r) : mpf_get_d(r));
    if (!kept.power_formed ||
        std::bit_cast<uint64_t>(kept.power_of) != std::bit_cast<uint64_t>(r_abs)) {
        const double k = static_cast<double>(n + 1) * INV_NUM_DIMENSIONS;
        mpf_set_d(kept.power, det_pow(r_abs, k));
        kept.power_of = r_abs;
        kept.power_formed = true;
    }

    if constexpr (FAST) {
        fast_mul_short(s.t, kept.constant, omega);
        feedback_sqrt(s.s, s.t);
        fast_mul_short(out, s.s, kept.power);
    } else {
        mpf_mul(s.t, kept.constant, omega);
        mpf_sqrt(s.s, s.t);
        mpf_mul(out, s.s, kept.power);
    }
}

}  // namespace

void compute_Dn_r_mpf(mpf_ptr out, int32_t n, mpf_srcptr r, mpf_srcptr omega)
{
    dn_formula<false>(out, n, r, omega);
}

void feedback_dn_target(mpf_ptr out, int32_t n, mpf_srcptr r, mpf_srcptr omega)
{
    dn_formula<true>(out, n, r, omega);
}

void init_analog_state(AnalogState *state)
{
    init_analog_state(state, stdout);
}

void init_analog_state(AnalogState *state, FILE *out)
{
    console_print(out, "[V4.2] Initializing Arbitrary Precision Analog State (GMP %d bits)...\n",
                  GMP_PRECISION_BITS);
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_complex_init(&state->dimensions[i]);
        mpf_init2(state->dn[i], GMP_PRECISION_BITS);
        mpf_init2(state->r[i], GMP_PRECISION_BITS);
    }
    mpf_init2(state->omega, GMP_PRECISION_BITS);
    mpf_set_d(state->omega, 1.0);

    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        const int n = i + 1;
        const auto step = static_cast<uint64_t>(i);
        mpf_set_d(state->r[i], i * INV_NUM_DIMENSIONS);
        compute_Dn_r_mpf(state->dn[i], n, state->r[i], state->omega);

        const double u1 = det_rand(DRAW_STRIDE * step);
        state->res_weight[i] = ANALOG_DIMS[i] * INV_FIRST_DIM;
        const double base = 1.0 + mpf_get_d(state->dn[i]) * DN_LIFT;
        mpf_complex_set_d(&state->dimensions[i], base * (1.0 + u1), 0.1);
        state->reserved[i] = 0.0;

        // The next two draws are scaled straight from the seed's upper bits.
        const uint32_t u2 = det_step(DRAW_STRIDE * step);
        state->freq[i] = base * (1.0 + u2 * FREQ_DRAW_SCALE);
        const uint32_t u3 = det_step(PHASE_DRAW_STRIDE * step + 1);
        state->phase[i] = u3 * PHASE_DRAW_SCALE;

        console_print(out, "[INIT] D%d: Dn=%.3f, r=%.3f, res_weight=%.3f, freq=%.6f\n", n,
                      mpf_get_d(state->dn[i]), mpf_get_d(state->r[i]), state->res_weight[i],
                      state->freq[i]);
    }
    state->evolution_count = 0;
    state->reserved_a = 0.0;
    state->reserved_b = 1.0;
    state->reserved_c = 0;
    console_print(out, "[V4.2] Initialization complete. Memory overhead: ~%zu KB\n",
                  sizeof(AnalogState) / 1024);
}

// Call it once per init_analog_state; the state must be initialized again before further use.
void cleanup_analog_state(AnalogState *state)
{
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_complex_clear(&state->dimensions[i]);
        mpf_clear(state->dn[i]);
        mpf_clear(state->r[i]);
    }
    mpf_clear(state->omega);
}
