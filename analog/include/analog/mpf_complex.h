// SPDX-License-Identifier: MIT
// Complex numbers of two 256-bit GMP floats, and a GMP float owned by a
// scope: the arithmetic both programs hold their dimensions in.
#pragma once

#include <gmp.h>

inline constexpr int GMP_PRECISION_BITS = 256;
inline constexpr int GMP_PRECISION_DIGITS = 77;  // 256 bits shown as decimal digits

struct MpfComplex {
    mpf_t real;
    mpf_t imag;
};

// Initialises both parts at GMP_PRECISION_BITS with the value 0. Every other
// operation needs initialised arguments.
void mpf_complex_init(MpfComplex *z);
void mpf_complex_clear(MpfComplex *z);
void mpf_complex_set(MpfComplex *dst, const MpfComplex *src);
void mpf_complex_set_d(MpfComplex *z, double re, double im);
// out = a + b; out may be a or b.
void mpf_complex_add(MpfComplex *out, const MpfComplex *a, const MpfComplex *b);
// out = a * b with the products formed at twice GMP_PRECISION_BITS.
// out must be a different number from a and from b.
void mpf_complex_mul(MpfComplex *out, const MpfComplex *a, const MpfComplex *b);
// |z|: re^2 + im^2 formed at 256 bits, square root taken in double.
double mpf_complex_abs(const MpfComplex *z);

// A GMP float owned by a scope (or by a thread, for scratch numbers that are
// reused from one call to the next instead of being allocated every tick).
struct ScopedMpf {
    mpf_t v;
    explicit ScopedMpf(mp_bitcnt_t bits) { mpf_init2(v, bits); }
    ~ScopedMpf() { mpf_clear(v); }
    ScopedMpf(const ScopedMpf &) = delete;
    ScopedMpf &operator=(const ScopedMpf &) = delete;
    operator mpf_ptr() { return v; }
};
