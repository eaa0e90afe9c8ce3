// SPDX-License-Identifier: MIT
// Breathing seeds: initial population, fitness, ranking and cycles.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <thread>
#include <vector>

#include "container_test_support.h"

namespace {

// Checks the seeds a VectorContext carries: their fixed starting values, the fitness formula, the
// ranking and movement of a cycle, and the random numbers behind them. A test that runs cycles
// initialises the seeds first, because a cycle ranks and moves the seeds it finds. The cycle takes
// its target from the context's Fourier coefficients, so without trajectories the target is zero
// and fitness follows from this Euclidean length alone. Noise depends on the clock's second, so
// tests that compare separate runs hold it still with a FixedClock.
double vector_length(const BreathingSeed &seed)
{
    double sum = 0;
    for (double v : seed.vector) sum += v * v;
    return sqrt(sum);
}

TEST(BreathingInitializeTest, SeedsAreFixedAndSharedByAllContexts)
{
    // Only a gets a counter and an id beforehand. Equal seeds then show that neither value feeds
    // them, and the checks after the comparison show that initialising leaves both fields alone.
    VectorContext a = {}, b = {};
    a.breathing_iterations = 17;
    a.context_id = 5;
    breathing_initialize_seeds(&a);
    breathing_initialize_seeds(&b);
    EXPECT_EQ(memcmp(a.seeds, b.seeds, sizeof a.seeds), 0);
    EXPECT_EQ(a.breathing_iterations, 17u);
    EXPECT_EQ(a.context_id, 5u);
    for (uint64_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.seeds[i].id, i);
        EXPECT_EQ(a.seeds[i].fitness, 0.0);
        EXPECT_EQ(a.seeds[i].amplitude, 1.0);
        EXPECT_GE(a.seeds[i].phase, 0.0);
        EXPECT_LT(a.seeds[i].phase, TWO_PI);
        for (double v : a.seeds[i].vector) {
            EXPECT_GE(v, 0.0);
            EXPECT_LT(v, 1.0);
        }
    }
    EXPECT_EQ(a.seeds[0].phase, 0.0);
    // Seed i starts at phase i * 1.941991119639191 modulo 2 pi: seed 4 gives 7.767964, less
    // 6.283185, which leaves 1.484779.
    EXPECT_DOUBLE_EQ(a.seeds[4].phase, 1.4847791713771779);
    // Seed 1 is reseeded with 0xDEADBEEF: its first value is the first draw of that stream times
    // phi / (2^31 - 1).
    srand(0xDEADBEEFu);
    // The scaled draw lies between 0 and 1.618, and fmod folds it into the unit interval: the
    // largest draw, 2147483647, would end up at 0.618.
    EXPECT_DOUBLE_EQ(a.seeds[1].vector[0], fmod(rand() * (1.618033988749895 / 2147483647.0), 1.0));
}

TEST(BreathingFitnessTest, AgainstItselfAndAgainstZero)
{
    VectorContext ctx = {};
    breathing_initialize_seeds(&ctx);
    // Fitness is 1 / (distance + 1e-12). The small term keeps a perfect match finite: distance 0
    // gives 1e12 instead of a division by zero.
    EXPECT_DOUBLE_EQ(breathing_compute_fitness(&ctx.seeds[3], ctx.seeds[3].vector), 1e12);
    double zero[64] = {};
    for (const BreathingSeed &seed : ctx.seeds)
        EXPECT_DOUBLE_EQ(breathing_compute_fitness(&seed, zero),
                         1.0 / (vector_length(seed) + 1e-12));
    double target[64];
    // Only component 10 differs, by 0.5, so the distance is sqrt(0.5 * 0.5) = 0.5 and the fitness
    // just under 2.
    for (int j = 0; j < 64; ++j) target[j] = ctx.seeds[0].vector[j] + (j == 10 ? 0.5 : 0.0);
    EXPECT_DOUBLE_EQ(breathing_compute_fitness(&ctx.seeds[0], target), 1.0 / (0.5 + 1e-12));
}

