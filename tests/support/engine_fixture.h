// SPDX-License-Identifier: MIT
// What the engine tests share: the engine's globals put back to their
// start-up values around each test, a state filled by the real start-up,
// and text captured from a FILE * seam.
#pragma once

#include "engine_internal.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { reset_engine_globals(); }
    void TearDown() override { reset_engine_globals(); }
};

// The state as start-up leaves it, released at the end of the scope.
struct StartupState {
    AnalogState s;
    std::string report;
    StartupState()
    {
        report = capture([this](FILE *out) { init_analog_state(&s, out); });
    }
    ~StartupState() { cleanup_analog_state(&s); }
    StartupState(const StartupState &) = delete;
    StartupState &operator=(const StartupState &) = delete;
};

inline double re(const AnalogState &s, int i)
{
    return mpf_get_d(s.dimensions[i].real);
}
inline double im(const AnalogState &s, int i)
{
    return mpf_get_d(s.dimensions[i].imag);
}
