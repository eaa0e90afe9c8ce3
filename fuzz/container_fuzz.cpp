// SPDX-License-Identifier: MIT
// Names of any bytes and length: a new container holds the first 255 bytes
// of the name and nothing else but its id, time, context id and checkpoint
// array; initialising it sets the glyph of its creation time; the caller's
// statistics and DNA text of any value are reported and released.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "container/vector_container.h"
#include "fuzz_support.h"

namespace {

bool all_zero(const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

void check_created(const FrameworkContainer *c, const std::string &name, time_t before,
                   time_t after)
{
    const size_t stored = name.size() < 255 ? name.size() : 255;
    FUZZ_CHECK(memcmp(c->name, name.data(), stored) == 0);
    FUZZ_CHECK(all_zero(c->name + stored, sizeof c->name - stored));
    FUZZ_CHECK(c->id == phi_hash(reinterpret_cast<const uint8_t *>(name.data()), name.size()));
    FUZZ_CHECK(c->context.context_id == c->id);
    FUZZ_CHECK(c->created >= before && c->created <= after);
    FUZZ_CHECK(c->checkpoints != nullptr && c->checkpoint_capacity == 100);
    FUZZ_CHECK(all_zero(c->checkpoints, 100 * sizeof(Checkpoint)));

    // Everything else is zero.
    FrameworkContainer rest;
    memcpy(&rest, c, sizeof rest);
    memset(rest.name, 0, sizeof rest.name);
    rest.id = 0;
    rest.created = 0;
    rest.context.context_id = 0;
    rest.checkpoints = nullptr;
    rest.checkpoint_capacity = 0;
    FUZZ_CHECK(all_zero(&rest, sizeof rest));
}

}  // namespace

// Input: 49 bytes of caller-owned statistics and DNA length, then the name;
// bytes after a NUL in it are not part of the name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint64_t transforms = in.take<uint64_t>();
    const uint64_t vector_ops = in.take<uint64_t>();
    const uint64_t bytes_encoded = in.take<uint64_t>();
    const uint64_t bytes_decoded = in.take<uint64_t>();
    const double compression_ratio = in.take<double>();
    const uint64_t checkpoint_count = in.take<uint32_t>();
    const uint8_t dna_length = in.take<uint8_t>();
    std::string bytes(reinterpret_cast<const char *>(in.rest()), in.remaining());
    const std::string name(bytes.c_str());

    time_t before = time(nullptr);
    FrameworkContainer *c = container_create(bytes.c_str());
    time_t after = time(nullptr);
    FUZZ_CHECK(c != nullptr);
    check_created(c, name, before, after);
    container_print_stats(c);

    FUZZ_CHECK(container_initialize(c) == 1);
    FUZZ_CHECK(c->initialized && c->active);
    const VectorContext blank = {};
    const GlyphState expected = glyph_generate(&blank, 0, static_cast<uint64_t>(c->created));
    FUZZ_CHECK(fuzz::same_glyph(c->glyph_state, expected));

    c->transforms = transforms;
    c->vector_ops = vector_ops;
    c->bytes_encoded = bytes_encoded;
    c->bytes_decoded = bytes_decoded;
    c->compression_ratio = compression_ratio;
    c->checkpoint_count = static_cast<uint32_t>(checkpoint_count);
    // A DNA text kept for the caller, which container_destroy releases.
    c->dna_sequence = static_cast<char *>(malloc(size_t{dna_length} + 1));
    FUZZ_CHECK(c->dna_sequence != nullptr);
    c->dna_length = dna_encode_state(&c->context, c->dna_sequence, size_t{dna_length} + 1);
    container_print_stats(c);
    container_destroy(c);
    container_destroy(nullptr);
    return 0;
}
