#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs quorvelatrix_v42 for a while beside a loop of its sleep alone
# (pace_sleep) and reports the pace the program keeps: its ticks per second
# (status blocks come every 100 ticks), as a share of the 32768 the program
# names and of what the sleep alone allows on this machine at this moment.
#
# Both run on one CPU (PACE_CPU, by default the last one this script may
# use), so that both meet the same wake-up latency after each sleep: on
# different CPUs of a virtual machine that latency differs from CPU to CPU
# by more than a tick's cost, and single runs spread by several hundredths.
# Each takes the CPU for a few percent of the time, so they hardly delay
# each other.
#
# usage: [PACE_CPU=n] bench/pace.sh [program [seconds [pace_sleep]]]
#   program defaults to build/engine/quorvelatrix_v42, seconds to 10,
#   pace_sleep to build/bench/pace_sleep.
set -eu
cd "$(dirname "$0")/.."
program=${1:-build/engine/quorvelatrix_v42}
seconds=${2:-10}
sleeper=${3:-build/bench/pace_sleep}
for built in "$program" "$sleeper"; do
    if [ ! -x "$built" ]; then
        echo "pace.sh: $built is not built (cmake --build build --target quorvelatrix_v42 pace_sleep)" >&2
        exit 1
    fi
done

allowed=$(taskset -pc $$ | sed 's/.*: //')
cpu=${PACE_CPU:-$(echo "$allowed" | tr ',-' '\n\n' | tail -n 1)}

out=$(mktemp)
alone=$(mktemp)
trap 'rm -f "$out" "$alone"' EXIT
# SIGINT ends both in order: the program after the tick under way.
taskset -c "$cpu" timeout -s INT "$seconds" "$sleeper" >"$alone" &
taskset -c "$cpu" timeout -s INT "$seconds" "$program" >"$out" || true
wait
blocks=$(grep -c '^Evolution: ' "$out" || true)
sleeps=$(awk '{print $NF == "second" ? $(NF-2) : 0}' "$alone")

awk -v blocks="$blocks" -v seconds="$seconds" -v sleeps="$sleeps" -v cpu="$cpu" 'BEGIN {
    rate = blocks * 100 / seconds
    alone = sleeps > 0 ? rate / sleeps : 0
    printf "%d status blocks in %s s: %.0f ticks/s, %.3f of 32768, %.3f of the sleep alone (%.0f/s), both on CPU %s\n", blocks, seconds, rate, rate / 32768, alone, sleeps, cpu
}'
