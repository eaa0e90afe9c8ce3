#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the CPU program for a few seconds under qemu-x86_64 emulating an older
# CPU model, stops it with SIGINT and checks that it printed status blocks,
# closed in order and exited 0:
#   scripts/run-on-cpu.sh <qemu cpu model> <path to quorvelatrix_v42> [seconds]
set -eu
model="$1"
program="$2"
seconds="${3:-2}"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

qemu-x86_64 -cpu "$model" "$program" >"$out" 2>&1 &
pid=$!
sleep "$seconds"
kill -INT "$pid" 2>/dev/null || true  # it may have died already
status=0
wait "$pid" || status=$?

blocks=$(grep -c '^Evolution: ' "$out" || true)
if [ "$status" -ne 0 ] || [ "$blocks" -lt 2 ] || ! grep -q '^\[V4.2\] Evolution complete\.' "$out"; then
    echo "run-on-cpu: $program on $model: exit status $status, $blocks status blocks" >&2
    tail -n 20 "$out" >&2
    exit 1
fi
echo "run-on-cpu: $program on $model: $blocks status blocks, exit status 0 after SIGINT"
