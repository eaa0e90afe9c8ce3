// SPDX-License-Identifier: MIT
// The integration step (one forward-Euler stage per tick) and the runaway
// guard that follows it.
#include "engine_internal.h"
#include "mpf_exact/mpf_exact.h"

#include "detmath/det_math.h"
#include "platform/fp_mode.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Stages 1 to 3 also in a copy for AVX, chosen once when the program loads:
// each lane is the same IEEE operation, the three-operand forms need fewer
// copies, and no fused multiply-add comes with it. The stages it calls are
// inlined into each copy.
#if defined(__x86_64__)
#define STEP_AVX_CLONES [[gnu::target_clones("avx", "default")]]
#else
#define STEP_AVX_CLONES
#endif

namespace {

// The coupling between two dimensions falls off as exp(-DN_DISTANCE_DECAY
// |n_j - n_i|) with the distance of their Dn values.
constexpr double DN_DISTANCE_DECAY = 0.02;
// Each dimension's coupling sums are scaled by 1 + DN_COUPLING_GAIN Dn.
constexpr double DN_COUPLING_GAIN = 0.0005;

// A double brought into a 256-bit float, kept while the double stays the
// same: the frequencies change only on feedback ticks, gamma and dt rarely.
struct MpfOfDouble {
    ScopedMpf v{GMP_PRECISION_BITS};
    uint64_t bits = 0;
    bool valid = false;

    mpf_srcptr get(double x)
    {
        const uint64_t b = std::bit_cast<uint64_t>(x);
        if (!valid || b != bits) {
            mpf_set_d(v, x);
            bits = b;
            valid = true;
        }
        return v.v;
    }
};

// 256-bit working numbers of one step, reused from call to call: a step
// allocates nothing after the first.
struct StepScratch {
    MpfComplex k[NUM_DIMENSIONS];  // derivatives, all formed before any update
    MpfOfDouble neg_gamma;
    MpfOfDouble freq[NUM_DIMENSIONS];
    MpfOfDouble dt;
    // exp(-0.02 |n_j - n_i|) for the Dn values distance_n (bit patterns).
    double distance[NUM_DIMENSIONS][NUM_DIMENSIONS] = {};
    double distance_n[NUM_DIMENSIONS] = {};
    bool distance_valid = false;
    // Whether every nonzero distance factor is at least DISTANCE_FLOOR.
    bool distances_above_floor = false;
    // The widest sincos form, fetched once rather than looked up each step.
    DetSincosBlocks sincos = det_sincos_blocks();

