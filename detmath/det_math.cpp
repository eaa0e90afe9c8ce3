// SPDX-License-Identifier: MIT
// Deterministic elementary functions: SLEEF's "cinz" forms (no fused
// multiply-add inside, so no dependence on the CPU's FMA unit), the scalar
// ones in portable C and, for arrays, the vector forms of the same class,
// which give the same bits lane by lane.
#include "detmath/det_math.h"
#include "det_math_internal.h"
#include "vector_dispatch.h"

#include <sleef.h>

#include <algorithm>
#include <cstddef>

#if defined(__s390x__)
#include <sys/auxv.h>
#endif

double det_sin(double x)
{
    return Sleef_cinz_sind1_u10purec(x);
}

double det_cos(double x)
{
    return Sleef_cinz_cosd1_u10purec(x);
}

void det_sincos(double x, double *s, double *c)
{
    const Sleef_double_2 r = Sleef_cinz_sincosd1_u10purec(x);
    *s = r.x;
    *c = r.y;
}

double det_exp(double x)
{
    return Sleef_cinz_expd1_u10purec(x);
}

double det_log2(double x)
{
    return Sleef_cinz_log2d1_u10purec(x);
}

double det_pow(double x, double y)
{
    return Sleef_cinz_powd1_u10purec(x, y);
}

double det_atan2(double y, double x)
{
    return Sleef_cinz_atan2d1_u10purec(y, x);
}

namespace {

void sincos1(const double *x, double *s, double *c)
{
    det_sincos(*x, s, c);
}

void cos1(const double *x, double *c)
{
    *c = det_cos(*x);
}

#if defined(__x86_64__)
// SSE2 belongs to every x86-64 CPU.
void sincos2_sse2(const double *x, double *s, double *c)
{
    const Sleef___m128d_2 r = Sleef_cinz_sincosd2_u10sse2(_mm_loadu_pd(x));
    _mm_storeu_pd(s, r.x);
    _mm_storeu_pd(c, r.y);
}

void cos2_sse2(const double *x, double *c)
{
    _mm_storeu_pd(c, Sleef_cinz_cosd2_u10sse2(_mm_loadu_pd(x)));
}
#elif defined(__aarch64__)
// Advanced SIMD belongs to every aarch64 CPU.
void sincos2_advsimd(const double *x, double *s, double *c)
{
    const Sleef_float64x2_t_2 r = Sleef_cinz_sincosd2_u10advsimdnofma(vld1q_f64(x));
    vst1q_f64(s, r.x);
    vst1q_f64(c, r.y);
}

void cos2_advsimd(const double *x, double *c)
{
    vst1q_f64(c, Sleef_cinz_cosd2_u10advsimdnofma(vld1q_f64(x)));
}
#elif defined(__powerpc64__)
// VSX belongs to every ppc64le CPU (POWER8 is the baseline of the ABI).
void sincos2_vsx(const double *x, double *s, double *c)
{
    const Sleef___vector_double_2 r =
        Sleef_cinz_sincosd2_u10vsxnofma(det_load_lanes<__vector double>(x));
    det_store_lanes(s, r.x);
    det_store_lanes(c, r.y);
}

void cos2_vsx(const double *x, double *c)
{
    det_store_lanes(c, Sleef_cinz_cosd2_u10vsxnofma(det_load_lanes<__vector double>(x)));
}
#elif defined(__s390x__)
// SLEEF's z/Architecture vector form needs the vector-enhancements facility
// 1 (z14 on), which the s390x baseline (z196) lacks; the kernel reports it.
bool cpu_has_vxe()
{
    return (getauxval(AT_HWCAP) & HWCAP_S390_VXE) != 0;
}
#endif

constexpr DetVectorForm FORMS[] = {
    {"purec", 1, form_always_available, sincos1, cos1},
#if defined(__x86_64__)
    {"sse2", 2, form_always_available, sincos2_sse2, cos2_sse2},
    {"avx", 4, cpu_has_avx, det_sincos4_avx, det_cos4_avx},
#elif defined(__aarch64__)
    {"advsimdnofma", 2, form_always_available, sincos2_advsimd, cos2_advsimd},
#elif defined(__powerpc64__)
    {"vsxnofma", 2, form_always_available, sincos2_vsx, cos2_vsx},
#elif defined(__s390x__)
    {"zvector2nofma", 2, cpu_has_vxe, det_sincos2_zvector2, det_cos2_zvector2},
#endif
};

}  // namespace

std::span<const DetVectorForm> det_vector_forms()
{
    return FORMS;
}

namespace {

// Runs block(x, out0, out1) over n elements, a form's width at a time; the
// rest goes through one full-width block padded with zeros, as the lanes are
// independent. out1 is null where block writes one output only.
template <typename Block>
void in_blocks(std::size_t width, std::size_t n, const double *x, double *out0, double *out1,
               Block block)
{
    std::size_t k = 0;
    for (; k + width <= n; k += width) block(x + k, out0 + k, out1 == nullptr ? nullptr : out1 + k);
    if (k == n) return;
    double xs[DET_MAX_WIDTH] = {};
    double o0[DET_MAX_WIDTH];
    double o1[DET_MAX_WIDTH];
    const std::size_t rest = n - k;
    std::copy_n(x + k, rest, xs);
    block(xs, o0, o1);
    std::copy_n(o0, rest, out0 + k);
    if (out1 != nullptr) std::copy_n(o1, rest, out1 + k);
}

}  // namespace

void det_sincos_n(std::span<const double> x, std::span<double> s, std::span<double> c)
{
    const DetVectorForm &form = widest_form<FORMS>();
    in_blocks(static_cast<std::size_t>(form.width), std::min({x.size(), s.size(), c.size()}),
              x.data(), s.data(), c.data(), form.sincos);
}

void det_cos_n(std::span<const double> x, std::span<double> c)
{
    const DetVectorForm &form = widest_form<FORMS>();
    in_blocks(static_cast<std::size_t>(form.width), std::min(x.size(), c.size()), x.data(),
              c.data(), nullptr,
              [&form](const double *in, double *out, double *) { form.cos(in, out); });
}
