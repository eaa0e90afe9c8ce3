// SPDX-License-Identifier: MIT
// sha256_hash (as dispatched, and each block path) against OpenSSL's SHA256
// on 64 B, 128 B, 1 KiB and 1 MiB messages.
#include "digest/sha256_minimal.h"
#include "sha256_internal.h"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> message_of(benchmark::State &state)
{
    std::vector<uint8_t> message(static_cast<std::size_t>(state.range(0)));
    // The cast keeps the low eight bits: the bytes begin 7, 138, 13. As 131 is odd, all 256 values
    // occur before the pattern repeats.
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 131 + 7);
    return message;
}

// Shared loop of the four benchmarks. The message is built before timing starts, and hash is
// called as hash(data, length, out) with room for 32 bytes in out.
template <typename Hash>
void run(benchmark::State &state, Hash hash)
{
    const std::vector<uint8_t> message = message_of(state);
    uint8_t digest[32];
    for (auto _ : state) {
        hash(message.data(), message.size(), digest);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    // Iterations times message length, from which the library reports bytes per second, so that
    // different sizes can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha256Hash(benchmark::State &state)
{
    run(state, sha256_hash);
}

void BM_Sha256Portable(benchmark::State &state)
{
    run(state, [](const uint8_t *d, uint64_t n, uint8_t *out) {
        sha256_hash_with(sha256_blocks_portable, d, n, out);
    });
}

void BM_Sha256CpuInstructions(benchmark::State &state)
{
    // Asked once: the question costs a CPUID, which traps in a virtual machine.
    static const Sha256BlockFunction cpu_blocks = sha256_blocks_of_cpu();
    // Returning here leaves the timing loop unentered, and the null function is never called.
    if (cpu_blocks == nullptr) {
        state.SkipWithError("this CPU has no SHA-256 instructions");
        return;
    }
    run(state, [](const uint8_t *d, uint64_t n, uint8_t *out) {
        // cpu_blocks is static, so the lambda can use it without a capture.
        sha256_hash_with(cpu_blocks, d, n, out);
    });
}

void BM_OpenSslSha256(benchmark::State &state)
{
    // The lambda drops the pointer SHA256 returns; the digest is read from out.
    run(state, [](const uint8_t *d, std::size_t n, uint8_t *out) { SHA256(d, n, out); });
}

void message_sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t n : {64, 128, 1024, 1 << 20}) b->Arg(n);
}

}  // namespace

BENCHMARK(BM_Sha256Hash)->Apply(message_sizes);
BENCHMARK(BM_Sha256Portable)->Apply(message_sizes);
BENCHMARK(BM_Sha256CpuInstructions)->Apply(message_sizes);
BENCHMARK(BM_OpenSslSha256)->Apply(message_sizes);
