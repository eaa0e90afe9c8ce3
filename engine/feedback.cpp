// Hybrid feedback: the state's decimal text, mixed with the deterministic
// stream and hashed, damps and nudges the state.
#include "engine/feedback.h"

#include "digest/sha256_minimal.h"
#include "engine/mpf_scratch.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint64_t DET_MULTIPLIER = 6364136223846793005u;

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

double feedback_entropy(const uint8_t digest[32])
{
    double sum = 0.0;
    for (int k = 0; k < 32; ++k) {
        if (digest[k] == 0) continue;
        const double p = digest[k] / 255.0;
        sum += p * std::log2(p);
    }
    return -sum;
}

long double feedback_damping(double entropy, double strength)
{
    long double x =
        std::log(1.0L + 2.0L * static_cast<long double>(entropy)) * static_cast<long double>(strength);
    if (!(x >= 0.0L)) x = 0.0L;  // also catches NaN
    if (x > 100.0L) x = 100.0L;
    return 1.0L - 0.0002L * x;
}

void apply_hybrid_feedback(AnalogState *state, double strength)
{
    uint8_t mix[FEEDBACK_MIX_BYTES] = {};
    feedback_text_mix(state, mix);
    for (uint64_t j = 0; j < FEEDBACK_MIX_BYTES; ++j) {
        g_det_seed = g_det_seed * DET_MULTIPLIER + ((1000 * j) | 1u);
        const uint64_t u = g_det_seed >> 32;
        mix[j] ^= static_cast<uint8_t>(u * 255 / 4294967295u);
    }

    uint8_t digest[32];
    sha256_hash(mix, sizeof mix, digest);
    const double entropy = feedback_entropy(digest);
    const long double a = feedback_damping(entropy, strength);

    ScopedMpf target(GMP_PRECISION_BITS);
    ScopedMpf damping(GMP_PRECISION_BITS);
    mpf_set_d(damping, static_cast<double>(a));
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        const double q = digest[i] / 255.0 - 0.5;
        const double d = mpf_get_d(state->dn[i]);
        state->freq[i] = state->freq[i] * (1.0 + q * 0.001 * (1.0 + 0.001 * d));

        compute_Dn_r_mpf(target, i + 1, state->r[i], state->omega);
        mpf_sub(target, target, state->dn[i]);
        mpf_div_ui(target, target, 100);
        mpf_add(state->dn[i], state->dn[i], target);

        mpf_mul(state->dimensions[i].real, state->dimensions[i].real, damping);
        mpf_mul(state->dimensions[i].imag, state->dimensions[i].imag, damping);
        state->phase[i] = static_cast<double>(static_cast<long double>(state->phase[i]) * a);
    }

    ScopedMpf increment(GMP_PRECISION_BITS);
    mpf_set_d(increment, 0.001 * entropy);
    mpf_add(state->omega, state->omega, increment);
}
