// SPDX-License-Identifier: MIT
// Checkpoints: a context's DNA text and seed fitness tied together by SHA-256 digests.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "container_internal.h"
#include "digest/sha256_minimal.h"

namespace {

// Captures a context as a plain record with digests over its parts. Creation encodes the DNA text,
// hashes the k coefficients and that text separately, then hashes the two digests together; a
// further digest covers the sequence number, time and text. Verification repeats only the joining
// step, from the digests stored in the record.
constexpr size_t COEFFICIENT_SLOTS = 12;
constexpr size_t SLOT_BYTES = 16;

void combined_digest(const Checkpoint *cp, uint8_t digest[32])
{
    uint8_t pair[64];
    memcpy(pair, cp->coefficient_hash, 32);
    memcpy(pair + 32, cp->dna_hash, 32);
    sha256_hash(pair, sizeof pair, digest);
}

}  // namespace

extern "C" {

Checkpoint *checkpoint_create(const VectorContext *ctx, uint64_t sequence_number)
{
    auto *cp =
        static_cast<Checkpoint *>(container_detail::g_container_calloc(1, sizeof(Checkpoint)));
    if (cp == nullptr) return nullptr;
    cp->sequence_number = sequence_number;
    cp->timestamp = static_cast<uint64_t>(container_detail::g_container_time(nullptr));
    size_t dna_length = dna_encode_state(ctx, cp->dna, sizeof cp->dna);
    for (size_t s = 0; s < 8; ++s) cp->seed_fitness[s] = ctx->seeds[s].fitness;

    // Each slot holds the coefficient's "%.6f" text, cut to 15 bytes as
    // snprintf would cut it, then NULs.
    char block[COEFFICIENT_SLOTS * SLOT_BYTES] = {};
    for (size_t j = 0; j < COEFFICIENT_SLOTS; ++j) {
        container_detail::FixedText t =
            container_detail::fixed_text(ctx->k_fourier.coefficients[j].real, 6);
        // At most 15 bytes are copied into the zeroed slot, so its last byte stays NUL and the
        // hashed length is fixed.
        memcpy(block + j * SLOT_BYTES, t.text, t.length < SLOT_BYTES ? t.length : SLOT_BYTES - 1);
    }
    sha256_hash(reinterpret_cast<const uint8_t *>(block), sizeof block, cp->coefficient_hash);
    sha256_hash(reinterpret_cast<const uint8_t *>(cp->dna), dna_length, cp->dna_hash);
    // Both part digests must be filled in before they are joined.
    combined_digest(cp, cp->combined_hash);

    char text[512];
    // Two 20-digit numbers, two colons and 21 letters need 63 bytes, so 512 never cuts the text.
    int length = snprintf(text, sizeof text, "%" PRIu64 ":%" PRIu64 ":%s", cp->sequence_number,
                          cp->timestamp, cp->dna);
    sha256_hash(reinterpret_cast<const uint8_t *>(text), static_cast<uint64_t>(length), cp->hash);
    return cp;
}

bool checkpoint_verify(const Checkpoint *checkpoint)
{
    uint8_t digest[32];
    // The DNA text and coefficients are not hashed again here.
    combined_digest(checkpoint, digest);
    return memcmp(digest, checkpoint->combined_hash, sizeof digest) == 0;
}

}  // extern "C"
