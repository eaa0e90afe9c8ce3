// SPDX-License-Identifier: MIT
// The engine's ticks against the integration step and runaway guard written
// straight from their formulas: every magnitude recomputed where the formula
// uses it, every temporary created and cleared around its use, the coupling
// sums accumulated term by term at 256 bits, every sine, cosine and
// exponential from the scalar deterministic functions. Both evolutions must
// stay identical to the last bit, feedback ticks and guard included.
#include "detmath/det_math.h"
#include "engine_internal.h"
#include "support/fp_mode_guard.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr double DT = 0.01;

// --- the reference ---------------------------------------------------------

void reference_rk4_step(AnalogState *st, double dt)
{
    const double gamma = g_gamma;
    const double k_coupling = g_k_coupling;
    MpfComplex k[NUM_DIMENSIONS];
    for (MpfComplex &z : k) mpf_complex_init(&z);

    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_t cs;
        mpf_t cc;
        mpf_init2(cs, GMP_PRECISION_BITS);
        mpf_init2(cc, GMP_PRECISION_BITS);
        for (int j = 0; j < NUM_DIMENSIONS; ++j) {
            if (j == i) continue;
            double s;
            double c;
            det_sincos(st->phase[j] - st->phase[i], &s, &c);
            double d = mpf_complex_abs(&st->dimensions[j]) - mpf_complex_abs(&st->dimensions[i]);
            double e = det_exp(-0.02 * std::fabs(mpf_get_d(st->dn[j]) - mpf_get_d(st->dn[i])));
            double g = (st->res_weight[j] * k_coupling) * (e * d);
            mpf_t ts;
            mpf_init2(ts, GMP_PRECISION_BITS);
            mpf_set_d(ts, g * s);
            mpf_add(cs, cs, ts);
            mpf_clear(ts);
            mpf_t tc;
            mpf_init2(tc, GMP_PRECISION_BITS);
            mpf_set_d(tc, g * c);
            mpf_add(cc, cc, tc);
            mpf_clear(tc);
        }
        double f = 1.0 + 0.0005 * mpf_get_d(st->dn[i]);
        mpf_t a;
        mpf_t b;
        mpf_t x;
        mpf_t y;
        mpf_init2(a, GMP_PRECISION_BITS);
        mpf_init2(b, GMP_PRECISION_BITS);
        mpf_init2(x, GMP_PRECISION_BITS);
        mpf_init2(y, GMP_PRECISION_BITS);
        mpf_set_d(a, -gamma);
        mpf_set_d(b, st->freq[i]);
        mpf_set_d(x, mpf_get_d(cs) * f);
        mpf_set_d(y, mpf_get_d(cc) * f);

        mpf_mul(k[i].real, a, st->dimensions[i].real);
        mpf_add(k[i].real, k[i].real, x);
        mpf_mul(k[i].imag, b, st->dimensions[i].real);
        mpf_t p;
        mpf_init2(p, GMP_PRECISION_BITS);
        mpf_mul(p, a, st->dimensions[i].imag);
        mpf_add(k[i].imag, k[i].imag, p);
        mpf_clear(p);
        mpf_add(k[i].imag, k[i].imag, y);

        mpf_clear(y);
        mpf_clear(x);
        mpf_clear(b);
        mpf_clear(a);
        mpf_clear(cc);
        mpf_clear(cs);
    }

    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        mpf_t t;
        mpf_t p;
        mpf_init2(t, GMP_PRECISION_BITS);
        mpf_init2(p, GMP_PRECISION_BITS);
        mpf_set_d(t, dt);
        mpf_mul(p, k[i].real, t);
        mpf_add(st->dimensions[i].real, st->dimensions[i].real, p);
        mpf_mul(p, k[i].imag, t);
        mpf_add(st->dimensions[i].imag, st->dimensions[i].imag, p);
        mpf_clear(p);
        mpf_clear(t);

        double advanced = st->phase[i] + dt * st->freq[i];
        st->phase[i] = advanced > TWO_PI ? advanced - TWO_PI : advanced;
    }
    for (MpfComplex &z : k) mpf_complex_clear(&z);
}

// Returns how many dimensions it scaled.
int reference_runaway_guard(AnalogState *st)
{
    int fired = 0;
    for (MpfComplex &d : st->dimensions) {
        double m = mpf_complex_abs(&d);
        if (m > 1e100) {
            mpf_t scale;
            mpf_init2(scale, GMP_PRECISION_BITS);
            mpf_set_d(scale, 1e50 / m);
            mpf_mul(d.real, d.real, scale);
            mpf_mul(d.imag, d.imag, scale);
            mpf_clear(scale);
            ++fired;
        }
    }
    return fired;
}

int reference_tick(AnalogState *st, FILE *out)
{
    reference_rk4_step(st, DT);
    int fired = reference_runaway_guard(st);
    uint64_t count = st->evolution_count;
    if (count > 0 && count % 100 == 0) {
        apply_hybrid_feedback(st, 5.0);
        adaptive_phase_transition(amplitude_cv(st), out);
    }
    st->evolution_count = count + 1;
    return fired;
}

// --- the comparison --------------------------------------------------------

std::string mpf_text(mpf_srcptr x)
{
    mp_exp_t exp = 0;
    char *digits = mpf_get_str(nullptr, &exp, 10, 0, x);
    std::string text = std::string(digits) + "e" + std::to_string(exp);
    void (*gmp_free)(void *, size_t) = nullptr;
    mp_get_memory_functions(nullptr, nullptr, &gmp_free);
    gmp_free(digits, std::strlen(digits) + 1);
    return text;
}

