// SPDX-License-Identifier: MIT
// det_math_accuracy [arguments per function]: the largest error, in units
// in the last place against MPFR's correctly rounded result, of every
// deterministic elementary function over the range the system uses, on an
// even spread of arguments (2 000 000 each by default).
#include "support/det_math_reference.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const long count = argc > 1 ? std::atol(argv[1]) : 2000000;
    std::printf("%-16s %-36s %-28s %10s  %s\n", "function", "used for", "range", "max ulp", "at");
    int status = 0;
    for (const ElementaryFunction &f : ELEMENTARY_FUNCTIONS) {
        ArgumentStream args(1);
        double worst = 0.0;
        double worst_x = 0.0;
        double worst_y = 0.0;
        for (long k = 0; k < count; ++k) {
            const double x = args.next(f.x_lo, f.x_hi);
            const double y = args.next(f.y_lo, f.y_hi);
            const double error = ulp_error_at(f, x, y);
            // A NaN error stays the worst: no finite one may hide it.
            if (std::isnan(error) || (!std::isnan(worst) && error > worst)) {
                worst = error;
                worst_x = x;
                worst_y = y;
            }
        }
        char range[64];
        if (f.y_lo == f.y_hi)
            std::snprintf(range, sizeof range, "[%g, %g]", f.x_lo, f.x_hi);
        else
            std::snprintf(range, sizeof range, "[%g, %g] x [%g, %g]", f.x_lo, f.x_hi, f.y_lo,
                          f.y_hi);
        std::printf("%-16s %-36s %-28s %10.4f  %a, %a\n", f.name, f.use, range, worst, worst_x,
                    worst_y);
        if (!(worst <= 1.0)) status = 1;
    }
    return status;
}
