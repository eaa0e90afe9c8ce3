// SPDX-License-Identifier: MIT
// Trajectories of any lengths and bit patterns (NaN, infinities, denormals,
// negative zero), then a second set taken from the context's own samples,
// which must give exactly what the same values give from the caller's arrays.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "container/vector_container.h"
#include "fuzz_support.h"

namespace {

struct Trajectories {
    std::vector<double> values[3];
};

const ContinuousFunction &function_of(const VectorContext &ctx, int t)
{
    return t == 0 ? ctx.k_function : t == 1 ? ctx.gamma_function : ctx.phase_function;
}

const FourierEncoding &fourier_of(const VectorContext &ctx, int t)
{
    return t == 0 ? ctx.k_fourier : t == 1 ? ctx.gamma_fourier : ctx.phase_fourier;
}

const DctEncoding &dct_of(const VectorContext &ctx, int t)
{
    return t == 0 ? ctx.k_dct : t == 1 ? ctx.gamma_dct : ctx.phase_dct;
}

// Empty arrays go in as null or as a valid pointer, as callers may pass either.
void set_trajectories(VectorContext *ctx, const double *const arrays[3], const size_t counts[3])
{
    int result = context_set_trajectory(ctx, arrays[0], counts[0], arrays[1], counts[1], arrays[2],
                                        counts[2]);
    FUZZ_CHECK(result == 1);
}

void set_from(VectorContext *ctx, Trajectories &source, bool null_when_empty)
{
    const double *arrays[3];
    size_t counts[3];
    for (int t = 0; t < 3; ++t) {
        counts[t] = source.values[t].size();
        arrays[t] = counts[t] == 0 && null_when_empty ? nullptr : source.values[t].data();
    }
    set_trajectories(ctx, arrays, counts);
}

// What holds for any samples: the context keeps its own exact copy, the
// coefficient arrays agree with each other, the maxima are never NaN, and an
// empty trajectory compresses to zeros.
void check_trajectory(const VectorContext &ctx, int t, const std::vector<double> &source)
{
    const ContinuousFunction &f = function_of(ctx, t);
    const FourierEncoding &fourier = fourier_of(ctx, t);
    const DctEncoding &dct = dct_of(ctx, t);
    FUZZ_CHECK(f.count == source.size());
    if (source.empty()) {
        FUZZ_CHECK(f.samples == nullptr);
    } else {
        FUZZ_CHECK(f.samples != nullptr && f.samples != source.data());
        FUZZ_CHECK(memcmp(f.samples, source.data(), source.size() * sizeof(double)) == 0);
    }
    FUZZ_CHECK(f.ternary_class < 3);
    FUZZ_CHECK(fuzz::same_bits(fourier.dc, f.mean) && fuzz::same_bits(dct.dc, f.mean));
    for (int k = 0; k < 12; ++k) {
        FUZZ_CHECK(fuzz::same_bits(fourier.real[k], fourier.coefficients[k].real));
        FUZZ_CHECK(fuzz::same_bits(fourier.imag[k], fourier.coefficients[k].imag));
    }
    FUZZ_CHECK(fourier.max_magnitude >= 0.0 && dct.max_abs >= 0.0);
    if (source.empty()) {
        FourierEncoding zero_fourier = {};
        zero_fourier.dc = f.mean;
        DctEncoding zero_dct = {};
        zero_dct.dc = f.mean;
        FUZZ_CHECK(fuzz::same_bytes(fourier, zero_fourier) && fuzz::same_bytes(dct, zero_dct));
        FUZZ_CHECK(f.phi_fraction == 0.0 && f.ternary_class == 0);
    }
}

bool same_trajectory(const VectorContext &a, const VectorContext &b, int t)
{
    const ContinuousFunction &fa = function_of(a, t);
    const ContinuousFunction &fb = function_of(b, t);
    return fa.count == fb.count &&
           (fa.count == 0 || memcmp(fa.samples, fb.samples, fa.count * sizeof(double)) == 0) &&
           fuzz::same_bits(fa.mean, fb.mean) && fuzz::same_bits(fa.variance, fb.variance) &&
           fuzz::same_bits(fa.phi_fraction, fb.phi_fraction) &&
           fa.ternary_class == fb.ternary_class &&
           fuzz::same_bytes(fourier_of(a, t), fourier_of(b, t)) &&
           fuzz::same_bytes(dct_of(a, t), dct_of(b, t));
}

}  // namespace

// Input: a flag byte, a byte choosing how the second set is drawn from the
// context's samples, two 16-bit numbers splitting the doubles that follow
// into the three trajectories, then the doubles.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t flags = in.take<uint8_t>();
    const uint8_t reuse = in.take<uint8_t>();
    const uint16_t split_k = in.take<uint16_t>();
    const uint16_t split_gamma = in.take<uint16_t>();
    std::vector<double> values = in.doubles();

    Trajectories first;
    size_t k_count = split_k % (values.size() + 1);
    size_t gamma_count = split_gamma % (values.size() - k_count + 1);
    first.values[0].assign(values.begin(), values.begin() + static_cast<ptrdiff_t>(k_count));
    first.values[1].assign(values.begin() + static_cast<ptrdiff_t>(k_count),
                           values.begin() + static_cast<ptrdiff_t>(k_count + gamma_count));
    first.values[2].assign(values.begin() + static_cast<ptrdiff_t>(k_count + gamma_count),
                           values.end());

    FrameworkContainer *c = container_create("trajectory");
    FUZZ_CHECK(c != nullptr);
    const bool null_when_empty = (flags & 1) != 0;
    set_from(&c->context, first, null_when_empty);
    for (int t = 0; t < 3; ++t) check_trajectory(c->context, t, first.values[t]);

    // The second set: trajectory t from the samples of trajectory (t + shift)
    // mod 3 of the same context, less its first `skip` samples.
    const int shift = reuse % 3;
    const size_t skip = (reuse / 3u) % 4u;
    Trajectories second;
    const double *arrays[3];
    size_t counts[3];
    for (int t = 0; t < 3; ++t) {
        const ContinuousFunction &own = function_of(c->context, (t + shift) % 3);
        size_t from = skip < own.count ? skip : own.count;
        counts[t] = own.count - from;
        arrays[t] = own.samples == nullptr ? nullptr : own.samples + from;
        second.values[t].assign(arrays[t], arrays[t] + counts[t]);
    }
    set_trajectories(&c->context, arrays, counts);
    for (int t = 0; t < 3; ++t) check_trajectory(c->context, t, second.values[t]);

    FrameworkContainer *fresh = container_create("trajectory");
    FUZZ_CHECK(fresh != nullptr);
    set_from(&fresh->context, second, null_when_empty);
    for (int t = 0; t < 3; ++t) FUZZ_CHECK(same_trajectory(c->context, fresh->context, t));

    container_destroy(fresh);
    container_destroy(c);
    return 0;
}