// Empty when the two states are identical; otherwise names the first
// difference.
std::string first_difference(const AnalogState &a, const AnalogState &b)
{
    auto check = [](const char *what, int i, mpf_srcptr x, mpf_srcptr y) -> std::string {
        std::string tx = mpf_text(x);
        std::string ty = mpf_text(y);
        if (tx != ty || mpf_cmp(x, y) != 0)
            return std::string(what) + "[" + std::to_string(i) + "]: " + tx + " vs " + ty;
        return {};
    };
    auto check_d = [](const char *what, int i, double x, double y) -> std::string {
        if (std::bit_cast<uint64_t>(x) != std::bit_cast<uint64_t>(y)) {
            char buf[128];
            std::snprintf(buf, sizeof buf, "%s[%d]: %a vs %a", what, i, x, y);
            return buf;
        }
        return {};
    };
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        for (const std::string &diff :
             {check("real", i, a.dimensions[i].real, b.dimensions[i].real),
              check("imag", i, a.dimensions[i].imag, b.dimensions[i].imag),
              check("dn", i, a.dn[i], b.dn[i]), check("r", i, a.r[i], b.r[i]),
              check_d("freq", i, a.freq[i], b.freq[i]),
              check_d("phase", i, a.phase[i], b.phase[i])}) {
            if (!diff.empty()) return diff;
        }
    }
    std::string diff = check("omega", 0, a.omega, b.omega);
    if (diff.empty() && a.evolution_count != b.evolution_count) diff = "evolution_count";
    return diff;
}

class EvolutionIdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_engine_globals();
        fp_enable_flush_to_zero();  // as the program runs
        devnull_ = std::fopen("/dev/null", "w");
        ASSERT_NE(devnull_, nullptr);
    }
    void TearDown() override
    {
        if (devnull_ != nullptr) std::fclose(devnull_);
        reset_engine_globals();
    }

    FILE *devnull_ = nullptr;

private:
    FpModeGuard fp_mode_;
};

void scale_dimension(AnalogState *st, int i, double factor)
{
    mpf_t f;
    mpf_init2(f, GMP_PRECISION_BITS);
    mpf_set_d(f, factor);
    mpf_mul(st->dimensions[i].real, st->dimensions[i].real, f);
    mpf_mul(st->dimensions[i].imag, st->dimensions[i].imag, f);
    mpf_clear(f);
}

// One evolution with its own copy of the engine's globals, swapped in around
// each of its ticks.
struct Evolution {
    EngineGlobals globals;
    AnalogState state;
};

TEST_F(EvolutionIdentityTest, TicksMatchTheLiteralStepBitForBit)
{
    // Both runs start from the program's initial globals and state.
    Evolution engine;
    Evolution reference;
    for (Evolution *run : {&engine, &reference}) {
        reset_engine_globals();
        init_analog_state(&run->state, devnull_);
        run->globals = engine_globals_save();
    }
    ASSERT_EQ(first_difference(engine.state, reference.state), "");

    auto engine_tick = [this](Evolution *run) {
        engine_globals_restore(run->globals);
        evolution_tick(&run->state, devnull_);
        run->globals = engine_globals_save();
    };
    std::set<int32_t> phases_seen;
    int guard_fired = 0;
    auto lockstep = [&](uint64_t ticks) {
        for (uint64_t t = 0; t < ticks; ++t) {
            engine_tick(&engine);
            engine_globals_restore(reference.globals);
            guard_fired += reference_tick(&reference.state, devnull_);
            reference.globals = engine_globals_save();

            std::string diff = first_difference(engine.state, reference.state);
            ASSERT_EQ(diff, "") << "after tick " << engine.state.evolution_count - 1;
            ASSERT_TRUE(engine.globals == reference.globals)
                << "globals after tick " << engine.state.evolution_count - 1;
            phases_seen.insert(engine.globals.current_phase);
        }
    };

    // From the start through the first feedback ticks and phase changes,
    // with one dimension blown up near the end: the guard fires on it and
    // the magnitudes lie so far apart that the wide coupling sums are taken.
    constexpr int BLOWN_DIMENSION = 2;
    lockstep(3050);
    ASSERT_FALSE(HasFatalFailure());
    for (Evolution *run : {&engine, &reference})
        scale_dimension(&run->state, BLOWN_DIMENSION, 1e120);
    lockstep(1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(guard_fired, 1);
    double m = mpf_complex_abs(&engine.state.dimensions[BLOWN_DIMENSION]);
    EXPECT_TRUE(m > 0.99e50 && m < 1.01e50) << m;
    lockstep(199);
    ASSERT_FALSE(HasFatalFailure());

    // Further on, the magnitudes grow back to 1e100 by themselves and the
    // guard fires on its own. Both runs get there on the engine's ticks (they stay
    // identical, as just shown) and go on in lockstep.
    const int fired_before = guard_fired;
    for (int t = 0; t < 16000; ++t) {
        engine_tick(&engine);
        engine_tick(&reference);
    }
    lockstep(1500);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(guard_fired, fired_before);
    EXPECT_GE(phases_seen.size(), 2u);

    cleanup_analog_state(&reference.state);
    cleanup_analog_state(&engine.state);
}

}  // namespace