TEST(BreathingCycleTest, RankingIsStableBubbleOrder)
{
    VectorContext ctx = {};
    breathing_initialize_seeds(&ctx);
    // No trajectories: the target is zero, so fitness = 1 / (8 c + 1e-12).
    const double level[8] = {0.5, 0.25, 0.5, 0.125, 0.25, 0.75, 0.125, 0.5};
    // 64 equal components c have length sqrt(64 * c * c) = 8 c, so level 0.125 gives a fitness of
    // about 1 and 0.75 about 1/6. The repeated levels make the ties.
    for (int i = 0; i < 8; ++i)
        for (double &v : ctx.seeds[i].vector) v = level[i];
    breathing_perform_cycle(&ctx, 1);
    // The fittest comes first and ties keep the order of their ids: 3 and 6 share 0.125, 1 and 4
    // share 0.25, 0, 2 and 7 share 0.5, and 5 is last.
    const uint64_t want[8] = {3, 6, 1, 4, 0, 2, 7, 5};
    for (int s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(ctx.seeds[s].id, want[s]);
        // The fitness is that of the level before the cycle: it is measured first and not again
        // once the seeds have moved.
        EXPECT_DOUBLE_EQ(ctx.seeds[s].fitness, 1.0 / (8 * level[want[s]] + 1e-12));
        EXPECT_DOUBLE_EQ(ctx.seeds[s].phase,
                         fmod(static_cast<double>(want[s]) * 1.941991119639191, TWO_PI));
    }
    EXPECT_EQ(ctx.breathing_iterations, 1u);
}

TEST(BreathingCycleTest, CountOfZeroOrLessChangesNothing)
{
    VectorContext ctx = {};
    breathing_initialize_seeds(&ctx);
    ctx.breathing_iterations = 9;
    VectorContext before;
    // memcpy takes the padding bytes along, which a plain assignment need not do, so the memcmp of
    // the whole struct can demand equality.
    memcpy(&before, &ctx, sizeof ctx);
    // INT32_MIN catches a count treated as unsigned, which would run 2147483648 cycles.
    for (int32_t cycles : {0, -1, INT32_MIN}) {
        breathing_perform_cycle(&ctx, cycles);
        EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0) << cycles;
    }
}

TEST(BreathingCycleTest, FirstCyclePullsTowardsTheUntouchedBest)
{
    container_test::SilentContainer holder;
    ASSERT_NE(holder.c, nullptr);
    VectorContext *ctx = &holder.c->context;
    std::vector<double> k(64), g(64), p(64);
    for (size_t j = 0; j < 64; ++j) {
        k[j] = 0.5 + 0.4 * sin(0.3 * static_cast<double>(j));
        g[j] = 0.2;
        p[j] = 0.9 - 0.01 * static_cast<double>(j);
    }
    container_test::set_trajectories_silently(ctx, k.data(), 64, g.data(), 64, p.data(), 64);
    breathing_initialize_seeds(ctx);
    VectorContext before;
    memcpy(&before, ctx, sizeof before);

    // The target has three blocks of twelve values, at 0, 21 and 42; the components between and
    // after them stay zero.
    double target[64] = {};
    for (int j = 0; j < 12; ++j) {
        target[j] = ctx->k_fourier.real[j];
        target[21 + j] = ctx->gamma_fourier.real[j];
        target[42 + j] = ctx->phase_fourier.real[j];
    }
    size_t best = 0;
    double best_fitness = -1;
    for (size_t i = 0; i < 8; ++i) {
        double f = breathing_compute_fitness(&before.seeds[i], target);
        // The strict comparison keeps the lowest index on a tie, as the stable ranking does.
        if (f > best_fitness) best_fitness = f, best = i;
    }

    breathing_perform_cycle(ctx, 1);
    const BreathingSeed &top = ctx->seeds[0];
    EXPECT_EQ(top.id, best);
    EXPECT_EQ(memcmp(top.vector, before.seeds[best].vector, sizeof top.vector), 0);
    EXPECT_EQ(top.amplitude, 1.0);
    EXPECT_DOUBLE_EQ(top.fitness, best_fitness);
    for (int s = 1; s < 8; ++s) {
        SCOPED_TRACE(s);
        const BreathingSeed &moved = ctx->seeds[s];
        // Ranking has reordered the seeds, but the copy is still in id order, so the id finds each
        // seed's old position.
        const BreathingSeed &old = before.seeds[moved.id];
        double sum = 0;
        for (int j = 0; j < 64; ++j) {
            // Each other seed goes 0.618 of the way to the best one: from 0.2 towards 0.7 it
            // reaches 0.509. Noise then shifts it by at most half of 0.0763932, about 0.0382.
            double pulled = old.vector[j] + (top.vector[j] - old.vector[j]) * 0.618;
            EXPECT_LE(fabs(moved.vector[j] - pulled), 0.07639320225002108 / 2 + 1e-15) << j;
            sum += pulled;
        }
        // The amplitude follows the sum of the pulled components without their noise, so it can be
        // predicted although the noise is not known here.
        EXPECT_NEAR(moved.amplitude, fmod(1.618033988749895 * sum, 1.0), 1e-9);
    }
}

