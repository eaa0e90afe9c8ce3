// What the engine tests share: globals reset to their start-up
// values, a state filled by the real start-up, and text captured from a
// FILE * seam.
#pragma once

#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline constexpr uint64_t INITIAL_DET_SEED = 0x123456789abcdef0u;
inline constexpr uint64_t DET_MULTIPLIER = 6364136223846793005u;

inline void reset_engine_globals()
{
    g_det_seed = INITIAL_DET_SEED;
    g_current_phase = 1;
    g_gamma = 0.02;
    g_k_coupling = 0.5;
    g_prev_cv = 100.0;
    g_phase_stuck_count = 0;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { reset_engine_globals(); }
    void TearDown() override { reset_engine_globals(); }
};

// Runs write(FILE *) on a memory stream and returns what it wrote.
template <class Write>
std::string capture(Write &&write)
{
    char *buffer = nullptr;
    std::size_t length = 0;
    FILE *out = open_memstream(&buffer, &length);
    write(out);
    std::fclose(out);
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}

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

inline double re(const AnalogState &s, int i) { return mpf_get_d(s.dimensions[i].real); }
inline double im(const AnalogState &s, int i) { return mpf_get_d(s.dimensions[i].imag); }
