// SPDX-License-Identifier: MIT
// Checkpoints: digests checked against OpenSSL, verification and tampering.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "container_test_support.h"

namespace {

using Digest = std::array<uint8_t, 32>;

Digest openssl_sha256(const void *data, size_t length)
{
    Digest d{};
    unsigned int size = 0;
    EVP_Digest(data, length, d.data(), &size, EVP_sha256(), nullptr);
    return d;
}

Digest bytes_of(const uint8_t (&field)[32])
{
    Digest d;
    memcpy(d.data(), field, 32);
    return d;
}

struct CheckpointDeleter {
    void operator()(Checkpoint *cp) const { free(cp); }
};
using CheckpointPtr = std::unique_ptr<Checkpoint, CheckpointDeleter>;

VectorContext busy_context()
{
    VectorContext ctx = {};
    ctx.context_id = 0xdeadbeefcafeb800u;
    breathing_initialize_seeds(&ctx);
    const double reals[12] = {0.25, -1.5,       3.0, 123456789.0, -12345678.25, 1e-7,
                              0,    -0.0000004, 2.5, 7,           -7,           0.5};
    for (int j = 0; j < 12; ++j) ctx.k_fourier.coefficients[j] = ComplexCoefficient{reals[j], 1.0};
    breathing_perform_cycle(&ctx, 1);
    return ctx;
}

TEST(CheckpointCreateTest, DigestsMatchOpenSsl)
{
    container_test::FixedClock clock(1700000000);
    VectorContext ctx = busy_context();
    CheckpointPtr cp(checkpoint_create(&ctx, 42));
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->sequence_number, 42u);
    EXPECT_EQ(cp->timestamp, 1700000000u);
    char dna[22];
    dna_encode_state(&ctx, dna, sizeof dna);
    EXPECT_STREQ(cp->dna, dna);
    for (int s = 0; s < 8; ++s) EXPECT_EQ(cp->seed_fitness[s], ctx.seeds[s].fitness);

    // Slots of 16 bytes, texts cut to 15 characters ("123456789.000000" loses its last 0).
    const char *texts[12] = {"0.250000",        "-1.500000", "3.000000",  "123456789.00000",
                             "-12345678.25000", "0.000000",  "0.000000",  "-0.000000",
                             "2.500000",        "7.000000",  "-7.000000", "0.500000"};
    uint8_t block[192] = {};
    for (int j = 0; j < 12; ++j) memcpy(block + 16 * j, texts[j], strlen(texts[j]));
    EXPECT_EQ(bytes_of(cp->coefficient_hash), openssl_sha256(block, sizeof block));
    EXPECT_EQ(bytes_of(cp->dna_hash), openssl_sha256(dna, 21));
    uint8_t pair[64];
    memcpy(pair, cp->coefficient_hash, 32);
    memcpy(pair + 32, cp->dna_hash, 32);
    EXPECT_EQ(bytes_of(cp->combined_hash), openssl_sha256(pair, 64));
    std::string text = "42:1700000000:" + std::string(dna);
    EXPECT_EQ(bytes_of(cp->hash), openssl_sha256(text.data(), text.size()));
}

TEST(CheckpointCreateTest, ZeroNumberAtTimeZeroHashesZeroColonZero)
{
    container_test::FixedClock clock(0);
    VectorContext ctx = {};
    breathing_initialize_seeds(&ctx);
    CheckpointPtr cp(checkpoint_create(&ctx, 0));
    ASSERT_NE(cp, nullptr);
    EXPECT_STREQ(cp->dna, "AAGGTAAGGTAACAAGGTAAG");
    const std::string text = "0:0:AAGGTAAGGTAACAAGGTAAG";
    EXPECT_EQ(bytes_of(cp->hash), openssl_sha256(text.data(), text.size()));
    uint8_t block[192] = {};
    for (int j = 0; j < 12; ++j) memcpy(block + 16 * j, "0.000000", 8);
    EXPECT_EQ(bytes_of(cp->coefficient_hash), openssl_sha256(block, sizeof block));
    EXPECT_TRUE(checkpoint_verify(cp.get()));
}

TEST(CheckpointCreateTest, SameSecondSameRecordOtherSecondOnlyTimeAndHash)
{
    container_test::FixedClock clock(1000);
    VectorContext ctx = busy_context();
    CheckpointPtr a(checkpoint_create(&ctx, 7));
    CheckpointPtr b(checkpoint_create(&ctx, 7));
    container_test::FixedClock::set(1001);
    CheckpointPtr c(checkpoint_create(&ctx, 7));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(Checkpoint)), 0);
    Checkpoint later = *c;
    EXPECT_EQ(later.timestamp, 1001u);
    EXPECT_NE(bytes_of(later.hash), bytes_of(a->hash));
    later.timestamp = a->timestamp;
    memcpy(later.hash, a->hash, 32);
    EXPECT_EQ(memcmp(&later, a.get(), sizeof later), 0);
}

TEST(CheckpointVerifyTest, TamperingOnlyWithTheChainFails)
{
    VectorContext ctx = busy_context();
    CheckpointPtr fresh(checkpoint_create(&ctx, 3));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(checkpoint_verify(fresh.get()));
    const struct {
        const char *field;
        size_t offset;
        size_t size;
        bool still_valid;
    } rows[] = {
        {"sequence_number", offsetof(Checkpoint, sequence_number), 8, true},
        {"timestamp", offsetof(Checkpoint, timestamp), 8, true},
        {"hash", offsetof(Checkpoint, hash), 32, true},
        {"dna", offsetof(Checkpoint, dna), 21, true},
        {"seed_fitness", offsetof(Checkpoint, seed_fitness), 64, true},
        {"coefficient_hash", offsetof(Checkpoint, coefficient_hash), 32, false},
        {"dna_hash", offsetof(Checkpoint, dna_hash), 32, false},
        {"combined_hash", offsetof(Checkpoint, combined_hash), 32, false},
    };
    for (const auto &row : rows) {
        for (size_t byte : {size_t{0}, row.size / 2, row.size - 1}) {
            SCOPED_TRACE(std::string(row.field) + " byte " + std::to_string(byte));
            Checkpoint copy = *fresh;
            reinterpret_cast<uint8_t *>(&copy)[row.offset + byte] ^= 0x01;
            EXPECT_EQ(checkpoint_verify(&copy), row.still_valid);
        }
    }
}

TEST(CheckpointCreateTest, AllocationFailureGivesNull)
{
    VectorContext ctx = {};
    container_test::FailingAllocator failing(1);
    EXPECT_EQ(checkpoint_create(&ctx, 1), nullptr);
}

}  // namespace
