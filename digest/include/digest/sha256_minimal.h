// SPDX-License-Identifier: MIT
// One-shot SHA-256 (FIPS 180-4) over a byte string held in memory.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
// The shared objects export what is declared here, and nothing else.
#pragma GCC visibility push(default)

// Writes the 32-byte raw digest of data[0..length) to digest. The digest is
// stored only after the whole message has been read, so digest may overlap
// data. Never allocates; safe to call from any thread.
void sha256_hash(const uint8_t *data, uint64_t length, uint8_t digest[32]);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
