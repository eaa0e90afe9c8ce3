// Complex arithmetic on pairs of 256-bit GMP floats.
#include "engine/engine.h"

#include <cmath>

namespace {

// A GMP float that lives for one scope.
struct ScopedMpf {
    mpf_t v;
    explicit ScopedMpf(mp_bitcnt_t bits) { mpf_init2(v, bits); }
    ~ScopedMpf() { mpf_clear(v); }
    ScopedMpf(const ScopedMpf &) = delete;
    ScopedMpf &operator=(const ScopedMpf &) = delete;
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
    ScopedMpf t1(2 * GMP_PRECISION_BITS);
    ScopedMpf t2(2 * GMP_PRECISION_BITS);
    mpf_mul(t1.v, a->real, b->real);
    mpf_mul(t2.v, a->imag, b->imag);
    mpf_sub(out->real, t1.v, t2.v);
    mpf_mul(t1.v, a->real, b->imag);
    mpf_mul(t2.v, a->imag, b->real);
    mpf_add(out->imag, t1.v, t2.v);
}

double mpf_complex_abs(const MpfComplex *z)
{
    ScopedMpf re2(GMP_PRECISION_BITS);
    ScopedMpf im2(GMP_PRECISION_BITS);
    ScopedMpf sum(GMP_PRECISION_BITS);
    mpf_mul(re2.v, z->real, z->real);
    mpf_mul(im2.v, z->imag, z->imag);
    mpf_add(sum.v, re2.v, im2.v);
    return std::sqrt(mpf_get_d(sum.v));
}
