// SPDX-License-Identifier: MIT
// SHA-256 against the FIPS 180-4 examples and against OpenSSL, on every block
// path this CPU can run.
#include "digest/sha256_minimal.h"
#include "sha256_internal.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using HashFunction = void (*)(const uint8_t *data, uint64_t length, uint8_t digest[32]);

struct HashPath {
    const char *name;
    HashFunction hash;
    bool needs_cpu_instructions;
};

// CTest names its tests after what gtest prints of the parameter; the name,
// not the bytes of the record (pointers that move from build to build).
void PrintTo(const HashPath &path, std::ostream *os)
{
    *os << path.name;
}

const HashPath HASH_PATHS[] = {
    {"Dispatched", sha256_hash, false},
    {"Portable",
     [](const uint8_t *d, uint64_t n, uint8_t out[32]) {
         sha256_hash_with(sha256_blocks_portable, d, n, out);
     },
     false},
    {"CpuInstructions",
     [](const uint8_t *d, uint64_t n, uint8_t out[32]) {
         static const Sha256BlockFunction cpu_blocks = sha256_blocks_of_cpu();
         sha256_hash_with(cpu_blocks, d, n, out);
     },
     true},
};

std::string to_hex(const uint8_t *bytes, std::size_t n)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string openssl_hex(const uint8_t *data, std::size_t length)
{
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(data, length, digest);
    return to_hex(digest, sizeof digest);
}

// A fixed pseudo-random message (xorshift64), so every byte value turns up.
std::vector<uint8_t> pseudo_random_bytes(std::size_t n, uint64_t seed)
{
    std::vector<uint8_t> bytes(n);
    uint64_t x = seed;
    for (auto &b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x >> 56);
    }
    return bytes;
}

class Sha256PathTest : public testing::TestWithParam<HashPath> {
protected:
    void SetUp() override
    {
        if (GetParam().needs_cpu_instructions && sha256_blocks_of_cpu() == nullptr)
            GTEST_SKIP() << "this CPU has no SHA-256 instructions";
    }

    std::string hash_hex(const uint8_t *data, std::size_t length) const
    {
        uint8_t digest[32];
        GetParam().hash(data, length, digest);
        return to_hex(digest, sizeof digest);
    }
};

TEST_P(Sha256PathTest, FipsExamples)
{
    const std::string million_a(1000000, 'a');
    const struct {
        std::string_view message;
        const char *want;
    } data[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (std::size_t i = 0; i < std::size(data); ++i) {
        const auto &row = data[i];
        SCOPED_TRACE(testing::Message() << "row " << i << ", length " << row.message.size());
        EXPECT_EQ(
            hash_hex(reinterpret_cast<const uint8_t *>(row.message.data()), row.message.size()),
            row.want);
    }
    // An empty message needs no readable bytes at all.
    EXPECT_EQ(hash_hex(nullptr, 0), data[2].want);
}

// Every length 0..300 covers one, two and several blocks and each padding
// boundary (55/56, 63/64/65, and the same past 64 and 128); the offsets make
// the whole blocks unaligned.
TEST_P(Sha256PathTest, MatchesOpenSslOnEveryLengthAndAlignment)
{
    constexpr std::size_t max_length = 300;
    constexpr std::size_t max_offset = 15;
    const std::vector<uint8_t> buffer =
        pseudo_random_bytes(max_length + max_offset, 0x9e3779b97f4a7c15);
    for (std::size_t offset = 0; offset <= max_offset; ++offset) {
        for (std::size_t length = 0; length <= max_length; ++length) {
            const uint8_t *message = buffer.data() + offset;
            ASSERT_EQ(hash_hex(message, length), openssl_hex(message, length))
                << "length " << length << ", offset " << offset;
        }
    }
}

TEST_P(Sha256PathTest, MatchesOpenSslOnAMillionBytes)
{
    constexpr std::size_t length = 1000000;
    const std::vector<uint8_t> buffer = pseudo_random_bytes(length + 1, 0x243f6a8885a308d3);
    for (std::size_t offset : {0u, 1u}) {
        const uint8_t *message = buffer.data() + offset;
        EXPECT_EQ(hash_hex(message, length), openssl_hex(message, length)) << "offset " << offset;
    }
}

// The digest written over the message's own bytes, at its start and at its
// end, must still be the digest of the message as it was.
TEST_P(Sha256PathTest, OutputMayOverlapTheMessage)
{
    for (std::size_t length : {32u, 33u, 55u, 56u, 63u, 64u, 65u, 100u, 128u, 300u}) {
        const std::vector<uint8_t> original =
            pseudo_random_bytes(length, 0xb7e151628aed2a6b + length);
        const std::string want = openssl_hex(original.data(), length);
        for (std::size_t at : {std::size_t{0}, length - 32}) {
            std::vector<uint8_t> buffer = original;
            GetParam().hash(buffer.data(), length, buffer.data() + at);
            EXPECT_EQ(to_hex(buffer.data() + at, 32), want)
                << "length " << length << ", digest at " << at;
            EXPECT_EQ(std::memcmp(buffer.data(), original.data(), at), 0)
                << "bytes before the digest changed";
            EXPECT_EQ(
                std::memcmp(buffer.data() + at + 32, original.data() + at + 32, length - at - 32),
                0)
                << "bytes after the digest changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BlockPaths, Sha256PathTest, testing::ValuesIn(HASH_PATHS),
                         [](const testing::TestParamInfo<HashPath> &p) {
                             return std::string(p.param.name);
                         });

}  // namespace
