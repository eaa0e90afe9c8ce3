// SPDX-License-Identifier: MIT
// Allocation failures anywhere in a container's life, the input choosing
// which of the library's heap blocks cannot be had: a container is null or
// whole, trajectories are all set or (when a copy fails) the call returns 0
// and leaves the context as it was, a checkpoint is null or verifies, and
// nothing leaks.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "container/vector_container.h"
#include "fuzz_support.h"

namespace {

// The outcomes of the allocations made since `from`.
std::vector<bool> outcomes_since(const fuzz::FailingAllocator &allocator, size_t from)
{
    const std::vector<bool> &all = allocator.outcomes();
    return std::vector<bool>(all.begin() + static_cast<ptrdiff_t>(from), all.end());
}

// Sets the trajectories from the three arrays and checks the outcome against
// the copies' allocations: all had and the samples are those of expected, or
// one failed, the result is 0 and the context is what it was.
void set_and_check(const fuzz::FailingAllocator &allocator, VectorContext *ctx,
                   const double *const arrays[3], const std::vector<double> (&expected)[3])
{
    VectorContext was;
    memcpy(&was, ctx, sizeof was);
    const size_t before = allocator.outcomes().size();
    const int result = context_set_trajectory(ctx, arrays[0], expected[0].size(), arrays[1],
                                              expected[1].size(), arrays[2], expected[2].size());
    // One block per non-empty trajectory, all three tried.
    std::vector<bool> outcomes = outcomes_since(allocator, before);
    size_t non_empty = 0;
    for (const std::vector<double> &e : expected) non_empty += e.empty() ? 0u : 1u;
    FUZZ_CHECK(outcomes.size() == non_empty);
    bool copied = true;
    for (bool had : outcomes) copied = copied && had;
    if (!copied) {
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(memcmp(&was, ctx, sizeof was) == 0);
        return;
    }
    FUZZ_CHECK(result == 1);
    const ContinuousFunction *functions[3] = {&ctx->k_function, &ctx->gamma_function,
                                              &ctx->phase_function};
    for (int t = 0; t < 3; ++t) {
        const ContinuousFunction &f = *functions[t];
        FUZZ_CHECK((f.samples != nullptr) == !expected[t].empty());
        FUZZ_CHECK(f.count == expected[t].size());
        if (f.count > 0)
            FUZZ_CHECK(memcmp(f.samples, expected[t].data(), f.count * sizeof(double)) == 0);
    }
}

void check_checkpoint(const fuzz::FailingAllocator &allocator, const VectorContext &ctx,
                      uint64_t number)
{
    size_t before = allocator.outcomes().size();
    Checkpoint *cp = checkpoint_create(&ctx, number);
    std::vector<bool> outcomes = outcomes_since(allocator, before);
    FUZZ_CHECK(outcomes.size() == 1 && (cp != nullptr) == outcomes[0]);
    if (cp != nullptr) {
        FUZZ_CHECK(cp->sequence_number == number && checkpoint_verify(cp));
        free(cp);
    }
}

}  // namespace

// Input: a 64-bit mask (bit i set: allocation i fails), three counts of
// samples, then the samples' values, reused cyclically.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint64_t fail_mask = in.take<uint64_t>();
    size_t counts[3];
    for (size_t &count : counts) count = in.take<uint8_t>();
    std::vector<double> values = in.doubles();
    std::vector<double> sources[3];
    for (int t = 0; t < 3; ++t)
        for (size_t j = 0; j < counts[t]; ++j)
            sources[t].push_back(values.empty()
                                     ? 0.25 * static_cast<double>(j)
                                     : values[(j + 7 * static_cast<size_t>(t)) % values.size()]);

    fuzz::FailingAllocator allocator(fail_mask);
    FrameworkContainer *c = container_create("allocation");
    // The record, then its checkpoint array; null unless both were had.
    std::vector<bool> created = outcomes_since(allocator, 0);
    FUZZ_CHECK(!created.empty());
    bool whole = created.size() == 2 && created[0] && created[1];
    FUZZ_CHECK((c != nullptr) == whole);
    FUZZ_CHECK(created.size() == (created[0] ? 2u : 1u));
    if (c == nullptr) return 0;
    FUZZ_CHECK(c->checkpoints != nullptr && c->checkpoint_capacity == 100);

    container_initialize(c);
    const double *arrays[3] = {sources[0].data(), sources[1].data(), sources[2].data()};
    set_and_check(allocator, &c->context, arrays, sources);
    check_checkpoint(allocator, c->context, 1);

    // Again from the context's own samples.
    const ContinuousFunction *functions[3] = {&c->context.k_function, &c->context.gamma_function,
                                              &c->context.phase_function};
    std::vector<double> own[3];
    for (int t = 0; t < 3; ++t)
        own[t].assign(functions[t]->samples, functions[t]->samples + functions[t]->count);
    const double *rotated_arrays[3] = {functions[2]->samples, functions[0]->samples,
                                       functions[1]->samples};
    const std::vector<double> rotated[3] = {own[2], own[0], own[1]};
    set_and_check(allocator, &c->context, rotated_arrays, rotated);

    breathing_perform_cycle(&c->context, 2);
    check_checkpoint(allocator, c->context, 2);
    container_print_stats(c);
    container_destroy(c);
    return 0;
}
