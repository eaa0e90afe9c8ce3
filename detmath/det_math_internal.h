// SPDX-License-Identifier: MIT
// The vector forms behind det_sincos_n and det_cos_n, for their tests.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

// One vector form: width lanes at a time, each lane giving the bits of the
// scalar form.
struct DetVectorForm {
    const char *name;
    int width;  // lanes, a power of two at most DET_MAX_WIDTH
    bool (*available)();
    // n elements, a multiple of width, in one call: a call through the
    // pointer for each block would cost about as much again
    void (*sincos)(const double *x, double *s, double *c, std::size_t n);
    void (*cos)(const double *x, double *c);
};

inline constexpr int DET_MAX_WIDTH = 4;

// A vector register's lanes from and to doubles in memory, in lane order,
// where the target has no unaligned load and store of its own at hand.
template <typename Vector>
Vector det_load_lanes(const double *x)
{
    Vector v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

template <typename Vector>
void det_store_lanes(double *out, Vector v)
{
    std::memcpy(out, &v, sizeof v);
}

// A form's sincos: n elements, a multiple of the vector's lanes, through
// SLEEF's vector function sincos.
template <typename Vector, auto sincos>
void det_sincos_lanes(const double *x, double *s, double *c, std::size_t n)
{
    constexpr std::size_t width = sizeof(Vector) / sizeof(double);
    for (std::size_t k = 0; k < n; k += width) {
        const auto r = sincos(det_load_lanes<Vector>(x + k));
        det_store_lanes(s + k, r.x);
        det_store_lanes(c + k, r.y);
    }
}

// Every form built for this target, the scalar one first; the arrays use
// the widest one available.
std::span<const DetVectorForm> det_vector_forms();

#if defined(__x86_64__)
void det_sincos4_avx(const double *x, double *s, double *c, std::size_t n);
void det_cos4_avx(const double *x, double *c);
#elif defined(__s390x__)
void det_sincos2_zvector2(const double *x, double *s, double *c, std::size_t n);
void det_cos2_zvector2(const double *x, double *c);
#endif
