// SPDX-License-Identifier: MIT
// Trajectory compression: sample copies, statistics, Fourier and DCT coefficients.
//
// The samples are the caller's and may be subnormal, or tiny enough for
// their sums and products to underflow; the coefficients reach the
// checkpoint's digests and the DNA text. So every operation on them here
// flushes a subnormal input and result to zero in software (flushed() below), as
// flush-to-zero would: the results are the same in the caller's mode,
// whatever it is, and on the targets without such a mode. The cosines and
// sines are never subnormal (their angles are 0 or at least an omega).
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "container_internal.h"
#include "detmath/det_math.h"

namespace container_detail {

namespace {

// Tied to the array sizes in FourierEncoding, as DCT_TERMS is to DctEncoding, and to
// COMPRESSED_BYTES below; change them together.
constexpr int FOURIER_TERMS = 12;
constexpr int DCT_TERMS = 8;
// 2*pi times the golden ratio: term k turns k * 1.618 times over the whole trajectory, not a whole
// number of times as in an ordinary DFT.
constexpr double TWO_PI_PHI = 10.166407384630519;
constexpr double PI = 3.141592653589793;
// 3 trajectories x (12 complex x 16 bytes + 8 x 8 bytes).
constexpr size_t COMPRESSED_BYTES = 768;

double flushed(double x)
{
    return det_flush_subnormal(x);
}

}  // namespace

void continuous_function_init(ContinuousFunction *f, const double *samples, size_t count)
{
    double *copy = nullptr;
    if (count > 0) {
        copy = static_cast<double *>(g_container_calloc(count, sizeof(double)));
        if (copy != nullptr) memcpy(copy, samples, count * sizeof(double));
    }
    f->samples = copy;
    f->count = copy != nullptr ? count : 0;

    double sum = 0.0;
    double sumsq = 0.0;
    for (size_t j = 0; j < count; ++j) {
        const double s = flushed(samples[j]);
        sum = flushed(sum + s);
        sumsq = flushed(fma(s, s, sumsq));
    }
    double n = static_cast<double>(count);
    f->mean = flushed(sum / n);
    f->variance = flushed(fma(-f->mean, f->mean, flushed(sumsq / n)));
    f->phi_fraction = fmod(flushed(sum * PHI), 1.0);
    f->ternary_class = ternary_from_remainder(fmod(f->phi_fraction * 3.0, 3.0));
}

void fourier_encode(const ContinuousFunction *f, FourierEncoding *out)
{
    out->dc = f->mean;
    size_t n = f->count;
    double re[FOURIER_TERMS] = {};
    double im[FOURIER_TERMS] = {};
    if (n > 0) {
        double inv = 1.0 / static_cast<double>(n);
        double omega[FOURIER_TERMS];
        for (int k = 0; k < FOURIER_TERMS; ++k) omega[k] = (k * TWO_PI_PHI) * inv;
        // One pass over the samples, the twelve sincos of a sample together;
        // every angle is taken directly from j * omega so no error
        // accumulates along the trajectory.
        double angle[FOURIER_TERMS];
        double sn[FOURIER_TERMS];
        double cs[FOURIER_TERMS];
        for (size_t j = 0; j < n; ++j) {
            double s = flushed(f->samples[j]);
            double jd = static_cast<double>(j);
            for (int k = 0; k < FOURIER_TERMS; ++k) angle[k] = jd * omega[k];
            det_sincos_n(angle, sn, cs);
            for (int k = 0; k < FOURIER_TERMS; ++k) {
                re[k] = flushed(fma(s, cs[k], re[k]));
                im[k] = flushed(fma(s, sn[k], im[k]));
            }
        }
        for (int k = 0; k < FOURIER_TERMS; ++k) {
            re[k] = flushed(re[k] * inv);
            im[k] = flushed(im[k] * inv);
        }
    }
    double max_magnitude = 0.0;
    for (int k = 0; k < FOURIER_TERMS; ++k) {
        out->coefficients[k] = ComplexCoefficient{re[k], im[k]};
        out->real[k] = re[k];
        out->imag[k] = im[k];
        double magnitude = sqrt(flushed(re[k] * re[k]) + flushed(im[k] * im[k]));
        if (magnitude > max_magnitude) max_magnitude = magnitude;
    }
    out->max_magnitude = max_magnitude;
    out->phase = fmod(flushed(PHASE_FACTOR * re[0]), TWO_PI);
}

void dct_encode(const ContinuousFunction *f, DctEncoding *out)
{
    out->dc = f->mean;
    size_t n = f->count;
    double sum[DCT_TERMS] = {};
    if (n > 0) {
        double nd = static_cast<double>(n);
        double step[DCT_TERMS];
        for (int k = 0; k < DCT_TERMS; ++k) step[k] = (k * PI) * (1.0 / nd);
        // The eight cosines of a sample together; each sum still runs over
        // the samples in order.
        double angle[DCT_TERMS];
        double cs[DCT_TERMS];
        for (size_t j = 0; j < n; ++j) {
            double jd = static_cast<double>(j) + 0.5;
            for (int k = 0; k < DCT_TERMS; ++k) angle[k] = jd * step[k];
            det_cos_n(angle, cs);
            const double s = flushed(f->samples[j]);
            for (int k = 0; k < DCT_TERMS; ++k) sum[k] = flushed(fma(s, cs[k], sum[k]));
        }
        const double first = sqrt(1.0 / nd);
        const double others = sqrt(2.0 / nd);
        for (int k = 0; k < DCT_TERMS; ++k) sum[k] = flushed(sum[k] * (k == 0 ? first : others));
    }
    double max_abs = 0.0;
    for (int k = 0; k < DCT_TERMS; ++k) {
        out->coefficients[k] = sum[k];
        if (fabs(sum[k]) > max_abs) max_abs = fabs(sum[k]);
    }
    out->max_abs = max_abs;
}

int context_set_trajectory_to(FILE *out, VectorContext *ctx, const double *k, size_t k_count,
                              const double *gamma, size_t gamma_count, const double *phase,
                              size_t phase_count)
{
    ContinuousFunction *functions[3] = {&ctx->k_function, &ctx->gamma_function,
                                        &ctx->phase_function};
    const double *inputs[3] = {k, gamma, phase};
    size_t counts[3] = {k_count, gamma_count, phase_count};
    // A count whose byte size does not fit in size_t names no array: refused
    // before any sample is read.
    for (size_t count : counts)
        if (count > SIZE_MAX / sizeof(double)) return 0;
    // Copy first, release after: the caller may pass the context's own samples.
    // A copy that cannot be made leaves the context as it was.
    ContinuousFunction fresh[3];
    bool copied = true;
    for (int t = 0; t < 3; ++t) {
        continuous_function_init(&fresh[t], inputs[t], counts[t]);
        copied = copied && (counts[t] == 0 || fresh[t].samples != nullptr);
    }
    if (!copied) {
        for (const ContinuousFunction &f : fresh) free(f.samples);
        return 0;
    }
    for (int t = 0; t < 3; ++t) {
        free(functions[t]->samples);
        *functions[t] = fresh[t];
    }
    fourier_encode(&ctx->k_function, &ctx->k_fourier);
    fourier_encode(&ctx->gamma_function, &ctx->gamma_fourier);
    fourier_encode(&ctx->phase_function, &ctx->phase_fourier);
    dct_encode(&ctx->k_function, &ctx->k_dct);
    dct_encode(&ctx->gamma_function, &ctx->gamma_dct);
    dct_encode(&ctx->phase_function, &ctx->phase_dct);

    fprintf(out, "[VectorContext] Set trajectories: k=%zu, gamma=%zu, phase=%zu samples\n", k_count,
            gamma_count, phase_count);
    fprintf(out, "[VectorContext] Compressed to %d Fourier + %d DCT coefficients\n", FOURIER_TERMS,
            DCT_TERMS);
    size_t raw = (k_count + gamma_count + phase_count) * sizeof(double);
    fprintf(out, "[VectorContext] Compression: %zu bytes → %zu bytes (%s×)\n", raw,
            COMPRESSED_BYTES,
            fixed_text(static_cast<double>(raw) * (1.0 / static_cast<double>(COMPRESSED_BYTES)), 1)
                .text);
    fflush(out);
    return 1;
}

}  // namespace container_detail

extern "C" int context_set_trajectory(VectorContext *ctx, const double *k, size_t k_count,
                                      const double *gamma, size_t gamma_count, const double *phase,
                                      size_t phase_count)
{
    return container_detail::context_set_trajectory_to(stdout, ctx, k, k_count, gamma, gamma_count,
                                                       phase, phase_count);
}
