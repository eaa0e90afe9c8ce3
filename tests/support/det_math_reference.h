// SPDX-License-Identifier: MIT
// The deterministic elementary functions against MPFR's correctly rounded
// ones: each function with the argument ranges the system gives it, and the
// error of a result in units in the last place. Shared by the unit test (a
// fixed sample) and the accuracy tool (millions of arguments).
#pragma once

#include "detmath/det_math.h"

#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <limits>

// A function of one or two arguments, with its MPFR counterpart.
struct ElementaryFunction {
    const char *name;
    const char *use;  // where the system calls it
    double (*det)(double x, double y);
    int (*exact)(mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr y, mpfr_rnd_t rnd);
    double x_lo, x_hi;
    double y_lo, y_hi;  // unused for one argument
};

// The sine (0) or the cosine (1) of det_sincos.
template <int Part>
double sincos_part(double x, double)
{
    double sc[2];
    det_sincos(x, &sc[0], &sc[1]);
    return sc[Part];
}

inline const ElementaryFunction ELEMENTARY_FUNCTIONS[] = {
    {"sin", "phase differences, glyph angles", [](double x, double) { return det_sin(x); },
     [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr, mpfr_rnd_t m) { return mpfr_sin(r, x, m); }, -7.0,
     7.0, 0, 0},
    {"sin", "wide phases, Fourier angles", [](double x, double) { return det_sin(x); },
     [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr, mpfr_rnd_t m) { return mpfr_sin(r, x, m); }, 0.0,
     2000.0, 0, 0},
    {"cos", "DCT and glyph angles", [](double x, double) { return det_cos(x); },
     [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr, mpfr_rnd_t m) { return mpfr_cos(r, x, m); }, -7.0,
     50.0, 0, 0},
    {"sincos, sine", "phase differences, Fourier angles", sincos_part<0>,
     [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr, mpfr_rnd_t m) { return mpfr_sin(r, x, m); }, -7.0,
     120.0, 0, 0},
    {"sincos, cosine", "phase differences, Fourier angles", sincos_part<1>,
     [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr, mpfr_rnd_t m) { return mpfr_cos(r, x, m); }, -7.0,
     120.0, 0, 0},
    {"exp", "distance factors, GPU start values", [](double x, double) { return det_exp(x); },
     [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr, mpfr_rnd_t m) { return mpfr_exp(r, x, m); }, -100.0,
     4.0, 0, 0},
    {"log2", "digest entropy", [](double x, double) { return det_log2(x); },
     [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr, mpfr_rnd_t m) { return mpfr_log2(r, x, m); },
     1.0 / 255.0, 1.0, 0, 0},
    {"pow", "Dn from r", det_pow,
     [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr y, mpfr_rnd_t m) { return mpfr_pow(r, x, y, m); },
     0.0, 1.0, 0.25, 1.125},
    {"atan2", "glyph harmonics", det_atan2,
     [](mpfr_ptr r, mpfr_srcptr y, mpfr_srcptr x, mpfr_rnd_t m) { return mpfr_atan2(r, y, x, m); },
     -2.0, 2.0, -2.0, 2.0},
};

// |got - exact| in units of the last place of a double in exact's binade
// (2^-1074 below the normal range); 0 or infinity for an exact zero.
inline double ulp_error(double got, mpfr_srcptr exact)
{
    if (mpfr_zero_p(exact)) return got == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    mpfr_t d;
    mpfr_init2(d, 256);
    mpfr_sub_d(d, exact, got, MPFR_RNDN);
    mpfr_abs(d, d, MPFR_RNDN);
    // exact = m 2^e with m in [0.5, 1): its binade's ulp is 2^(e - 53).
    long e = mpfr_get_exp(exact) - 53;
    if (e < -1074) e = -1074;
    mpfr_div_2si(d, d, e, MPFR_RNDN);
    const double error = mpfr_get_d(d, MPFR_RNDN);
    mpfr_clear(d);
    return error;
}

// The error of f at (x, y) against MPFR at 160 bits.
inline double ulp_error_at(const ElementaryFunction &f, double x, double y)
{
    mpfr_t r, mx, my;
    mpfr_inits2(160, r, mx, my, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(mx, x, MPFR_RNDN);
    mpfr_set_d(my, y, MPFR_RNDN);
    // atan2 takes (y, x) in that order, as the table's ranges do.
    f.exact(r, mx, my, MPFR_RNDN);
    const double error = ulp_error(f.det(x, y), r);
    mpfr_clears(r, mx, my, static_cast<mpfr_ptr>(nullptr));
    return error;
}

// A fixed stream of doubles spread evenly over [lo, hi] (splitmix64).
struct ArgumentStream {
    uint64_t state;
    explicit ArgumentStream(uint64_t seed) : state(seed) {}
    double next(double lo, double hi)
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        z ^= z >> 31;
        return lo + (hi - lo) * (static_cast<double>(z >> 11) * 0x1p-53);
    }
};
