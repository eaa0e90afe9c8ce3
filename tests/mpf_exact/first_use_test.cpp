// SPDX-License-Identifier: MIT
// The check runs on the first call of an operation, whichever it is, and
// only then: a binary of its own, so that no other case uses the library
// before it.
#include "mpf_exact_internal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace {

TEST(FirstUseTest, TheFirstCallRunsTheCheckAndNoLaterOne)
{
    ASSERT_FALSE(g_fast_paths_in_use) << "nothing has used the library yet";
    ScopedMpf r{GMP_PRECISION_BITS};
    ScopedMpf x{GMP_PRECISION_BITS};
    ScopedMpf y{GMP_PRECISION_BITS};
    ScopedMpf want{GMP_PRECISION_BITS};
    mpf_set_d(x.v, 1.25);
    mpf_div_ui(x.v, x.v, 3);
    mpf_set_d(y.v, -0.5);
    mpf_add(want.v, x.v, y.v);
    fast_add(r.v, x.v, y.v);
    EXPECT_EQ(mpf_cmp(r.v, want.v), 0);
    // The linked GMP agrees with the fast operations, so they stay.
    EXPECT_TRUE(g_fast_paths_in_use);

    // Once settled, no call checks again: forced to GMP, they stay there.
    fast_paths_force_gmp(true);
    fast_set_d(r.v, 3.0);
    EXPECT_EQ(mpf_get_d(r.v), 3.0);
    EXPECT_EQ(std::bit_cast<uint64_t>(fast_get_d(x.v)), std::bit_cast<uint64_t>(mpf_get_d(x.v)));
    EXPECT_FALSE(g_fast_paths_in_use);
}

}  // namespace
