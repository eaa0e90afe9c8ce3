// SPDX-License-Identifier: MIT
// Breathing seeds: the population of eight points pulled towards the Fourier target.
#include <math.h>
#include <stdint.h>

#include "container_internal.h"

namespace container_detail {

// Pulls eight 64-value vectors towards a target built from a context's Fourier coefficients, with
// noise from a private generator. Initialisation comes first, since a cycle starts from whatever
// seeds the context holds. Each cycle scores the seeds, sorts them best first, then moves the
// other seven towards the leader and adds noise. Seeds and iteration counter live in the context;
// a generator state lasts only for one seed's draws.
int32_t random_next(RandomState *rs)
{
    uint32_t value = rs->words[rs->front] += rs->words[rs->rear];
    rs->front = rs->front == 30 ? 0 : rs->front + 1;
    rs->rear = rs->rear == 30 ? 0 : rs->rear + 1;
    return static_cast<int32_t>(value >> 1);
}

// The first word the seed (1 for 0), the next thirty by 16807 x mod
// (2^31 - 1) in 32-bit signed arithmetic, then 310 draws dropped.
RandomState random_seeded(uint32_t seed)
{
    RandomState rs = {};
    int32_t word = static_cast<int32_t>(seed == 0 ? 1 : seed);
    rs.words[0] = static_cast<uint32_t>(word);
    for (int i = 1; i < 31; ++i) {
        // The split avoids dividing the full product, as 2147483647 = 16807 * 127773 + 2836. Word
        // 282475249 gives hi 2210 and lo 96919, hence 1622650073; a negative result is lifted by
        // one modulus.
        int64_t hi = word / 127773;
        int64_t lo = word % 127773;
        word = static_cast<int32_t>(16807 * lo - 2836 * hi);
        if (word < 0) word += 2147483647;
        rs.words[i] = static_cast<uint32_t>(word);
    }
    rs.front = 3;
    rs.rear = 0;
    for (int i = 0; i < 310; ++i) random_next(&rs);
    return rs;
}

}  // namespace container_detail

namespace {

using namespace container_detail;

constexpr int SEED_COUNT = 8;
constexpr int VECTOR_LENGTH = 64;
constexpr double INITIAL_SCALE = 7.534557904598073e-10;  // phi / 2147483647
constexpr double FITNESS_GUARD = 1e-12;
constexpr int TARGET_STRIDE = 21;
constexpr int TARGET_TERMS = 12;
constexpr double PULL_FACTOR = 0.618;
constexpr double NOISE_SCALE = 0.07639320225002108;
constexpr double RAND_NORMALISER = 4.656612875245797e-10;  // 1 / 2147483647

void build_target(const VectorContext *ctx, double target[VECTOR_LENGTH])
{
    for (int j = 0; j < VECTOR_LENGTH; ++j) target[j] = 0.0;
    const FourierEncoding *blocks[3] = {&ctx->k_fourier, &ctx->gamma_fourier, &ctx->phase_fourier};
    // The blocks start at 0, 21 and 42, so the last term lands at 53 and the slots between blocks
    // stay zero.
    for (int b = 0; b < 3; ++b)
        for (int j = 0; j < TARGET_TERMS; ++j)
            target[b * TARGET_STRIDE + j] = blocks[b]->coefficients[j].real;
}

// Bubble sort, highest fitness first; equal values keep their order.
void rank_seeds(BreathingSeed seeds[SEED_COUNT])
{
    for (int p = 0; p < SEED_COUNT - 1; ++p) {
        for (int j = 0; j < SEED_COUNT - 1 - p; ++j) {
            if (seeds[j + 1].fitness > seeds[j].fitness) {
                // The whole record moves, so a seed keeps its id and amplitude at its new rank.
                BreathingSeed held = seeds[j];
                seeds[j] = seeds[j + 1];
                seeds[j + 1] = held;
            }
        }
    }
}

void move_seed(BreathingSeed *seed, const BreathingSeed *best)
{
    // The amplitude left by the previous move sets this pull: at 1.0, a value of 0.2 with the
    // leader at 0.7 becomes 0.509.
    double rate = PULL_FACTOR * seed->amplitude;
    double sum = 0.0;
    for (int j = 0; j < VECTOR_LENGTH; ++j) {
        seed->vector[j] = seed->vector[j] + (best->vector[j] - seed->vector[j]) * rate;
        sum += seed->vector[j];
    }
    seed->amplitude = fmod(PHI * sum, 1.0);

    uint32_t now = static_cast<uint32_t>(g_container_time(nullptr));
    // The same id and second give the same noise sequence, even across cycles.
    RandomState rs = random_seeded(static_cast<uint32_t>(seed->id) * now);
    for (int j = 0; j < VECTOR_LENGTH; ++j) {
        double r = static_cast<double>(random_next(&rs));
        // Noise shifts a value by at most about 0.0382 either way, and the clamp then holds it
        // within 0 to 1.
        double v = seed->vector[j] + NOISE_SCALE * (r * RAND_NORMALISER - 0.5);
        seed->vector[j] = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
    }
}

void breathe_once(VectorContext *ctx, const double target[VECTOR_LENGTH])
{
    // Sorting needs every score, and moving needs the leader. The fitness kept for seeds 1 to 7
    // therefore describes their vectors before this cycle's move.
    for (BreathingSeed &seed : ctx->seeds) seed.fitness = breathing_compute_fitness(&seed, target);
    rank_seeds(ctx->seeds);
    for (int s = 1; s < SEED_COUNT; ++s) move_seed(&ctx->seeds[s], &ctx->seeds[0]);
}

}  // namespace

extern "C" {

void breathing_initialize_seeds(VectorContext *ctx)
{
    for (uint32_t i = 0; i < SEED_COUNT; ++i) {
        BreathingSeed &seed = ctx->seeds[i];
        seed.id = i;
        seed.fitness = 0.0;
        seed.amplitude = 1.0;
        RandomState rs = random_seeded(i * 0xDEADBEEFu);
        // Scaled draws run from 0 to about 1.618 and fmod folds the top back, so the largest draw
        // becomes 0.618.
        for (double &v : seed.vector)
            v = fmod(static_cast<double>(random_next(&rs)) * INITIAL_SCALE, 1.0);
        seed.phase = fmod(static_cast<double>(i) * PHASE_FACTOR, TWO_PI);
    }
}

double breathing_compute_fitness(const BreathingSeed *seed, const double *target)
{
    double sumsq = 0.0;
    for (int j = 0; j < VECTOR_LENGTH; ++j) {
        double d = seed->vector[j] - target[j];
        sumsq = fma(d, d, sumsq);
    }
    // A subnormal sumsq (from a flushed mode or not) changes nothing: beside
    // FITNESS_GUARD its root is far below half an ulp.
    return 1.0 / (sqrt(sumsq) + FITNESS_GUARD);
}

void breathing_perform_cycle(VectorContext *ctx, int32_t cycles)
{
    if (cycles <= 0) return;
    double target[VECTOR_LENGTH];
    // One target serves all cycles, because moving seeds leaves the Fourier coefficients
    // unchanged.
    build_target(ctx, target);
    for (int32_t c = 0; c < cycles; ++c) breathe_once(ctx, target);
    ctx->breathing_iterations += static_cast<uint32_t>(cycles);
}

}  // extern "C"
