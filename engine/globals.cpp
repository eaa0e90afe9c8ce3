// The engine's globals with their start-up values, the way back to them,
// and their record.
#include "engine_internal.h"

namespace {

// The controller's first call sees a CV far above any it measures.
constexpr double INITIAL_PREV_CV = 100.0;

}  // namespace

uint64_t g_det_seed = INITIAL_DET_SEED;
double g_prev_cv = INITIAL_PREV_CV;
uint64_t g_phase_stuck_count = 0;

void reset_engine_globals()
{
    control_values_set(START_PHASE);
    g_det_seed = INITIAL_DET_SEED;
    g_prev_cv = INITIAL_PREV_CV;
    g_phase_stuck_count = 0;
}

EngineGlobals engine_globals_save()
{
    return {g_det_seed, g_current_phase, g_gamma, g_k_coupling, g_prev_cv, g_phase_stuck_count};
}

void engine_globals_restore(const EngineGlobals &globals)
{
    g_det_seed = globals.det_seed;
    g_current_phase = globals.current_phase;
    g_gamma = globals.gamma;
    g_k_coupling = globals.k_coupling;
    g_prev_cv = globals.prev_cv;
    g_phase_stuck_count = globals.phase_stuck_count;
}
