// SPDX-License-Identifier: MIT
// The integration step, the runaway guard, the hybrid feedback and one whole
// tick of the evolution loop (without its sleep).
#include "engine_internal.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// A freshly initialised state, run as the program runs it (flush-to-zero on,
// reports to /dev/null), released when the benchmark ends.
class EngineState {
public:
    explicit EngineState(uint64_t warm_up_ticks = 0)
    {
        fp_enable_flush_to_zero();
        devnull_ = std::fopen("/dev/null", "w");
        restart();
        for (uint64_t t = 0; t < warm_up_ticks; ++t) evolution_tick(&state, devnull_);
    }
    ~EngineState()
    {
        cleanup_analog_state(&state);
        std::fclose(devnull_);
    }

    // Back to the program's start-up globals and a fresh state.
    void restart()
    {
        if (started_) cleanup_analog_state(&state);
        reset_engine_globals();
        init_analog_state(&state, devnull_);
        started_ = true;
    }
    EngineState(const EngineState &) = delete;
    EngineState &operator=(const EngineState &) = delete;

    FILE *out() { return devnull_; }

    // Makes state what other's state is (both initialised).
    void copy_from(const EngineState &other)
    {
        const AnalogState &src = other.state;
        for (int i = 0; i < NUM_DIMENSIONS; ++i) {
            mpf_complex_set(&state.dimensions[i], &src.dimensions[i]);
            mpf_set(state.dn[i], src.dn[i]);
            mpf_set(state.r[i], src.r[i]);
            state.freq[i] = src.freq[i];
            state.phase[i] = src.phase[i];
        }
        mpf_set(state.omega, src.omega);
        state.evolution_count = src.evolution_count;
    }

    AnalogState state;

private:
    FILE *devnull_;
    bool started_ = false;
};

