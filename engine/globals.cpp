// SPDX-License-Identifier: MIT
// The engine's globals with their start-up values, the way back to them,
// and their record.
#include "engine_internal.h"

namespace {

// The controller's first call sees a CV far above any it measures.
constexpr EngineGlobals INITIAL_GLOBALS = {
    .det_seed = INITIAL_DET_SEED,
    .current_phase = START_PHASE,
    .prev_cv = 100.0,
    .phase_stuck_count = 0,
};

}  // namespace

uint64_t g_det_seed = INITIAL_GLOBALS.det_seed;
double g_prev_cv = INITIAL_GLOBALS.prev_cv;
uint64_t g_phase_stuck_count = INITIAL_GLOBALS.phase_stuck_count;

void reset_engine_globals()
{
    engine_globals_restore(INITIAL_GLOBALS);
}

EngineGlobals engine_globals_save()
{
    return {g_det_seed, g_current_phase, g_prev_cv, g_phase_stuck_count};
}

void engine_globals_restore(const EngineGlobals &globals)
{
    g_det_seed = globals.det_seed;
    control_values_set(globals.current_phase);
    g_prev_cv = globals.prev_cv;
    g_phase_stuck_count = globals.phase_stuck_count;
}
