// SPDX-License-Identifier: MIT
// Shared by the container tests: text capture through the FILE* seam,
// and scoped replacements of the module's allocator and clock.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "container_internal.h"
#include "support/capture.h"
#include "support/failing_allocator.h"

namespace container_test {

using ::capture;

using ::FailingAllocator;

// While alive, the module's clock reads a fixed time.
class FixedClock {
public:
    explicit FixedClock(time_t now)
    {
        now_ = now;
        container_detail::g_container_time = read;
    }
    ~FixedClock() { container_detail::g_container_time = time; }
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;
    static void set(time_t now) { now_ = now; }

private:
    static time_t read(time_t *out)
    {
        if (out != nullptr) *out = now_;
        return now_;
    }
    static inline time_t now_ = 0;
};

// A container made and released silently.
struct SilentContainer {
    explicit SilentContainer(const char *name = "test")
    {
        capture([&](FILE *out) { c = container_detail::container_create_to(out, name); });
    }
    ~SilentContainer()
    {
        capture([&](FILE *out) { container_detail::container_destroy_to(out, c); });
    }
    SilentContainer(const SilentContainer &) = delete;
    SilentContainer &operator=(const SilentContainer &) = delete;
    FrameworkContainer *c = nullptr;
};

inline void set_trajectories_silently(VectorContext *ctx, const double *k, size_t kn,
                                      const double *g, size_t gn, const double *p, size_t pn)
{
    capture([&](FILE *out) {
        container_detail::context_set_trajectory_to(out, ctx, k, kn, g, gn, p, pn);
    });
}

}  // namespace container_test
