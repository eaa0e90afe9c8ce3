// SPDX-License-Identifier: MIT
// The CPU program's text from start-up through the status block of tick
// 3000 against tests/data/cpu_text_3000.txt, a REGRESSION PIN: recorded
// from the engine after the evolution identity test (the engine against its
// formulas written out), the start-up and step tests (their values to six decimals)
// and the feedback tests had shown its numbers right. The earlier build,
// with the C library's functions and contracted multiply-adds, printed the
// same text through this block; the two part at tick 3100, where their
// roundings first reach the second decimal. Compared on every target the
// suite runs on, with the fast operations and with GMP's own calls.
#include "engine_internal.h"
#include "mpf_exact_internal.h"
#include "support/engine_fixture.h"
#include "support/fp_mode_guard.h"
#include "support/text_difference.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint64_t PINNED_TICKS = 3000;

// The program's floating-point mode and start-up globals for each run.
class TextPinTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        fp_enable_flush_to_zero();  // as the program runs
    }
    void TearDown() override
    {
        fast_paths_force_gmp(false);
        EngineTest::TearDown();
    }

private:
    FpModeGuard fp_mode_;
};

// What the program prints after its banner, without the loop's announcement:
// the start-up report, then every tick's messages and status blocks through
// the block of tick `through`.
std::string evolution_text(uint64_t through)
{
    return capture([through](FILE *out) {
        AnalogState state;
        init_analog_state(&state, out);
        for (uint64_t tick = 0; tick <= through; ++tick) evolution_tick(&state, out);
        cleanup_analog_state(&state);
    });
}

std::string pinned_text()
{
    return read_text_file(QUORVELATRIX_TEST_DATA_DIR "/cpu_text_3000.txt");
}

TEST_F(TextPinTest, ThroughTick3000AsPinned)
{
    const std::string want = pinned_text();
    ASSERT_FALSE(want.empty()) << "cannot read the pinned text";
    const std::string got = evolution_text(PINNED_TICKS);
    EXPECT_TRUE(got == want) << first_line_difference(got, want);
}

TEST_F(TextPinTest, GmpsOwnCallsGiveTheSameText)
{
    const std::string want = pinned_text();
    ASSERT_FALSE(want.empty()) << "cannot read the pinned text";
    fast_paths_force_gmp(true);
    const std::string got = evolution_text(PINNED_TICKS);
    fast_paths_force_gmp(false);
    EXPECT_TRUE(got == want) << first_line_difference(got, want);
}

}  // namespace
