// SPDX-License-Identifier: MIT
// Hybrid feedback: the state's decimal text, mixed with the deterministic
// stream and hashed, damps and nudges the state.
#include "engine_internal.h"

#include "detmath/det_math.h"
#include "digest/sha256_minimal.h"

#include <mpfr.h>

#include <array>
#include <cstring>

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
    explicit ScopedMpfr(const char *decimal) : ScopedMpfr()
    {
        mpfr_set_str(v, decimal, 10, MPFR_RNDN);
    }
    ~ScopedMpfr() { mpfr_clear(v); }
    ScopedMpfr(const ScopedMpfr &) = delete;
    ScopedMpfr &operator=(const ScopedMpfr &) = delete;
};

// XORs up to 8 characters of x's 50-digit text into dst. The text comes
// from GMP's allocator and goes back to it, whatever allocator GMP uses.
void mix_part(mpf_srcptr x, uint8_t *dst)
{
    mp_exp_t exponent;
    char *text = mpf_get_str(nullptr, &exponent, 10, 50, x);
    if (text == nullptr) return;
    const std::size_t length = std::strlen(text);
    for (std::size_t k = 0; k < length && k < 8; ++k) {
        dst[k] ^= static_cast<uint8_t>(text[k]);
    }
    void (*free_function)(void *, std::size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_function);
    free_function(text, length + 1);
}

}  // namespace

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

FeedbackDamping feedback_damping(double entropy, double strength)
{
    thread_local ScopedMpfr x;
    thread_local const ScopedMpfr rate("0.0002");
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

double feedback_damp_phase(double phase, FeedbackDamping a)
{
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
    for (uint64_t j = 0; j < FEEDBACK_MIX_BYTES; ++j) {
        const uint64_t u = det_step(1000 * j);
        mix[j] ^= static_cast<uint8_t>(u * BYTE_TOP / DRAW_TOP);
    }

    uint8_t digest[32];
    sha256_hash(mix, sizeof mix, digest);
    const double entropy = feedback_entropy(digest);
    const FeedbackDamping a = feedback_damping(entropy, strength);

    ScopedMpf target(GMP_PRECISION_BITS);
    ScopedMpf damping(GMP_PRECISION_BITS);
    mpf_set_d(damping, a.hi);
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        const double q = digest[i] / 255.0 - NUDGE_CENTRE;
        const double d = mpf_get_d(state->dn[i]);
        state->freq[i] = state->freq[i] * (1.0 + q * FREQ_NUDGE * (1.0 + FREQ_NUDGE_DN_GAIN * d));

        compute_Dn_r_mpf(target, i + 1, state->r[i], state->omega);
        mpf_sub(target, target, state->dn[i]);
        mpf_div_ui(target, target, DN_RELAXATION_DIVISOR);
        mpf_add(state->dn[i], state->dn[i], target);

        mpf_mul(state->dimensions[i].real, state->dimensions[i].real, damping);
        mpf_mul(state->dimensions[i].imag, state->dimensions[i].imag, damping);
        state->phase[i] = feedback_damp_phase(state->phase[i], a);
    }

    ScopedMpf increment(GMP_PRECISION_BITS);
    mpf_set_d(increment, OMEGA_GROWTH_PER_BIT * entropy);
    mpf_add(state->omega, state->omega, increment);
}
