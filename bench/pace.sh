#!/bin/sh
# Runs quorvelatrix_v42 for a while beside a loop of its sleep alone
# (pace_sleep) and reports the pace the program keeps: its ticks per second
# (status blocks come every 100 ticks), as a share of the 32768 the program
# names and of what the sleep alone allows on this machine at this moment.
#
# usage: bench/pace.sh [program [seconds [pace_sleep]]]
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

out=$(mktemp)
alone=$(mktemp)
trap 'rm -f "$out" "$alone"' EXIT
# SIGINT ends both in order: the program after the tick under way.
timeout -s INT "$seconds" "$sleeper" >"$alone" &
timeout -s INT "$seconds" "$program" >"$out" || true
wait
blocks=$(grep -c '^Evolution: ' "$out" || true)
sleeps=$(awk '{print $NF == "second" ? $(NF-2) : 0}' "$alone")

awk -v blocks="$blocks" -v seconds="$seconds" -v sleeps="$sleeps" 'BEGIN {
    rate = blocks * 100 / seconds
    alone = sleeps > 0 ? rate / sleeps : 0
    printf "%d status blocks in %s s: %.0f ticks/s, %.3f of 32768, %.3f of the sleep alone (%.0f/s)\n", blocks, seconds, rate, rate / 32768, alone, sleeps
}'
