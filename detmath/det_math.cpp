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

void sincos1(const double *x, double *s, double *c, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) det_sincos(x[k], &s[k], &c[k]);
}

void cos1(const double *x, double *c)
{
    *c = det_cos(*x);
}

#if defined(__x86_64__)
// SSE2 belongs to every x86-64 CPU.
void sincos2_sse2(const double *x, double *s, double *c, std::size_t n)
{
    det_sincos_lanes<__m128d, Sleef_cinz_sincosd2_u10sse2>(x, s, c, n);
}

void cos2_sse2(const double *x, double *c)
{
    _mm_storeu_pd(c, Sleef_cinz_cosd2_u10sse2(_mm_loadu_pd(x)));
}
#elif defined(__aarch64__)
// Advanced SIMD belongs to every aarch64 CPU.
void sincos2_advsimd(const double *x, double *s, double *c, std::size_t n)
{
    det_sincos_lanes<float64x2_t, Sleef_cinz_sincosd2_u10advsimdnofma>(x, s, c, n);
}

void cos2_advsimd(const double *x, double *c)
{
    vst1q_f64(c, Sleef_cinz_cosd2_u10advsimdnofma(vld1q_f64(x)));
}
#elif defined(__powerpc64__)
// VSX belongs to every ppc64le CPU (POWER8 is the baseline of the ABI).
void sincos2_vsx(const double *x, double *s, double *c, std::size_t n)
{
    det_sincos_lanes<__vector double, Sleef_cinz_sincosd2_u10vsxnofma>(x, s, c, n);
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

// The rest of an array below a form's width, through one full-width block
// padded with zeros, as the lanes are independent. out1 is null where block
// writes one output only.
template <typename Block>
[[gnu::noinline]] void padded_block(std::size_t rest, const double *x, double *out0, double *out1,
                                    Block block)
{
    double xs[DET_MAX_WIDTH] = {};
    double o0[DET_MAX_WIDTH];
    double o1[DET_MAX_WIDTH];
    std::copy_n(x, rest, xs);
    block(xs, o0, o1);
    std::copy_n(o0, rest, out0);
    if (out1 != nullptr) std::copy_n(o1, rest, out1);
}

}  // namespace

void det_sincos_n(std::span<const double> x, std::span<double> s, std::span<double> c)
{
    const DetVectorForm &form = widest_form<FORMS>();
    const std::size_t n = std::min({x.size(), s.size(), c.size()});
    const std::size_t whole = n & ~static_cast<std::size_t>(form.width - 1);
    // The rest first, so that the whole blocks end the call.
    if (whole != n) {
        padded_block(n - whole, x.data() + whole, s.data() + whole, c.data() + whole,
                     [&form](const double *in, double *out0, double *out1) {
                         form.sincos(in, out0, out1, static_cast<std::size_t>(form.width));
                     });
    }
    form.sincos(x.data(), s.data(), c.data(), whole);
}

DetSincosBlocks det_sincos_blocks()
{
    static_assert(DET_SINCOS_BLOCK % DET_MAX_WIDTH == 0);
    return widest_form<FORMS>().sincos;
}

void det_cos_n(std::span<const double> x, std::span<double> c)
{
    const DetVectorForm &form = widest_form<FORMS>();
    const auto width = static_cast<std::size_t>(form.width);
    const std::size_t n = std::min(x.size(), c.size());
    std::size_t k = 0;
    for (; k + width <= n; k += width) form.cos(x.data() + k, c.data() + k);
    if (k == n) return;
    padded_block(n - k, x.data() + k, c.data() + k, nullptr,
                 [&form](const double *in, double *out, double *) { form.cos(in, out); });
}
