// Whole ticks in the two regimes of a run: the first thousand, while the
// magnitudes are still growing from their start-up values, and the steady
// state the program lives in from about tick 19000 on, where the runaway
// guard fires by itself and every magnitude lies between 1e50 and 1e100.
#include "engine/engine.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr uint64_t STEADY_FROM_TICK = 20000;

// Start-up globals and state, reports to /dev/null.
void start(AnalogState *state, FILE *out)
{
    g_det_seed = 0x123456789abcdef0u;
    g_current_phase = 1;
    g_gamma = PHASE_TABLE[1].gamma;
    g_k_coupling = PHASE_TABLE[1].k_coupling;
    g_prev_cv = 100.0;
    g_phase_stuck_count = 0;
    init_analog_state(state, out);
}

void per_tick(benchmark::State &bs, double ticks)
{
    bs.counters["per_tick"] =
        benchmark::Counter(ticks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One iteration is ticks 1 to 1000 of a fresh run (ten of them feedback
// ticks with the phase controller and a status block).
void BM_evolution_tick_early(benchmark::State &bs)
{
    fp_enable_flush_to_zero();
    FILE *out = std::fopen("/dev/null", "w");
    AnalogState state;
    for (auto _ : bs) {
        bs.PauseTiming();
        start(&state, out);
        evolution_tick(&state, out);
        bs.ResumeTiming();
        for (int t = 1; t <= 1000; ++t)
            evolution_tick(&state, out);
        benchmark::ClobberMemory();
        bs.PauseTiming();
        cleanup_analog_state(&state);
        bs.ResumeTiming();
    }
    per_tick(bs, 1000.0);
    std::fclose(out);
}
BENCHMARK(BM_evolution_tick_early)->Unit(benchmark::kMillisecond);

// One iteration is 100 ticks of the steady state, one of them a feedback
// tick; the regime lasts, so the run goes on without a reset.
void BM_evolution_tick_steady(benchmark::State &bs)
{
    fp_enable_flush_to_zero();
    FILE *out = std::fopen("/dev/null", "w");
    AnalogState state;
    start(&state, out);
    for (uint64_t t = 0; t < STEADY_FROM_TICK; ++t)
        evolution_tick(&state, out);
    for (auto _ : bs) {
        for (int t = 0; t < 100; ++t)
            evolution_tick(&state, out);
        benchmark::ClobberMemory();
    }
    per_tick(bs, 100.0);
    cleanup_analog_state(&state);
    std::fclose(out);
}
BENCHMARK(BM_evolution_tick_steady)->Unit(benchmark::kMicrosecond);

}  // namespace
