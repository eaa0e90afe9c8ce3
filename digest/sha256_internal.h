// Block functions behind sha256_hash, shared by the module and its tests and
// benchmarks; not part of the public interface.
#pragma once

#include <cstdint>

// Compresses `count` consecutive 64-byte blocks, read in place, into the
// eight state words H0..H7.
using Sha256BlockFunction = void (*)(uint32_t state[8], const uint8_t *blocks, uint64_t count);

// Plain C++, any x86-64 (or other) CPU.
void sha256_blocks_portable(uint32_t state[8], const uint8_t *blocks, uint64_t count);

// The x86 SHA extensions. Call only when sha256_cpu_has_sha_ni() is true.
void sha256_blocks_sha_ni(uint32_t state[8], const uint8_t *blocks, uint64_t count);

// True when this CPU runs sha256_blocks_sha_ni (SHA, SSSE3 and SSE4.1).
bool sha256_cpu_has_sha_ni();

// sha256_hash with the block function given by the caller; same contract.
void sha256_hash_with(Sha256BlockFunction blocks, const uint8_t *data, uint64_t length,
                      uint8_t digest[32]);
