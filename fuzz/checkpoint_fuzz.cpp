// SPDX-License-Identifier: MIT
// Checkpoints of contexts of any coefficient, id and fitness values, checked
// against OpenSSL; then corrupted, truncated, or made of any bytes. For every
// record checkpoint_verify must say whether combined_hash is the digest of
// coefficient_hash and dna_hash, and nothing else.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "container/vector_container.h"
#include "fuzz_support.h"

namespace {

constexpr size_t RECORD = sizeof(Checkpoint);
constexpr size_t CHAIN_BEGIN = offsetof(Checkpoint, coefficient_hash);
constexpr size_t CHAIN_END = offsetof(Checkpoint, combined_hash) + 32;
static_assert(offsetof(Checkpoint, dna_hash) == CHAIN_BEGIN + 32 &&
              offsetof(Checkpoint, combined_hash) == CHAIN_BEGIN + 64);

bool chain_holds(const Checkpoint &cp)
{
    uint8_t pair[64];
    memcpy(pair, cp.coefficient_hash, 32);
    memcpy(pair + 32, cp.dna_hash, 32);
    return fuzz::openssl_sha256(pair, sizeof pair) == fuzz::digest_of(cp.combined_hash);
}

// checkpoint_verify on the record's bytes, from a heap block of exactly its size.
bool verify_bytes(const std::vector<uint8_t> &bytes)
{
    auto *cp = static_cast<Checkpoint *>(malloc(RECORD));
    FUZZ_CHECK(cp != nullptr && bytes.size() == RECORD);
    memcpy(cp, bytes.data(), RECORD);
    bool verified = checkpoint_verify(cp);
    FUZZ_CHECK(verified == chain_holds(*cp));
    free(cp);
    return verified;
}

void check_created(const Checkpoint &cp, const VectorContext &ctx, uint64_t number, time_t before,
                   time_t after)
{
    FUZZ_CHECK(cp.sequence_number == number);
    FUZZ_CHECK(cp.timestamp >= static_cast<uint64_t>(before) &&
               cp.timestamp <= static_cast<uint64_t>(after));
    char dna[256];
    FUZZ_CHECK(dna_encode_state(&ctx, dna, sizeof dna) == 21);
    FUZZ_CHECK(strcmp(cp.dna, dna) == 0);
    for (int s = 0; s < 8; ++s)
        FUZZ_CHECK(fuzz::same_bits(cp.seed_fitness[s], ctx.seeds[s].fitness));

    // The digests, from OpenSSL over the texts they are made of.
    uint8_t block[192] = {};
    for (int j = 0; j < 12; ++j)
        snprintf(reinterpret_cast<char *>(block) + 16 * j, 16, "%.6f",
                 ctx.k_fourier.coefficients[j].real);
    FUZZ_CHECK(fuzz::digest_of(cp.coefficient_hash) == fuzz::openssl_sha256(block, sizeof block));
    FUZZ_CHECK(fuzz::digest_of(cp.dna_hash) == fuzz::openssl_sha256(dna, 21));
    FUZZ_CHECK(chain_holds(cp));
    char text[128];
    int length = snprintf(text, sizeof text, "%lu:%lu:%s", cp.sequence_number, cp.timestamp, dna);
    FUZZ_CHECK(length > 0 && static_cast<size_t>(length) < sizeof text);
    FUZZ_CHECK(fuzz::digest_of(cp.hash) == fuzz::openssl_sha256(text, static_cast<size_t>(length)));
    FUZZ_CHECK(checkpoint_verify(&cp));
}

}  // namespace

// Input: a mode byte, then
//  mode 0..1: the context's id, 12 coefficient real parts, 8 seed ids and
//    fitness values and a sequence number; then a truncation length, a fill
//    byte and (offset, mask) pairs of corruption;
//  mode 2: a record of any bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t mode = in.take<uint8_t>() % 3;
    if (mode == 2) {
        std::vector<uint8_t> bytes(RECORD);
        in.bytes(bytes.data(), bytes.size());
        verify_bytes(bytes);
        return 0;
    }

    VectorContext ctx;
    fuzz::take_dna_inputs(in, &ctx);
    const uint64_t number = in.take<uint64_t>();

    time_t before = time(nullptr);
    Checkpoint *cp = checkpoint_create(&ctx, number);
    time_t after = time(nullptr);
    FUZZ_CHECK(cp != nullptr);
    check_created(*cp, ctx, number, before, after);
    std::vector<uint8_t> fresh(RECORD);
    memcpy(fresh.data(), cp, RECORD);
    free(cp);

    // Truncated: only the first `kept` bytes survive, the rest is the fill.
    const size_t kept = in.take<uint16_t>() % (RECORD + 1);
    const uint8_t fill = in.take<uint8_t>();
    std::vector<uint8_t> truncated(fresh);
    memset(truncated.data() + kept, fill, RECORD - kept);
    bool verified = verify_bytes(truncated);
    if (kept >= CHAIN_END) FUZZ_CHECK(verified);

    // Corrupted: each pair flips the bits of its mask at its offset; one
    // change inside the digest chain must be detected, changes outside it
    // must not be.
    std::vector<uint8_t> corrupted(mode == 0 ? fresh : truncated);
    bool outside_only = true;
    size_t changes_inside = 0;
    while (in.remaining() > 0) {
        size_t offset = in.take<uint16_t>() % RECORD;
        uint8_t mask = in.take<uint8_t>();
        if (mask == 0) continue;
        corrupted[offset] ^= mask;
        bool inside = offset >= CHAIN_BEGIN && offset < CHAIN_END;
        outside_only = outside_only && !inside;
        changes_inside += inside ? 1 : 0;
    }
    verified = verify_bytes(corrupted);
    if (mode == 0 && outside_only) FUZZ_CHECK(verified);
    if (mode == 0 && changes_inside == 1) FUZZ_CHECK(!verified);
    return 0;
}