    StepScratch()
    {
        for (MpfComplex &z : k) mpf_complex_init(&z);
    }
    ~StepScratch()
    {
        for (MpfComplex &z : k) mpf_complex_clear(&z);
    }
    StepScratch(const StepScratch &) = delete;
    StepScratch &operator=(const StepScratch &) = delete;
};

// A sine and a cosine side by side, so that one product of two lanes forms
// a pair of coupling terms: each lane is the one IEEE product it stands for.
// Two neighbouring dimensions' factors go side by side in the same vectors.
typedef double SinCos __attribute__((vector_size(2 * sizeof(double))));
typedef int64_t SinCosBits __attribute__((vector_size(2 * sizeof(double))));

// det_flush_subnormal of both lanes at once: a lane whose magnitude is
// below the smallest normal keeps only its sign bit.
// The mask kept is "not below" (a NaN stays) or the sign bit: on x86-64
// four instructions and a copy, which GCC does not find from the vector
// expression.
SinCos flush_subnormal_lanes(SinCos v)
{
#if defined(__SSE2__)
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d magnitude = _mm_andnot_pd(sign, v);
    const __m128d keep =
        _mm_or_pd(_mm_cmpnlt_pd(magnitude, _mm_set1_pd(std::numeric_limits<double>::min())), sign);
    return _mm_and_pd(v, keep);
#else
    const SinCosBits bits = std::bit_cast<SinCosBits>(v);
    const SinCos magnitude = std::bit_cast<SinCos>(bits & INT64_MAX);
    const SinCosBits tiny = magnitude < std::numeric_limits<double>::min();
    return std::bit_cast<SinCos>(bits & (~tiny | INT64_MIN));
#endif
}

SinCos load_lanes(const double *x)
{
    SinCos v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

// The pairwise factors of one step, all formed before any dimension moves.
struct Pairs {
    double amplitude[NUM_DIMENSIONS];
    double dn[NUM_DIMENSIONS];
    SinCos sincos[NUM_DIMENSIONS][NUM_DIMENSIONS];  // of phase_j - phase_i
};

// A product e_ij (a_j - a_i) with every amplitude at least 1 and e_ij zero or
// at least DISTANCE_FLOOR is zero or at least 2^-1012 in magnitude (a
// nonzero difference of doubles >= 1 is a multiple of 2^-52): never
// subnormal, so it needs no flush.
constexpr double DISTANCE_FLOOR = 0x1p-960;

// Stage 1: each magnitude and Dn value once, the distance factors
// exp(-0.02 |n_j - n_i|) (symmetric in i and j) kept until Dn changes, which
// it does only on feedback ticks.
[[gnu::always_inline]] inline void take_amplitudes(const AnalogState *state, StepScratch &s,
                                                   Pairs &p)
{
    fast_magnitudes(state->dimensions, p.amplitude);
    for (int i = 0; i < NUM_DIMENSIONS; ++i) p.dn[i] = fast_get_d(state->dn[i]);
    if (!s.distance_valid || std::memcmp(p.dn, s.distance_n, sizeof p.dn) != 0) {
        bool above_floor = true;
        for (int i = 0; i < NUM_DIMENSIONS; ++i) {
            for (int j = i + 1; j < NUM_DIMENSIONS; ++j) {
                // Subnormal once Dn values lie some 35 400 apart.
                s.distance[i][j] = s.distance[j][i] =
                    det_flush_subnormal(det_exp(-DN_DISTANCE_DECAY * std::fabs(p.dn[j] - p.dn[i])));
                above_floor =
                    above_floor && (s.distance[i][j] == 0.0 || s.distance[i][j] >= DISTANCE_FLOOR);
            }
        }
        std::memcpy(s.distance_n, p.dn, sizeof p.dn);
        s.distance_valid = true;
        s.distances_above_floor = above_floor;
    }
}

// Stage 2: the sines and cosines of the phase differences. phi_i - phi_j is
// exactly -(phi_j - phi_i), and det_sincos is odd in its sine and even in its
// cosine to the bit, so one sincos serves both orders of a pair. The
// reversed order's sine is 0.0 - s, not -s: equal phases differ by +0 in
// either order, whose sine is +0, and 0.0 - (+0) is +0 where -(+0) would be
// -0. The 28 pairs go four at a time.
STEP_AVX_CLONES void take_phase_differences(const AnalogState *state, DetSincosBlocks sincos,
                                            Pairs &p)
{
    constexpr int PAIRS = NUM_DIMENSIONS * (NUM_DIMENSIONS - 1) / 2;
    static_assert(PAIRS % DET_SINCOS_BLOCK == 0);
    double difference[PAIRS];
    double pair_sin[PAIRS];
    double pair_cos[PAIRS];
    // Unrolled, here and below, so that every index is a constant.
#pragma GCC unroll 8
    for (int i = 0, k = 0; i < NUM_DIMENSIONS; ++i) {
#pragma GCC unroll 8
        for (int j = i + 1; j < NUM_DIMENSIONS; ++j)
            difference[k++] = state->phase[j] - state->phase[i];
    }
    sincos(difference, pair_sin, pair_cos, PAIRS);
#pragma GCC unroll 8
    for (int i = 0, k = 0; i < NUM_DIMENSIONS; ++i) {
#pragma GCC unroll 8
        for (int j = i + 1; j < NUM_DIMENSIONS; ++j, ++k) {
            p.sincos[i][j] = SinCos{pair_sin[k], pair_cos[k]};
            p.sincos[j][i] = SinCos{0.0 - pair_sin[k], pair_cos[k]};
        }
    }
}

// Stage 3: the terms of the coupling sums of every dimension i, over j != i
// in order, g_ij sin(phi_j - phi_i) (sum 2i) and g_ij cos(phi_j - phi_i)
// (sum 2i + 1) with g_ij = (w_j K) (e_ij (a_j - a_i)). The factors g_ij of
// one i are formed for every j, two at a time (j = i too, which is dropped),
// each lane the scalar operation it stands for; the loops are unrolled, so
// that every index is a constant.
//
// Each product here can underflow (a small e_ij, tiny magnitudes, a sine of
// a tiny difference), and a subnormal one would be scaled back up by the
// next. Where the hardware does not flush (ppc64le, s390x, or the mode off),
// FLUSH flushes the factors in software as the mode would, two lanes at
// once; the terms themselves are left for the exact sums to flush
// (exact_sums_of_flushed_get_d), as they read them. So is g_ij: |sin| and
// |cos| are at most 1, so a subnormal g_ij makes both its terms subnormal
// or zero, of the signs that the flushed g_ij would give them. FLUSH_WEIGHTS
// flushes w_j K, FLUSH_DISTANCES e_ij (a_j - a_i), which DISTANCE_FLOOR
// often shows cannot be subnormal.
template <bool FLUSH_WEIGHTS, bool FLUSH_DISTANCES>
[[gnu::always_inline]] inline void take_coupling_terms(const AnalogState *state,
                                                       const StepScratch &s, const Pairs &p,
                                                       double k_coupling, ExactSumTerms &terms)
{
    constexpr int HALF = NUM_DIMENSIONS / 2;
    const auto flush_weight = [](SinCos x) { return FLUSH_WEIGHTS ? flush_subnormal_lanes(x) : x; };
    const auto flush = [](SinCos x) { return FLUSH_DISTANCES ? flush_subnormal_lanes(x) : x; };
    SinCos weight[HALF];  // w_j K, the same product for every i
    SinCos amplitude[HALF];
#pragma GCC unroll 4
    for (int q = 0; q < HALF; ++q) {
        weight[q] = flush_weight(load_lanes(&state->res_weight[2 * q]) * k_coupling);
        amplitude[q] = load_lanes(&p.amplitude[2 * q]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        const auto sum_sin = static_cast<std::size_t>(2 * i);
        SinCos g[HALF];
#pragma GCC unroll 4
        for (int q = 0; q < HALF; ++q) {
            const SinCos difference = amplitude[q] - p.amplitude[i];
            g[q] = weight[q] * flush(load_lanes(&s.distance[i][2 * q]) * difference);
        }
#pragma GCC unroll 8
        for (std::size_t m = 0; m < EXACT_SUM_TERMS; ++m) {
            const int j =
                static_cast<int>(m) + (static_cast<int>(m) >= i);  // the m-th j other than i
            const SinCos pair = g[j / 2][j % 2] * p.sincos[i][j];
            std::memcpy(&terms[m][sum_sin], &pair, sizeof pair);
        }
    }
}

// Whether no amplitude is below 1 (a NaN counts as below).
[[gnu::always_inline]] inline bool amplitudes_at_least_one(const Pairs &p)
{
    constexpr int HALF = NUM_DIMENSIONS / 2;
    SinCosBits at_least = load_lanes(&p.amplitude[0]) >= 1.0;
#pragma GCC unroll 4
    for (int q = 1; q < HALF; ++q) at_least &= load_lanes(&p.amplitude[2 * q]) >= 1.0;
    return (at_least[0] & at_least[1]) != 0;
}

// Stages 1 to 3, the coupling terms of the state; returns whether the
// subnormals are flushed in software, where the hardware does not do it
// (with the mode on, the same results without the cost).
STEP_AVX_CLONES bool take_terms(const AnalogState *state, StepScratch &s, Pairs &p,
                                ExactSumTerms &terms)
{
    take_amplitudes(state, s, p);
    take_phase_differences(state, s.sincos, p);
    const bool software_flush = !fp_flush_to_zero_in_force();
    if (!software_flush)
        take_coupling_terms<false, false>(state, s, p, g_k_coupling, terms);
    else if (s.distances_above_floor && amplitudes_at_least_one(p))
        take_coupling_terms<true, false>(state, s, p, g_k_coupling, terms);
    else
        take_coupling_terms<true, true>(state, s, p, g_k_coupling, terms);
    return software_flush;
}

}  // namespace

void coupling_terms(const AnalogState *state, ExactSumTerms &terms)
{
    StepScratch s;
    Pairs p;
    if (take_terms(state, s, p, terms)) {
        for (auto &row : terms)
            for (double &t : row) t = det_flush_subnormal(t);
    }
}

namespace {

// The fused sums of one form, called straight: the step reads the choice
// once for its 32 calls.
struct BaselineSums {
    static constexpr auto add_mul = fused_add_mul_baseline;
    static constexpr auto add_products = fused_add_products_baseline;
    static constexpr auto add_product = fused_add_product_baseline;
};

#if defined(__x86_64__)
struct Bmi2Sums {
    static constexpr auto add_mul = fused_add_mul_bmi2;
    static constexpr auto add_products = fused_add_products_bmi2;
    static constexpr auto add_product = fused_add_product_bmi2;
};
#endif

// Stages 4 and 5 in the form Sums, with the software flush (FLUSH) or
// without: one test per step rather than one per flush.
template <class Sums, bool FLUSH>
void derive_and_update(AnalogState *state, StepScratch &s, const Pairs &p, const ExactSums &sums,
                       double dt)
{
    const auto flush = [](double x) { return FLUSH ? det_flush_subnormal(x) : x; };

    // Stage 4: every derivative at 256 bits, before any dimension moves:
    // k = -gamma z + i freq Re(z) + (x + i y) (1 + 0.0005 Dn).
    mpf_srcptr neg_gamma = s.neg_gamma.get(-g_gamma);
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        const auto sum_sin = static_cast<std::size_t>(2 * i);
        const double f = 1.0 + DN_COUPLING_GAIN * p.dn[i];
        mpf_srcptr freq = s.freq[i].get(state->freq[i]);
        // The exact sums of normal terms can be subnormal themselves.

        const MpfComplex &d_i = state->dimensions[i];
        MpfComplex &k_i = s.k[i];
        // Each product and the sums it goes into in one call, every
        // intermediate kept as a 256-bit float would keep it.
        Sums::add_product(k_i.real, d_i.real, neg_gamma, flush(flush(sums[sum_sin]) * f));
        Sums::add_products(k_i.imag, d_i.real, freq, d_i.imag, neg_gamma,
                           flush(flush(sums[sum_sin + 1]) * f));
    }

    // Stage 5: the forward-Euler update z += k dt, and each phase advanced
    // by freq dt, wrapped once above 2 pi.
    mpf_srcptr dt_mpf = s.dt.get(dt);
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        MpfComplex &d_i = state->dimensions[i];
        Sums::add_mul(d_i.real, d_i.real, s.k[i].real, dt_mpf);
        Sums::add_mul(d_i.imag, d_i.imag, s.k[i].imag, dt_mpf);

        const double advanced = flush(state->phase[i] + flush(dt * state->freq[i]));
        state->phase[i] = advanced > TWO_PI ? advanced - TWO_PI : advanced;
    }
}

template <class Sums>
void derive_and_update(AnalogState *state, StepScratch &s, const Pairs &p, const ExactSums &sums,
                       bool software_flush, double dt)
{
    if (software_flush)
        derive_and_update<Sums, true>(state, s, p, sums, dt);
    else
        derive_and_update<Sums, false>(state, s, p, sums, dt);
}

}  // namespace

