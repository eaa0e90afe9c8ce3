// SPDX-License-Identifier: MIT
// Elementary functions whose results are the same bits on every CPU,
// compiler and architecture: SLEEF's deterministic forms (those without
// fused multiply-adds inside), each within 1 ulp of the correctly rounded
// value. Whatever is printed or hashed takes its sines, cosines, exponentials
// and logarithms from here, never from the C library, which chooses its code
// by CPU.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

// 2 pi rounded to a double: the period every phase and angle is reduced by.
inline constexpr double TWO_PI = 6.283185307179586;

double det_sin(double x);
double det_cos(double x);
// *s = sin x, *c = cos x, from one evaluation; not always the bits of
// det_sin and det_cos.
void det_sincos(double x, double *s, double *c);
double det_exp(double x);
double det_log2(double x);
double det_pow(double x, double y);
double det_atan2(double y, double x);

// det_sincos of every element, several at a time where the CPU has vector
// units; the same bits as one by one. s and c are meant to be as long as x:
// where a span is shorter, only the elements all three hold are computed,
// and nothing beyond any span is read or written.
void det_sincos_n(std::span<const double> x, std::span<double> s, std::span<double> c);
// det_sincos_n for n elements, n a multiple of DET_SINCOS_BLOCK, through
// the widest form the CPU runs: a caller of one such count fetches it once
// and saves the choice of the form and the count's rest in every call.
inline constexpr std::size_t DET_SINCOS_BLOCK = 4;
using DetSincosBlocks = void (*)(const double *x, double *s, double *c, std::size_t n);
DetSincosBlocks det_sincos_blocks();
// det_cos of every element that both x and c hold, likewise.
void det_cos_n(std::span<const double> x, std::span<double> c);

// x, or a zero of its sign where x is subnormal: what flush-to-zero makes of
// a result, in software, so that the targets without the hardware mode
// (ppc64le, s390x) give the bits of those with it. With the mode on it
// changes nothing; its comparison reads a subnormal as zero under
// denormals-are-zero too.
inline double det_flush_subnormal(double x)
{
    return std::fabs(x) < std::numeric_limits<double>::min() ? std::copysign(0.0, x) : x;
}
