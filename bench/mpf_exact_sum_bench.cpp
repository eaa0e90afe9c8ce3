// SPDX-License-Identifier: MIT
// The exact sums of the integration step: the exact double-only path of
// exact_sum_get_d, one sum at a time and a step's sixteen side by side,
// against the literal 256-bit accumulation it replaces, on the terms of a
// real evolution.
#include "engine_internal.h"
#include "mpf_exact_internal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <vector>

namespace {

using Terms = std::array<double, NUM_DIMENSIONS - 1>;

// The sine and cosine terms the step sums, taken every 100 ticks over the
// first 20000 ticks of the program's evolution (the guard starts to fire
// near the end).
std::vector<Terms> evolution_terms()
{
    fp_enable_flush_to_zero();
    FILE *devnull = std::fopen("/dev/null", "w");
    AnalogState st;
    init_analog_state(&st, devnull);
    std::vector<Terms> sums;
    for (int tick = 0; tick < 20000; ++tick) {
        if (tick % 100 == 0) {
            ExactSumTerms step;
            coupling_terms(&st, step);
            for (std::size_t k = 0; k < EXACT_SUMS; ++k) {
                Terms t;
                for (std::size_t m = 0; m < EXACT_SUM_TERMS; ++m) t[m] = step[m][k];
                sums.push_back(t);
            }
        }
        evolution_tick(&st, devnull);
    }
    cleanup_analog_state(&st);
    std::fclose(devnull);
    return sums;
}

const std::vector<Terms> &terms()
{
    static const std::vector<Terms> sums = evolution_terms();
    return sums;
}

double literal_mpf_sum(const Terms &t)
{
    return exact_sum_mpf(t);
}

template <double (*Sum)(const Terms &)>
void run(benchmark::State &bs)
{
    const std::vector<Terms> &sums = terms();
    std::size_t k = 0;
    for (auto _ : bs) {
        benchmark::DoNotOptimize(Sum(sums[k]));
        if (++k == sums.size()) k = 0;
    }
    bs.SetItemsProcessed(bs.iterations());
}

double fast_sum(const Terms &t)
{
    return exact_sum_get_d(t);
}

void BM_exact_sum_get_d(benchmark::State &bs)
{
    run<fast_sum>(bs);
}
BENCHMARK(BM_exact_sum_get_d);

void BM_exact_sum_literal_mpf(benchmark::State &bs)
{
    run<literal_mpf_sum>(bs);
}
BENCHMARK(BM_exact_sum_literal_mpf);

// A step's sixteen sums at once, as the step forms them, with each vector
// form of this target (the argument: its index, 0 the scalar one); items are
// sums.
void BM_exact_sums_with(benchmark::State &bs)
{
    const ExactSumForm &form = exact_sum_forms()[static_cast<std::size_t>(bs.range(0))];
    if (!form.available()) {
        bs.SkipWithError("this CPU lacks the form");
        return;
    }
    bs.SetLabel(form.name);
    const std::vector<Terms> &sums = terms();
    std::vector<ExactSumTerms> batches(sums.size() / EXACT_SUMS);
    for (std::size_t b = 0; b < batches.size(); ++b) {
        for (std::size_t k = 0; k < EXACT_SUMS; ++k) {
            for (std::size_t j = 0; j < EXACT_SUM_TERMS; ++j)
                batches[b][j][k] = sums[b * EXACT_SUMS + k][j];
        }
    }
    std::size_t b = 0;
    ExactSums out;
    for (auto _ : bs) {
        exact_sums_with(form, batches[b], out);
        benchmark::DoNotOptimize(out);
        if (++b == batches.size()) b = 0;
    }
    bs.SetItemsProcessed(bs.iterations() * static_cast<int64_t>(EXACT_SUMS));
}
BENCHMARK(BM_exact_sums_with)->DenseRange(0, static_cast<int64_t>(exact_sum_forms().size()) - 1);

}  // namespace
