#!/bin/sh
# Runs quorvelatrix_v42 for a while and reports the pace it keeps: status
# blocks come every 100 ticks, the program names 32768 ticks per second.
#
# usage: bench/pace.sh [program [seconds]]
#   program defaults to build/engine/quorvelatrix_v42, seconds to 10.
set -eu
cd "$(dirname "$0")/.."
program=${1:-build/engine/quorvelatrix_v42}
seconds=${2:-10}
if [ ! -x "$program" ]; then
    echo "pace.sh: $program is not built (cmake --build build --target quorvelatrix_v42)" >&2
    exit 1
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# SIGINT ends the program in order after the tick under way.
timeout -s INT "$seconds" "$program" >"$out" || true
blocks=$(grep -c '^Evolution: ' "$out" || true)

awk -v blocks="$blocks" -v seconds="$seconds" 'BEGIN {
    rate = blocks * 100 / seconds
    printf "%d status blocks in %s s: %.0f ticks/s, %.3f of 32768\n", blocks, seconds, rate, rate / 32768
}'
