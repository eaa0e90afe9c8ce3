// SPDX-License-Identifier: MIT
// SHA-256 as FIPS 180-4 defines it: whole blocks are hashed in place, the
// tail and padding in at most two blocks on the stack. The blocks go through
// the CPU's SHA extensions when it has them, else through portable code; both
// give the same digest for every message.
#include "digest/sha256_minimal.h"

#include "sha256_internal.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__aarch64__)
#include <sys/auxv.h>
#endif

#include <array>
#include <atomic>
#include <cstring>

namespace {

constexpr const std::array<uint32_t, 64> &k = SHA256_ROUND_CONSTANTS;

constexpr std::array<uint32_t, 8> initial_hash = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr uint32_t rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

uint32_t load_be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void sha256_transform(uint32_t state[8], const uint8_t block[64])
{
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = s1 + w[t - 7] + s0 + w[t - 16];
    }

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Unrolled, the eight working variables are renamed instead of moved.
#pragma GCC unroll 64
    for (std::size_t t = 0; t < 64; ++t) {
        uint32_t t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[t] + w[t];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

void sha256_blocks_portable(uint32_t state[8], const uint8_t *blocks, uint64_t count)
{
    for (uint64_t q = 0; q < count; ++q) sha256_transform(state, blocks + 64 * q);
}

#if defined(__x86_64__)

namespace {

// The state lives in two registers as ABEF and CDGH, the order
// sha256rnds2 expects; each step of the loop runs four rounds and extends the
// message schedule by four words.
__attribute__((target("sha,ssse3,sse4.1"))) void
blocks_sha_ni(uint32_t state[8], const uint8_t *blocks, uint64_t count)
{
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    for (uint64_t q = 0; q < count; ++q) {
        const uint8_t *block = blocks + 64 * q;
        const __m128i abef_in = abef;
        const __m128i cdgh_in = cdgh;
        __m128i w[4];  // the last sixteen schedule words, four per register
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i m;
            if (g < 4) {
                m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * g));
                m = _mm_shuffle_epi8(m, byte_swap);
            } else {
                // W[t-16] + sigma0(W[t-15]), + W[t-7], + sigma1(W[t-2]).
                m = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                m = _mm_add_epi32(m, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                m = _mm_sha256msg2_epu32(m, w[(g + 3) & 3]);
            }
            w[g & 3] = m;
            const __m128i kg = _mm_loadu_si128(reinterpret_cast<const __m128i *>(k.data() + 4 * g));
            const __m128i wk = _mm_add_epi32(m, kg);
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    dcba = _mm_blend_epi16(feba, dchg, 0xf0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), hgfe);
}

bool cpu_has_sha_ni()
{
    // CPUID leaf 1: ECX bit 9 SSSE3, bit 19 SSE4.1; leaf 7: EBX bit 29 SHA.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

}  // namespace

Sha256BlockFunction sha256_blocks_of_cpu()
{
    return cpu_has_sha_ni() ? blocks_sha_ni : nullptr;
}

#elif defined(__aarch64__)

Sha256BlockFunction sha256_blocks_of_cpu()
{
    // The kernel's HWCAP_SHA2 (bit 6 of AT_HWCAP on arm64).
    constexpr unsigned long hwcap_sha2 = 1ul << 6;
    return (getauxval(AT_HWCAP) & hwcap_sha2) != 0 ? sha256_blocks_armv8 : nullptr;
}

#else

Sha256BlockFunction sha256_blocks_of_cpu()
{
    return nullptr;
}

#endif

void sha256_hash_with(Sha256BlockFunction blocks, const uint8_t *data, uint64_t length,
                      uint8_t digest[32])
{
    uint32_t state[8];
    std::memcpy(state, initial_hash.data(), sizeof state);

    const uint64_t whole = length / 64;
    if (whole != 0) blocks(state, data, whole);

    const std::size_t rest = static_cast<std::size_t>(length % 64);
    uint8_t tail[128] = {};
    if (rest != 0) std::memcpy(tail, data + 64 * whole, rest);
    tail[rest] = 0x80;
    // A remainder of 56..63 bytes leaves no room for the bit count: it goes
    // into a second tail block.
    const std::size_t tail_blocks = rest > 55 ? 2 : 1;
    const uint64_t bits = length * 8;
    uint8_t *count_field = tail + 64 * tail_blocks - 8;
    for (int i = 0; i < 8; ++i) count_field[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    blocks(state, tail, tail_blocks);

    // Written last, so the output may overlap the message.
    for (int i = 0; i < 8; ++i) store_be32(digest + 4 * i, state[i]);
}

void sha256_hash(const uint8_t *data, uint64_t length, uint8_t digest[32])
{
    // Chosen on the first call. Racing first calls store the same choice;
    // an atomic instead of a function-local static keeps the library free of
    // the C++ runtime's guard functions, so C programs link it as it is.
    static std::atomic<Sha256BlockFunction> chosen{nullptr};
    Sha256BlockFunction blocks = chosen.load(std::memory_order_relaxed);
    if (blocks == nullptr) {
        blocks = sha256_blocks_of_cpu();
        if (blocks == nullptr) blocks = sha256_blocks_portable;
        chosen.store(blocks, std::memory_order_relaxed);
    }
    sha256_hash_with(blocks, data, length, digest);
}
