// Coupling sums accumulated at 256 bits.
#include "engine/coupling_sum.h"

#include "engine/engine.h"

// Adds the terms at 256 bits, so 1e30, 1, -1e30 gives 1 where doubles would give 0.
double coupling_sum_get_d(std::span<const double> terms)
{
    mpf_t acc;
    mpf_t term;
    mpf_init2(acc, GMP_PRECISION_BITS);
    mpf_init2(term, GMP_PRECISION_BITS);
    for (double t : terms) {
        mpf_set_d(term, t);
        mpf_add(acc, acc, term);
    }
    // mpf_get_d truncates toward zero instead of rounding to nearest.
    double result = mpf_get_d(acc);
    mpf_clear(term);
    mpf_clear(acc);
    return result;
}
