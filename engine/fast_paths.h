// The choice between the step's limb-level fast operations and GMP's own
// calls. The fast operations reproduce what GMP's mpf_add, mpf_sub and
// mpf_mul leave, limb for limb; that is checked against the GMP linked at
// run time, which may be another build than the one they were written for.
#pragma once

#include "engine/engine.h"

#include <span>

// True while the fast operations are in use; each of them forwards to GMP
// when it is false.
extern bool g_fast_paths_in_use;

// A set of operations to check against GMP: the engine's own, or a test's.
struct FastOperations {
    void (*add)(mpf_ptr r, mpf_srcptr u, mpf_srcptr v);  // as mpf_add
    void (*mul)(mpf_ptr r, mpf_srcptr u, mpf_srcptr v);  // as mpf_mul
    double (*magnitude)(const MpfComplex *z);           // as mpf_complex_abs
    double (*coupling_sum)(std::span<const double> terms);  // as coupling_sum_mpf
};

// Whether ops give exactly GMP's results on a fixed table of operand shapes
// that reaches every branch of the fast operations: carries, cancellations,
// exponent gaps, signs, zeros, in place and into other precisions.
bool fast_paths_agree(const FastOperations &ops);

// Run once at start-up: the engine's fast operations stay in use if they
// agree with the linked GMP, and otherwise GMP's own calls serve for the
// rest of the run. Returns whether the fast operations stay in use.
bool fast_paths_check();

// GMP's own calls from now on (true) or the fast operations (false),
// whatever the check found.
void fast_paths_force_gmp(bool force);
