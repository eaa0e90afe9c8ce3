// SPDX-License-Identifier: MIT
// Preloaded into quorvelatrix_v42 (LD_PRELOAD), takes the time from each
// return of nanosleep to the next call, which is one tick's work in the
// running program, and at exit writes to standard error the median of the
// hundredth ticks (the feedback and the status block) and of the others.
// Gap k is tick k: the program runs tick 0 before its first sleep.
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Nanosleep = int (*)(const timespec *, timespec *);

uint64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

struct Gaps {
    // Room for about seventeen minutes of ticks at the program's pace, so that no
    // tick allocates.
    std::vector<uint32_t> hundredth;
    std::vector<uint32_t> others;
    uint64_t last_return = 0;
    uint64_t sleeps = 0;
    Gaps()
    {
        hundredth.reserve(1u << 20);
        others.reserve(1u << 25);
    }
    ~Gaps()
    {
        std::fprintf(
            stderr,
            "tick_times: hundredth ticks: %zu, median %.2f us; others: %zu, median %.2f us\n",
            hundredth.size(), median(hundredth), others.size(), median(others));
    }
    static double median(std::vector<uint32_t> &v)
    {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2] / 1000.0;
    }
};

Gaps gaps;

}  // namespace

extern "C" int nanosleep(const timespec *request, timespec *remaining)
{
    static const auto next = reinterpret_cast<Nanosleep>(dlsym(RTLD_NEXT, "nanosleep"));
    const uint64_t called = now_ns();
    if (gaps.sleeps > 0) {
        const auto gap =
            static_cast<uint32_t>(std::min<uint64_t>(called - gaps.last_return, UINT32_MAX));
        std::vector<uint32_t> &to = gaps.sleeps % 100 == 0 ? gaps.hundredth : gaps.others;
        if (to.size() < to.capacity()) to.push_back(gap);
    }
    const int result = next(request, remaining);
    ++gaps.sleeps;
    gaps.last_return = now_ns();
    return result;
}