TEST(BreathingCycleTest, ManyCyclesStayInTheUnitCube)
{
    VectorContext ctx = {};
    breathing_initialize_seeds(&ctx);
    // These values become target components 0 and 42 + 4 = 46, so the seeds are ranked against a
    // point they cannot reach.
    ctx.k_fourier.coefficients[0].real = 3.0;  // a target outside the cube
    ctx.phase_fourier.coefficients[4].real = -2.0;
    breathing_perform_cycle(&ctx, 25);
    breathing_perform_cycle(&ctx, 5);
    EXPECT_EQ(ctx.breathing_iterations, 30u);
    bool ids[8] = {};
    for (int s = 0; s < 8; ++s) {
        ids[ctx.seeds[s].id] = true;
        // The top seed is left out because a cycle does not move it, and it may still hold its
        // initial amplitude of 1.0, which is outside this range.
        if (s > 0) {
            EXPECT_GE(ctx.seeds[s].amplitude, 0.0);
            EXPECT_LT(ctx.seeds[s].amplitude, 1.0);
            EXPECT_GE(ctx.seeds[s - 1].fitness, ctx.seeds[s].fitness);
        }
        for (double v : ctx.seeds[s].vector) {
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
        }
    }
    // Eight seeds can set all eight flags only if each id occurs once, so no seed was lost or
    // doubled while ranking.
    for (bool seen : ids) EXPECT_TRUE(seen);
}

TEST(BreathingCycleTest, NoiseDependsOnIdAndSecond)
{
    // Within one clock second the same seeds, moved from the same start, get the same noise.
    container_test::FixedClock clock(1700000000);
    VectorContext a = {}, b = {};
    breathing_initialize_seeds(&a);
    breathing_initialize_seeds(&b);
    breathing_perform_cycle(&a, 2);
    breathing_perform_cycle(&b, 2);
    EXPECT_EQ(memcmp(a.seeds, b.seeds, sizeof a.seeds), 0);
    // Another second: seed 0 (reseeded with 0 whatever the clock) moves the same, the others do
    // not.
    container_test::FixedClock::set(1700000001);
    VectorContext c = {};
    breathing_initialize_seeds(&c);
    breathing_perform_cycle(&c, 1);
    // b returns to the same starting seeds as c. Its cycle counter stays at 2, as initialising
    // does not touch it.
    breathing_initialize_seeds(&b);
    container_test::FixedClock::set(1700000000);
    breathing_perform_cycle(&b, 1);
    for (int s = 1; s < 8; ++s) {
        // Ranking comes before the noise, so the second cannot change the order, and equal
        // positions hold the same seed.
        ASSERT_EQ(b.seeds[s].id, c.seeds[s].id);
        bool same = memcmp(b.seeds[s].vector, c.seeds[s].vector, sizeof b.seeds[s].vector) == 0;
        EXPECT_EQ(same, b.seeds[s].id == 0) << b.seeds[s].id;
    }
}

