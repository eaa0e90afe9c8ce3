// SPDX-License-Identifier: MIT
// DNA text: golden-ratio ternary letters of the Fourier coefficients and the seeds.
#include <math.h>

#include "container_internal.h"

namespace {

constexpr size_t DNA_LETTERS = 21;
constexpr size_t COEFFICIENT_LETTERS = 12;
constexpr size_t SEPARATOR_POSITION = 12;

char dna_letter_at(const VectorContext *ctx, size_t p)
{
    if (p < COEFFICIENT_LETTERS)
        return dna_map_state(
            dna_classify_ternary(ctx->context_id + p, ctx->k_fourier.coefficients[p].real));
    if (p == SEPARATOR_POSITION) return 'C';
    const BreathingSeed &seed = ctx->seeds[p - SEPARATOR_POSITION - 1];
    return dna_map_state(dna_classify_ternary(seed.id, seed.fitness));
}

}  // namespace

extern "C" {

uint32_t dna_classify_ternary(uint64_t a, double x)
{
    using namespace container_detail;
    // x * phi and the sum in one fused multiply-add, written out so that no
    // floating-point flag and no inlining changes it: for a large a, fusing
    // the other product or neither can land in a different class.
    return ternary_from_remainder(fmod(fma(x, PHI, static_cast<double>(a) * PHI_FRACTION), 3.0));
}

char dna_map_state(uint32_t state)
{
    switch (state) {
    case 0:
        return 'A';
    case 1:
        return 'G';
    case 2:
        return 'T';
    default:
        return 'C';
    }
}

size_t dna_encode_state(const VectorContext *ctx, char *buffer, size_t capacity)
{
    if (capacity == 0) return 0;
    size_t letters = capacity - 1 < DNA_LETTERS ? capacity - 1 : DNA_LETTERS;
    for (size_t p = 0; p < letters; ++p) buffer[p] = dna_letter_at(ctx, p);
    buffer[letters] = '\0';
    return letters;
}

}  // extern "C"
