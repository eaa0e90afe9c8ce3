// SPDX-License-Identifier: MIT
// Host side of the GPU program: start values, the std430 image, mirroring
// into GMP and the status line.
#include "gpu_internal.h"

#include "detmath/det_math.h"
#include "platform/console.h"

#include <cinttypes>
#include <cmath>

GmpState g_gmp_state;
GpuStateImage g_gpu_state;

namespace {

constexpr double LN_PHI = 0.48121182505960347;
// Each dimension's frequency factor lies this far above the one before.
constexpr double FREQ_STEP = 0.0125;

}  // namespace

void gpu_gmp_state_init(GmpState *state)
{
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        const double n = static_cast<double>(i);
        mpf_complex_init(&state->dimensions[i]);
        mpf_complex_set_d(&state->dimensions[i], 1.0, 0.0);
        state->dn[i] = det_exp(n * LN_PHI);
        state->res_w[i] = det_exp(-2.0 * n / NUM_DIMENSIONS);
        state->freq[i] = 1.0 + FREQ_STEP * n;
    }
    state->evolution_count = 0;
}

void gpu_gmp_state_clear(GmpState *state)
{
    for (MpfComplex &z : state->dimensions) mpf_complex_clear(&z);
}

void gpu_pack_state(GpuStateImage *image, const GmpState *state)
{
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        image->dimensions[i][0] = static_cast<float>(mpf_get_d(state->dimensions[i].real));
        image->dimensions[i][1] = static_cast<float>(mpf_get_d(state->dimensions[i].imag));
        image->dn[i] = static_cast<float>(state->dn[i]);
        image->res_w[i] = static_cast<float>(state->res_w[i]);
        image->freq[i] = static_cast<float>(state->freq[i]);
    }
}

bool gpu_mirror_state(GmpState *state, const GpuStateImage *image)
{
    // mpf_set_d raises SIGFPE on an infinity or NaN, and a half-mirrored
    // state would be worse than the last good one: check everything first.
    for (const auto &xy : image->dimensions) {
        if (!std::isfinite(xy[0]) || !std::isfinite(xy[1])) return false;
    }
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_set_d(state->dimensions[i].real, static_cast<double>(image->dimensions[i][0]));
        mpf_set_d(state->dimensions[i].imag, static_cast<double>(image->dimensions[i][1]));
    }
    return true;
}

double gpu_mpf_complex_abs(const MpfComplex *z)
{
    const double re = mpf_get_d(z->real);
    const double im = mpf_get_d(z->imag);
    return std::sqrt(re * re + im * im);
}

double gpu_mean_amplitude(const GmpState *state)
{
    double sum = 0.0;
    for (const MpfComplex &z : state->dimensions) sum += gpu_mpf_complex_abs(&z);
    return sum * INV_NUM_DIMENSIONS;
}

double gpu_step_rate(uint64_t count, time_t elapsed_seconds)
{
    if (elapsed_seconds <= 0) return 0.0;
    return static_cast<double>(count) / static_cast<double>(elapsed_seconds);
}

void gpu_print_status(FILE *out, uint64_t count, double omega, double rate)
{
    console_print(out,
                  "Evolution: %" PRIu64 " │ Phase: %s │ K/γ: %.1f:1 │ Ω: %.4f │ Rate: %.0f Hz\n",
                  count, PHASE_TABLE[GPU_PHASE].name, GPU_COUPLING_RATIO, omega, rate);
}
