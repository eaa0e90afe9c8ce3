// SPDX-License-Identifier: MIT
// A loop of the tick loop's sleep alone, the ceiling of the program's pace:
// the same 30517 ns nanosleep with the same 1 ns timer slack, until SIGINT
// or SIGTERM; then the sleeps per second.
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>

#include <cstdio>

namespace {

volatile sig_atomic_t running = 1;

void stop(int /*sig*/)
{
    running = 0;
}

double seconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           1e-9 * static_cast<double>(now.tv_nsec - start.tv_nsec);
}

}  // namespace

int main()
{
    prctl(PR_SET_TIMERSLACK, 1ul, 0ul, 0ul, 0ul);
    struct sigaction action = {};
    action.sa_handler = stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const timespec pause = {0, 30517};
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned long long sleeps = 0;
    while (running) {
        nanosleep(&pause, nullptr);
        ++sleeps;
    }
    const double seconds = seconds_since(start);
    std::printf("%llu sleeps in %.2f s: %.0f per second\n", sleeps, seconds,
                static_cast<double>(sleeps) / seconds);
    return 0;
}
