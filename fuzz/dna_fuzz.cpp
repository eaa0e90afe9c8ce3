// SPDX-License-Identifier: MIT
// DNA text of contexts of any coefficient, id and fitness values, at every
// capacity from 0 past the full 22 bytes, into buffers of exactly that size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "container/vector_container.h"
#include "fuzz_support.h"

namespace {

// The full text, checked letter by letter against the classification.
void check_full_text(const VectorContext &ctx, const char *text)
{
    for (size_t p = 0; p < 12; ++p)
        FUZZ_CHECK(text[p] == dna_map_state(dna_classify_ternary(
                                  ctx.context_id + p, ctx.k_fourier.coefficients[p].real)));
    FUZZ_CHECK(text[12] == 'C');
    for (size_t j = 0; j < 8; ++j)
        FUZZ_CHECK(text[13 + j] ==
                   dna_map_state(dna_classify_ternary(ctx.seeds[j].id, ctx.seeds[j].fitness)));
    for (size_t p = 0; p < 21; ++p)
        if (p != 12) FUZZ_CHECK(fuzz::is_letter(text[p], "AGT"));
    FUZZ_CHECK(text[21] == '\0');
}

}  // namespace

// Input: the context's id, 12 coefficient real parts, 8 seed ids and 8
// fitness values, a large capacity, then triples of a classification pair and a state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    VectorContext ctx;
    fuzz::take_dna_inputs(in, &ctx);
    const size_t large = 22 + in.take<uint16_t>() % 1000;
    VectorContext unchanged;
    memcpy(&unchanged, &ctx, sizeof ctx);

    char full[22];
    FUZZ_CHECK(dna_encode_state(&ctx, full, sizeof full) == 21);
    check_full_text(ctx, full);

    // Capacity 0 touches nothing, not even a null buffer.
    FUZZ_CHECK(dna_encode_state(&ctx, nullptr, 0) == 0);
    std::vector<size_t> capacities;
    for (size_t capacity = 1; capacity <= 24; ++capacity) capacities.push_back(capacity);
    capacities.push_back(large);
    for (size_t capacity : capacities) {
        std::vector<char> buffer(capacity, '#');
        size_t letters = dna_encode_state(&ctx, buffer.data(), capacity);
        FUZZ_CHECK(letters == (capacity - 1 < 21 ? capacity - 1 : 21));
        FUZZ_CHECK(memcmp(buffer.data(), full, letters) == 0 && buffer[letters] == '\0');
        for (size_t p = letters + 1; p < capacity; ++p) FUZZ_CHECK(buffer[p] == '#');
    }
    FUZZ_CHECK(fuzz::same_bytes(ctx, unchanged));

    while (in.remaining() > 0) {
        const uint64_t a = in.take<uint64_t>();
        const uint32_t state_bits = in.take<uint32_t>();
        const double x = in.take<double>();
        const uint32_t state = dna_classify_ternary(a, x);
        FUZZ_CHECK(state < 3 && dna_map_state(state) == "AGT"[state]);
        FUZZ_CHECK(dna_map_state(state_bits) == (state_bits < 3 ? "AGT"[state_bits] : 'C'));
    }
    return 0;
}
