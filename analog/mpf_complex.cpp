// SPDX-License-Identifier: MIT
// Complex arithmetic on pairs of 256-bit GMP floats.
#include "analog/mpf_complex.h"
#include "detmath/det_math.h"

#include <cmath>

namespace {

// Temporaries of the products, kept per thread so that the operations, which
// run several times per tick, allocate nothing after their first call.
struct MulScratch {
    ScopedMpf t1{2 * GMP_PRECISION_BITS};
    ScopedMpf t2{2 * GMP_PRECISION_BITS};
};

struct AbsScratch {
    ScopedMpf re2{GMP_PRECISION_BITS};
    ScopedMpf im2{GMP_PRECISION_BITS};
    ScopedMpf sum{GMP_PRECISION_BITS};
};

}  // namespace

void mpf_complex_init(MpfComplex *z)
{
    mpf_init2(z->real, GMP_PRECISION_BITS);
    mpf_init2(z->imag, GMP_PRECISION_BITS);
}

void mpf_complex_clear(MpfComplex *z)
{
    mpf_clear(z->real);
    mpf_clear(z->imag);
}

void mpf_complex_set(MpfComplex *dst, const MpfComplex *src)
{
    mpf_set(dst->real, src->real);
    mpf_set(dst->imag, src->imag);
}

void mpf_complex_set_d(MpfComplex *z, double re, double im)
{
    mpf_set_d(z->real, re);
    mpf_set_d(z->imag, im);
}

void mpf_complex_add(MpfComplex *out, const MpfComplex *a, const MpfComplex *b)
{
    mpf_add(out->real, a->real, b->real);
    mpf_add(out->imag, a->imag, b->imag);
}

void mpf_complex_mul(MpfComplex *out, const MpfComplex *a, const MpfComplex *b)
{
    // The products are kept at double width so that only the final
    // difference and sum are rounded to the precision of out.
    thread_local MulScratch s;
    mpf_mul(s.t1, a->real, b->real);
    mpf_mul(s.t2, a->imag, b->imag);
    mpf_sub(out->real, s.t1, s.t2);
    mpf_mul(s.t1, a->real, b->imag);
    mpf_mul(s.t2, a->imag, b->real);
    mpf_add(out->imag, s.t1, s.t2);
}

double mpf_complex_abs(const MpfComplex *z)
{
    thread_local AbsScratch s;
    mpf_mul(s.re2, z->real, z->real);
    mpf_mul(s.im2, z->imag, z->imag);
    mpf_add(s.sum, s.re2, s.im2);
    // A |z| below 2^-511 has a subnormal square: read as zero, as
    // denormals-are-zero reads it, on every target (sqrt would make it a
    // normal magnitude otherwise).
    return std::sqrt(det_flush_subnormal(mpf_get_d(s.sum)));
}