// Reports the time per tick of an iteration of `ticks` ticks.
void count_per_tick(benchmark::State &bs, double ticks)
{
    bs.counters["per_tick"] = benchmark::Counter(
        ticks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Steps without the guard grow the magnitudes without bound (by about 1e5
// per 1000 steps from here), and the feedback keeps damping them: both run
// from a state of tick 1000 that is put back every 1024 calls.
template <void (*Operation)(AnalogState *)>
void run_from_tick_1000(benchmark::State &bs)
{
    EngineState start(1000);
    EngineState e(1000);
    uint64_t calls = 0;
    for (auto _ : bs) {
        if (++calls % 1024 == 0) {
            bs.PauseTiming();
            e.copy_from(start);
            bs.ResumeTiming();
        }
        Operation(&e.state);
        benchmark::ClobberMemory();
    }
}

void step(AnalogState *state)
{
    rk4_step(state, 0.01);
}

void feedback(AnalogState *state)
{
    apply_hybrid_feedback(state, 5.0);
}

void BM_rk4_step(benchmark::State &bs)
{
    run_from_tick_1000<step>(bs);
}
BENCHMARK(BM_rk4_step);

void BM_runaway_guard(benchmark::State &bs)
{
    run_from_tick_1000<runaway_guard>(bs);
}
BENCHMARK(BM_runaway_guard);

// Magnitudes of 3e99, which the guard has to form but leaves alone (the program's
// state lives there once it has grown, from about tick 12000 on).
void BM_runaway_guard_near_limit(benchmark::State &bs)
{
    EngineState e(1000);
    mpf_t scale;
    mpf_init2(scale, GMP_PRECISION_BITS);
    for (MpfComplex &d : e.state.dimensions) {
        mpf_set_d(scale, 3e99 / mpf_complex_abs(&d));
        mpf_mul(d.real, d.real, scale);
        mpf_mul(d.imag, d.imag, scale);
    }
    mpf_clear(scale);
    for (auto _ : bs) {
        runaway_guard(&e.state);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_runaway_guard_near_limit);

void BM_apply_hybrid_feedback(benchmark::State &bs)
{
    run_from_tick_1000<feedback>(bs);
}
BENCHMARK(BM_apply_hybrid_feedback);

// One iteration is 100 ticks: 99 plain ones and one with the feedback, the
// phase controller and the status block. The counter gives the time per tick.
void BM_evolution_tick(benchmark::State &bs)
{
    EngineState e(1);
    for (auto _ : bs) {
        for (int t = 0; t < 100; ++t) evolution_tick(&e.state, e.out());
        benchmark::ClobberMemory();
    }
    count_per_tick(bs, 100.0);
}
BENCHMARK(BM_evolution_tick)->Unit(benchmark::kMicrosecond);

// Reads a buffer four times the size of the second-level cache, so that
// the next tick finds its data and code in neither the first-level data
// cache nor the second level, as the running program finds them after most
// of its sleeps. (The first-level instruction cache keeps what it held.)
class CacheEvictor {
public:
    CacheEvictor()
    {
        const long level2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
        buffer_.assign(4 * static_cast<std::size_t>(std::max(level2, 1l << 20)), 1);
    }
    void evict()
    {
        unsigned sum = 0;
        for (std::size_t k = 0; k < buffer_.size(); k += 64) sum += buffer_[k];
        benchmark::DoNotOptimize(sum);
    }

private:
    std::vector<unsigned char> buffer_;
};

// One tick timed alone, as manual time.
double timed_tick(EngineState &e)
{
    const auto start = std::chrono::steady_clock::now();
    evolution_tick(&e.state, e.out());
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same ticks as BM_evolution_tick, each after the caches were evicted;
// the counter gives the time per tick.
void BM_evolution_tick_cold(benchmark::State &bs)
{
    EngineState e(1);
    CacheEvictor caches;
    for (auto _ : bs) {
        double seconds = 0.0;
        for (int t = 0; t < 100; ++t) {
            caches.evict();
            seconds += timed_tick(e);
        }
        bs.SetIterationTime(seconds);
    }
    count_per_tick(bs, 100.0);
}
BENCHMARK(BM_evolution_tick_cold)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The hundredth tick alone (the step, the feedback, the phase controller and
// the status block), after the 99 ordinary ticks before it: hot, as they
// leave the caches, and cold, the caches evicted after them.
template <bool Cold>
void hundredth_tick(benchmark::State &bs)
{
    EngineState e(1);
    CacheEvictor caches;
    for (auto _ : bs) {
        while (e.state.evolution_count % 100 != 0) evolution_tick(&e.state, e.out());
        if (Cold) caches.evict();
        bs.SetIterationTime(timed_tick(e));
    }
}

void BM_hundredth_tick(benchmark::State &bs)
{
    hundredth_tick<false>(bs);
}
BENCHMARK(BM_hundredth_tick)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_hundredth_tick_cold(benchmark::State &bs)
{
    hundredth_tick<true>(bs);
}
BENCHMARK(BM_hundredth_tick_cold)->Unit(benchmark::kMicrosecond)->UseManualTime();

// Whole ticks in the two regimes of a run. Early: one iteration is ticks 1
// to 1000 of a fresh run, while the magnitudes still grow from their start-up
// values (ten feedback ticks with the controller and a status block).
void BM_evolution_tick_early(benchmark::State &bs)
{
    EngineState e;
    for (auto _ : bs) {
        bs.PauseTiming();
        e.restart();
        evolution_tick(&e.state, e.out());
        bs.ResumeTiming();
        for (int t = 1; t <= 1000; ++t) evolution_tick(&e.state, e.out());
        benchmark::ClobberMemory();
    }
    count_per_tick(bs, 1000.0);
}
BENCHMARK(BM_evolution_tick_early)->Unit(benchmark::kMillisecond);

// Steady: from about tick 19000 on, the runaway guard fires by itself and
// every magnitude lies between 1e50 and 1e100, where a long run spends its
// life. One iteration is 100 ticks, one of them a feedback tick.
void BM_evolution_tick_steady(benchmark::State &bs)
{
    EngineState e(20000);
    for (auto _ : bs) {
        for (int t = 0; t < 100; ++t) evolution_tick(&e.state, e.out());
        benchmark::ClobberMemory();
    }
    count_per_tick(bs, 100.0);
}
BENCHMARK(BM_evolution_tick_steady)->Unit(benchmark::kMicrosecond);

}  // namespace
