// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: reading typed values from the input, checks
// that stop the run, the library's allocator made to fail on demand, and
// SHA-256 from OpenSSL as the independent reference.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <array>
#include <vector>

#include "container/vector_container.h"
#include "support/failing_allocator.h"

namespace fuzz {

// Stops the run with a message; libFuzzer keeps the input that caused it.
[[noreturn]] void check_failed(const char *condition, const char *file, int line);

#define FUZZ_CHECK(condition)                                                                      \
    ((condition) ? (void)0 : ::fuzz::check_failed(#condition, __FILE__, __LINE__))

// Takes values from the front of the input; past its end every value is zero.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    size_t remaining() const { return size_ - used_; }
    const uint8_t *rest() const { return data_ + used_; }

    void bytes(void *out, size_t n)
    {
        size_t take = n < remaining() ? n : remaining();
        if (take > 0) memcpy(out, data_ + used_, take);
        if (n > take) memset(static_cast<uint8_t *>(out) + take, 0, n - take);
        used_ += take;
    }

    template <typename T>
    T take()
    {
        T value;
        bytes(&value, sizeof value);
        return value;
    }

    // The rest of the input as doubles of any bit pattern.
    std::vector<double> doubles()
    {
        std::vector<double> values(remaining() / sizeof(double));
        bytes(values.data(), values.size() * sizeof(double));
        return values;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t used_ = 0;
};

using ::FailingAllocator;

using Digest = std::array<uint8_t, 32>;

Digest openssl_sha256(const void *data, size_t length);

inline Digest digest_of(const uint8_t (&field)[32])
{
    Digest d;
    memcpy(d.data(), field, d.size());
    return d;
}

// Bitwise equality, so that NaN results compare equal to themselves.
inline bool same_bits(double a, double b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

template <typename T>
bool same_bytes(const T &a, const T &b)
{
    return memcmp(&a, &b, sizeof(T)) == 0;
}

// c is one of the letters (not the NUL that strchr would also find).
inline bool is_letter(char c, const char *letters)
{
    return c != '\0' && strchr(letters, c) != nullptr;
}

// Every field of two glyph records, NaN-aware and without the padding.
inline bool same_glyph(const GlyphState &a, const GlyphState &b)
{
    return a.glyph == b.glyph && memcmp(a.dna, b.dna, sizeof a.dna) == 0 &&
           a.ternary_state == b.ternary_state && same_bits(a.phase, b.phase) &&
           same_bits(a.theta, b.theta) && same_bits(a.modulation, b.modulation) &&
           a.timestamp == b.timestamp &&
           memcmp(a.harmonic_re, b.harmonic_re, sizeof a.harmonic_re) == 0 &&
           memcmp(a.harmonic_im, b.harmonic_im, sizeof a.harmonic_im) == 0 &&
           memcmp(a.harmonic_arg, b.harmonic_arg, sizeof a.harmonic_arg) == 0;
}

// A zero context with what the DNA text reads taken from the input: the id,
// the 12 real parts of k_fourier, then the 8 seed ids and 8 fitness values.
inline void take_dna_inputs(Input &in, VectorContext *ctx)
{
    memset(ctx, 0, sizeof *ctx);
    ctx->context_id = in.take<uint64_t>();
    for (ComplexCoefficient &coefficient : ctx->k_fourier.coefficients)
        coefficient.real = in.take<double>();
    for (BreathingSeed &seed : ctx->seeds) seed.id = in.take<uint64_t>();
    for (BreathingSeed &seed : ctx->seeds) seed.fitness = in.take<double>();
}

}  // namespace fuzz