TEST(BreathingRandomTest, SameSequenceAsSrandAndRand)
{
    // Seeds of every sign bit and both special cases (0 acts as 1), the
    // initial seeds' i * 0xDEADBEEF, and clock-like products.
    std::vector<uint32_t> seeds = {
        0,           1,    2,           127773,      2147483646u,     2147483647u,
        2147483648u, 2836, 0xFFFFFFFFu, 0x80000001u, 1700000000u * 7u};
    // The product wraps modulo 2^32, as for i = 2, where it becomes 0xBD5B7DDE.
    for (uint32_t i = 0; i < 8; ++i) seeds.push_back(i * 0xDEADBEEFu);
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        container_detail::RandomState own = container_detail::random_seeded(seed);
        srand(seed);
        for (int draw = 0; draw < 1000; ++draw)
            ASSERT_EQ(container_detail::random_next(&own), rand()) << "draw " << draw;
    }
}

TEST(BreathingRandomTest, CallersRandIsLeftAlone)
{
    srand(4242);
    const int first = rand();
    const int second = rand();
    srand(4242);
    // One draw is used up before the library runs. If the library called srand or rand, the next
    // draw would no longer be the recorded second one.
    ASSERT_EQ(rand(), first);
    VectorContext ctx = {};
    breathing_initialize_seeds(&ctx);
    breathing_perform_cycle(&ctx, 3);
    EXPECT_EQ(rand(), second);
}

// A context with trajectories, then n breathing cycles at a fixed second.
VectorContext breathed(int cycles)
{
    std::vector<double> k(96), gamma(96), phase(96);
    for (size_t j = 0; j < 96; ++j) {
        double t = static_cast<double>(j) * 0.01;
        k[j] = 0.5 + 0.3 * t;
        gamma[j] = 0.1 / (1.0 + t);
        phase[j] = 1.941991119639191 * t;
    }
    VectorContext ctx = {};
    breathing_initialize_seeds(&ctx);
    FILE *sink = fopen("/dev/null", "w");
    container_detail::context_set_trajectory_to(sink, &ctx, k.data(), 96, gamma.data(), 96,
                                                phase.data(), 96);
    fclose(sink);
    breathing_perform_cycle(&ctx, cycles);
    // The context owns these sample buffers. They are freed once the cycles are done, and the
    // pointers cleared so that the returned copy does not carry dangling ones.
    for (ContinuousFunction *f : {&ctx.k_function, &ctx.gamma_function, &ctx.phase_function}) {
        free(f->samples);
        f->samples = nullptr;
    }
    return ctx;
}

TEST(BreathingThreadsTest, FourThreadsOnTheirOwnContextsGetTheOneThreadValues)
{
    container_test::FixedClock clock(1700000000);
    // The reference is computed before any thread starts and is only read afterwards, so it needs
    // no lock.
    const VectorContext expected = breathed(20);
    constexpr int THREADS = 4;
    constexpr int RUNS = 50;
    int differing[THREADS] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&expected, &differing, t] {
            for (int run = 0; run < RUNS; ++run) {
                VectorContext ctx = breathed(20);
                // Each thread counts in its own element, and the main thread reads the counts
                // after joining. Random state shared between threads would show up here as
                // differing seeds.
                if (memcmp(ctx.seeds, expected.seeds, sizeof ctx.seeds) != 0) ++differing[t];
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(differing[t], 0) << "thread " << t;
}

}  // namespace
