// SPDX-License-Identifier: MIT
// States made to produce subnormal doubles in the step and the phase
// control: their evolutions must not depend on whether the hardware flushes
// subnormals to zero (x86-64, aarch64) or has no such mode (ppc64le, s390x)
// and the step flushes them in software. Each case evolves one state twice,
// in the default mode (the software flush) and with flush-to-zero switched
// on (the hardware's), and compares every 256-bit number, phase and printed
// line. Where the hardware has no mode, both runs are the software's.
#include "engine_internal.h"
#include "platform/fp_mode.h"
#include "support/capture.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

namespace {

// Every number of the state that a later tick or the text reads.
std::string dump(const AnalogState &s)
{
    std::string out;
    char buf[64];
    auto add_mpf = [&out](mpf_srcptr x) {
        mp_exp_t e = 0;
        char *digits = mpf_get_str(nullptr, &e, 16, 0, x);
        out += digits;
        out += "@" + std::to_string(e) + " ";
        free(digits);
    };
    for (int i = 0; i < NUM_DIMENSIONS; ++i) {
        add_mpf(s.dimensions[i].real);
        add_mpf(s.dimensions[i].imag);
        add_mpf(s.dn[i]);
        std::snprintf(buf, sizeof buf, "%016llx %016llx\n",
                      static_cast<unsigned long long>(std::bit_cast<uint64_t>(s.phase[i])),
                      static_cast<unsigned long long>(std::bit_cast<uint64_t>(s.freq[i])));
        out += buf;
    }
    return out;
}

struct Case {
    const char *what;
    std::function<void(AnalogState &)> make;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

void zero_all(AnalogState &s)
{
    for (MpfComplex &z : s.dimensions) mpf_complex_set_d(&z, 0.0, 0.0);
}

// Each case leaves the dimensions at zero but one or two, so that whatever
// a subnormal contributes to the coupling lands in the state instead of
// vanishing beside larger terms.
const Case CASES[] = {
    {"a magnitude whose square is subnormal",
     [](AnalogState &s) {
         zero_all(s);
         mpf_set_d(s.dimensions[1].imag, 0x1p-520);
     }},
    {"Dn values far apart: distance factors that underflow",
     [](AnalogState &s) {
         zero_all(s);
         mpf_set_d(s.dn[0], 0.0);
         mpf_set_d(s.dn[1], 36000.0);
         mpf_set_d(s.dimensions[1].imag, 1e100);
     }},
    {"tiny weights: a factor g_ij that underflows beside one that does not",
     [](AnalogState &s) {
         zero_all(s);
         s.res_weight[2] = s.res_weight[3] = 0x1p-1015;
         mpf_set_d(s.dimensions[2].imag, 0x1p-20);
         mpf_set_d(s.dimensions[3].imag, 0.5);
     }},
    {"phases a subnormal apart",
     [](AnalogState &s) {
         zero_all(s);
         s.phase[3] = 0.0;
         s.phase[4] = 0x1p-1070;
         mpf_set_d(s.dimensions[4].imag, 1e100);
     }},
    {"a frequency whose step is subnormal, from phase zero",
     [](AnalogState &s) {
         s.phase[5] = 0.0;
         s.freq[5] = 0x1p-1020;
     }},
    // The coupling's factor e_ij (a_j - a_i) is subnormal below, scaled back
    // to a normal term by a large weight: on the edges of the bounds (every
    // amplitude at least 1, distance factors at least 2^-960) past which it
    // cannot be.
    {"amplitudes from 1 up, a distance factor just under the floor",
     [](AnalogState &s) {
         zero_all(s);
         for (MpfComplex &z : s.dimensions) mpf_set_d(z.imag, 1.0);
         mpf_set_d(s.dimensions[1].imag, 1.0 + 0x1p-52);
         for (mpf_t &dn : s.dn) mpf_set_d(dn, 0.0);
         mpf_set_d(s.dn[1], 34657.0);  // exp(-0.02 n) about 2^-1000
         s.res_weight[1] = 0x1p40;
         s.phase[0] = 0.0;
         s.phase[1] = 1.0;
     }},
    {"distance factors above the floor, amplitudes under 1",
     [](AnalogState &s) {
         zero_all(s);
         for (MpfComplex &z : s.dimensions) mpf_set_d(z.imag, 0x1p-60);
         mpf_set_d(s.dimensions[1].imag, 0x1p-60 + 0x1p-112);
         for (mpf_t &dn : s.dn) mpf_set_d(dn, 0.0);
         mpf_set_d(s.dn[1], 32924.0);  // about 2^-950
         s.res_weight[1] = 0x1p60;
         s.phase[0] = 0.0;
         s.phase[1] = 1.0;
     }},
    {"the phase control beside a magnitude whose square is subnormal",
     [](AnalogState &s) {
         for (MpfComplex &z : s.dimensions) mpf_complex_set_d(&z, 1.0, 0.0);
         mpf_complex_set_d(&s.dimensions[7], 0.0, 0x1p-520);
     }},
};

class SubnormalTest : public EngineTest, public ::testing::WithParamInterface<Case> {
protected:
    // The state after a few steps and a phase-control decision, with the
    // hardware's flush-to-zero on or off, and the lines printed meanwhile.
    static std::string evolve(const Case &c, bool flush)
    {
        reset_engine_globals();
        const FpMode saved = fp_mode_save();
        std::string result;
        {
            StartupState start;
            c.make(start.s);
            if (flush) fp_enable_flush_to_zero();
            for (int t = 0; t < 3; ++t) {
                rk4_step(&start.s, 0.01);
                runaway_guard(&start.s);
            }
            const std::string text = capture(
                [&start](FILE *out) { adaptive_phase_transition(amplitude_cv(&start.s), out); });
            fp_mode_restore(saved);
            result = dump(start.s) + text;
        }
        fp_mode_restore(saved);
        return result;
    }
};

TEST_P(SubnormalTest, SameEvolutionWithAndWithoutFlushToZero)
{
    const std::string plain = evolve(GetParam(), false);
    const std::string flushed = evolve(GetParam(), true);
    EXPECT_EQ(plain, flushed);
}

INSTANTIATE_TEST_SUITE_P(States, SubnormalTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &p) {
                             return "Case" + std::to_string(p.index);
                         });

}  // namespace
