// SPDX-License-Identifier: MIT
// Container creation, destruction, statistics report and golden-ratio functions.
#include <inttypes.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "container_internal.h"

namespace container_detail {

// Creates, reports on and releases containers, and computes the golden-ratio hash that gives them
// their id. Creation takes two zeroed blocks, the container and its checkpoint array, and fills in
// name, id and time before anything is printed. Destruction releases what the container owns and
// the container last. The public functions pass stdout to variants that take a stream, and each of
// those flushes it when done. Blocks are released with free, so a replacement allocator must
// return memory that free accepts.
void *(*g_container_calloc)(size_t count, size_t size) = calloc;
time_t (*g_container_time)(time_t *now) = time;

namespace {

constexpr uint32_t CHECKPOINT_CAPACITY = 100;
// The double nearest to 0xDEADBEEFCAFEBABE.
constexpr double HASH_MULTIPLIER = 16045690984503097344.0;
constexpr double TWO_POW_64 = 18446744073709551616.0;

// The x86-64 truncating conversion with the unsigned fix-up, made explicit:
// 2^64 and above, and NaN, give 0 instead of undefined behaviour.
uint64_t hash_to_u64(double p)
{
    // The negated test also catches NaN, for which every comparison is false.
    if (!(p < TWO_POW_64)) return 0;
    return static_cast<uint64_t>(p);
}

uint64_t phi_hash_bytes(const unsigned char *data, size_t length)
{
    uint64_t h = 0;
    for (size_t i = 0; i < length; ++i) {
        // From h = 0, byte 1 gives about 1.6e19, which fits below 2^64; byte 2 gives about 3.2e19
        // and resets h to 0. The fused step rounds once before the multiplication.
        double p = fma(static_cast<double>(h), PHI, static_cast<double>(data[i])) * HASH_MULTIPLIER;
        h = hash_to_u64(p);
    }
    return h;
}

constexpr const char *HEAVY_RULE = "═══════════════════════════════════════════════════════\n";
constexpr const char *LIGHT_RULE = "───────────────────────────────────────────────────────\n";

}  // namespace

FrameworkContainer *container_create_to(FILE *out, const char *name)
{
    auto *c = static_cast<FrameworkContainer *>(g_container_calloc(1, sizeof(FrameworkContainer)));
    if (c == nullptr) return nullptr;
    c->checkpoints =
        static_cast<Checkpoint *>(g_container_calloc(CHECKPOINT_CAPACITY, sizeof(Checkpoint)));
    if (c->checkpoints == nullptr) {
        // The container is not yet visible to the caller, so it must be released here or it would
        // leak.
        free(c);
        return nullptr;
    }
    size_t length = strlen(name);
    // At most 255 bytes are copied, and the zeroed block supplies the terminating NUL. The hash
    // below still covers the full name, so names that differ only past the cut are hashed as
    // different input.
    memcpy(c->name, name, length < sizeof c->name ? length : sizeof c->name - 1);
    c->id = phi_hash_bytes(reinterpret_cast<const unsigned char *>(name), length);
    c->created = g_container_time(nullptr);
    c->checkpoint_capacity = CHECKPOINT_CAPACITY;
    // The context carries its own copy of the id because the DNA letters are computed from the
    // context alone.
    c->context.context_id = c->id;
    fprintf(out, "[FrameworkContainer] Created: %s (ID: 0x%" PRIx64 ")\n", name, c->id);
    fprintf(out, "[FrameworkContainer] Size: ~%zu bytes (Docker: 400 MB = 20,000× bloat)\n",
            sizeof(FrameworkContainer));
    fflush(out);
    return c;
}

void container_destroy_to(FILE *out, FrameworkContainer *c)
{
    if (c == nullptr) return;
    ContinuousFunction *functions[3] = {&c->context.k_function, &c->context.gamma_function,
                                        &c->context.phase_function};
    for (ContinuousFunction *f : functions) {
        // A trajectory that was never set has null samples, which free ignores; the same holds for
        // dna_sequence.
        free(f->samples);
        f->samples = nullptr;
    }
    free(c->checkpoints);
    free(c->dna_sequence);
    // The name lives inside the container, so this line must come before the final free.
    fprintf(out, "[FrameworkContainer] Destroyed: %.*s\n", static_cast<int>(sizeof c->name),
            c->name);
    fflush(out);
    free(c);
}

void container_print_stats_to(FILE *out, const FrameworkContainer *c)
{
    fprintf(out, "\n%s", HEAVY_RULE);
    fputs(" FRAMEWORK-NATIVE CONTAINER STATISTICS\n", out);
    fputs(HEAVY_RULE, out);
    fprintf(out, " Container: %.*s\n", static_cast<int>(sizeof c->name), c->name);
    fprintf(out, " ID: 0x%" PRIx64 "\n", c->id);
    fprintf(out, " Status: %s\n", c->active ? "ACTIVE" : "INACTIVE");
    fputs(LIGHT_RULE, out);
    fprintf(out, " Transforms: %" PRIu64 "\n", c->transforms);
    fprintf(out, " Vector Ops: %" PRIu64 "\n", c->vector_ops);
    fprintf(out, " Encoded: %" PRIu64 " bytes\n", c->bytes_encoded);
    fprintf(out, " Decoded: %" PRIu64 " bytes\n", c->bytes_decoded);
    // The temporary text lives until the end of the full expression, so its pointer stays valid
    // throughout the print.
    fprintf(out, " Compression: %s×\n", fixed_text(c->compression_ratio, 2).text);
    fputs(LIGHT_RULE, out);
    fprintf(out, " Breathing iterations: %u\n", c->context.breathing_iterations);
    fprintf(out, " Checkpoints: %u\n", c->checkpoint_count);
    fprintf(out, " DNA length: %zu\n", c->dna_length);
    fputs(LIGHT_RULE, out);
    // The glyph is one raw byte and may be NUL, so it cannot travel through %s.
    fputs(" Glyph: ", out);
    fputc(static_cast<unsigned char>(c->glyph_state.glyph), out);
    fprintf(out, " | DNA: %.*s | Phase: %s\n", static_cast<int>(sizeof c->glyph_state.dna),
            c->glyph_state.dna, fixed_text(c->glyph_state.phase, 3).text);
    // The rule already ends in a newline, so the report closes with a blank line.
    fprintf(out, "%s\n", HEAVY_RULE);
    fflush(out);
}

}  // namespace container_detail

using namespace container_detail;

extern "C" {

FrameworkContainer *container_create(const char *name)
{
    return container_create_to(stdout, name);
}

void container_destroy(FrameworkContainer *container)
{
    container_destroy_to(stdout, container);
}

void container_print_stats(const FrameworkContainer *container)
{
    container_print_stats_to(stdout, container);
}

uint64_t phi_hash(const uint8_t *data, size_t length)
{
    return phi_hash_bytes(data, length);
}

double phi_modulate(double a, double b)
{
    // The result keeps the sign of the sum: (1, 1) gives 2.236 and so 0.236, while (-1, -1) gives
    // -0.236.
    return fmod(fma(a, PHI, b * PHI_FRACTION), 1.0);
}

}  // extern "C"