void rk4_step(AnalogState *state, double dt)
{
    thread_local StepScratch s;
    Pairs p;
    ExactSumTerms terms;
    const bool software_flush = take_terms(state, s, p, terms);
    ExactSums sums;
    if (software_flush)
        exact_sums_of_flushed_get_d(terms, sums);
    else
        exact_sums_get_d(terms, sums);
#if defined(__x86_64__)
    if (g_fused_sums_bmi2) {
        derive_and_update<Bmi2Sums>(state, s, p, sums, software_flush, dt);
        return;
    }
#endif
    derive_and_update<BaselineSums>(state, s, p, sums, software_flush, dt);
}

namespace {

// A dimension above RUNAWAY_MAGNITUDE is scaled back to RUNAWAY_TARGET.
constexpr double RUNAWAY_MAGNITUDE = 1e100;
constexpr double RUNAWAY_TARGET = 1e50;

// A GMP float with exponent e (in 64-bit limbs) and top limb t is below
// (t + 1) 2^(64 (e - 1)), and below 2^(64 e) whatever its limbs. So with both
// parts' exponents at most SAFE_EXP, |z| < 2^320 sqrt(2) (about 3e96); with
// exponent SAFE_EXP + 1, a part is below (t + 1) 2^320, and |z| is below
// 1e100 while (t_re + 1)^2 + (t_im + 1)^2 stays under 10^200 / 2^640 (a part
// of a lower exponent counting as t = 0). The state of a long run lies
// there, between 1e50 and 1e100, and often close to the limit, so the
// magnitude is formed only where the bound fails.
constexpr mp_exp_t SAFE_EXP = 5;
static_assert(0x1p320 * 1.4142135623730951 < RUNAWAY_MAGNITUDE);
constexpr uint64_t TOP_LIMBS_SQUARED_BELOW = 21918093;  // floor(10^200 / 2^640)
// Top limbs from LARGE on are never clearly below; below it their squares
// cannot overflow a sum.
constexpr uint64_t LARGE = uint64_t{1} << 13;
static_assert(LARGE * LARGE > TOP_LIMBS_SQUARED_BELOW);

// The top limb of a part of exponent SAFE_EXP + 1, 0 for one of a lower
// exponent (zero among them).
uint64_t top_limb_at_limit(mpf_srcptr x)
{
    if (x->_mp_exp <= SAFE_EXP) return 0;
    const int size = x->_mp_size < 0 ? -x->_mp_size : x->_mp_size;
    return x->_mp_d[size - 1];
}

// Whether |z| is surely below RUNAWAY_MAGNITUDE from the exponents and top
// limbs of its parts alone, so that the magnitude need not be formed.
bool clearly_below_runaway(const MpfComplex &z)
{
    const mp_exp_t exp = z.real->_mp_exp > z.imag->_mp_exp ? z.real->_mp_exp : z.imag->_mp_exp;
    if (exp <= SAFE_EXP) return true;
    if (exp > SAFE_EXP + 1) return false;
    const uint64_t re = top_limb_at_limit(z.real);
    const uint64_t im = top_limb_at_limit(z.imag);
    // Both under LARGE where their bits together are.
    return (re | im) < LARGE && (re + 1) * (re + 1) + (im + 1) * (im + 1) < TOP_LIMBS_SQUARED_BELOW;
}

}  // namespace

void runaway_guard(AnalogState *state)
{
    thread_local ScopedMpf scale{GMP_PRECISION_BITS};
    for (MpfComplex &d : state->dimensions) {
        if (clearly_below_runaway(d)) continue;
        const double m = fast_magnitude(&d);
        if (m > RUNAWAY_MAGNITUDE) {
            mpf_set_d(scale, RUNAWAY_TARGET / m);
            fast_mul_short(d.real, d.real, scale);
            fast_mul_short(d.imag, d.imag, scale);
        }
    }
}
