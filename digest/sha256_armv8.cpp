// SPDX-License-Identifier: MIT
// The blocks through ARMv8's SHA-2 instructions. This file alone is built
// with them enabled, and sha256_blocks_of_cpu() calls it only on a CPU that
// has them.
#include "sha256_internal.h"

#include <arm_neon.h>

// The state lives in two registers, ABCD and EFGH, the order sha256h and
// sha256h2 expect; each step of the loop runs four rounds and extends the
// message schedule by four words.
void sha256_blocks_armv8(uint32_t state[8], const uint8_t *blocks, uint64_t count)
{
    uint32x4_t abcd = vld1q_u32(state);
    uint32x4_t efgh = vld1q_u32(state + 4);

    for (uint64_t q = 0; q < count; ++q) {
        const uint8_t *block = blocks + 64 * q;
        const uint32x4_t abcd_in = abcd;
        const uint32x4_t efgh_in = efgh;
        uint32x4_t w[4];  // the last sixteen schedule words, four per register
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            uint32x4_t m;
            if (g < 4) {
                m = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(block + 16 * g)));
            } else {
                // W[t-16] + sigma0(W[t-15]), then + W[t-7] + sigma1(W[t-2]).
                m = vsha256su0q_u32(w[g & 3], w[(g + 1) & 3]);
                m = vsha256su1q_u32(m, w[(g + 2) & 3], w[(g + 3) & 3]);
            }
            w[g & 3] = m;
            const uint32x4_t wk = vaddq_u32(m, vld1q_u32(SHA256_ROUND_CONSTANTS.data() + 4 * g));
            const uint32x4_t abcd_before = abcd;
            abcd = vsha256hq_u32(abcd, efgh, wk);
            efgh = vsha256h2q_u32(efgh, abcd_before, wk);
        }
        abcd = vaddq_u32(abcd, abcd_in);
        efgh = vaddq_u32(efgh, efgh_in);
    }

    vst1q_u32(state, abcd);
    vst1q_u32(state + 4, efgh);
}
