// SPDX-License-Identifier: MIT
// SHA-256 against OpenSSL on every input: through the dispatched entry point
// and each block function this CPU runs, from a buffer of exactly the
// message's size, and with the digest written over a part of the message.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "digest/sha256_minimal.h"
#include "fuzz_support.h"
#include "sha256_internal.h"

namespace {

void check_block_functions(const uint8_t *message, size_t length, const fuzz::Digest &expected)
{
    uint8_t digest[32];
    sha256_hash_with(sha256_blocks_portable, message, length, digest);
    FUZZ_CHECK(memcmp(digest, expected.data(), 32) == 0);
    static const Sha256BlockFunction cpu_blocks = sha256_blocks_of_cpu();  // one CPUID
    if (cpu_blocks != nullptr) {
        sha256_hash_with(cpu_blocks, message, length, digest);
        FUZZ_CHECK(memcmp(digest, expected.data(), 32) == 0);
    }
}

}  // namespace

// Input: two bytes choosing where the digest goes, then the message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    uint16_t place = in.take<uint16_t>();
    const size_t length = in.remaining();
    // An exact-size copy, so that a read past the message's end is reported.
    std::vector<uint8_t> message(in.rest(), in.rest() + length);
    const fuzz::Digest expected = fuzz::openssl_sha256(message.data(), length);

    uint8_t digest[32];
    sha256_hash(message.data(), length, digest);
    FUZZ_CHECK(memcmp(digest, expected.data(), 32) == 0);
    check_block_functions(message.data(), length, expected);

    // The message at offset 32 of a buffer with 32 spare bytes on each side;
    // the digest starts anywhere from 31 bytes before the message to its end,
    // so every overlap of the two occurs.
    std::vector<uint8_t> buffer(length + 64, 0xA5);
    std::copy(message.begin(), message.end(), buffer.begin() + 32);
    const size_t start = 1 + place % (length + 32);
    sha256_hash(buffer.data() + 32, length, buffer.data() + start);
    FUZZ_CHECK(memcmp(buffer.data() + start, expected.data(), 32) == 0);
    return 0;
}
