#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the CPU program under qemu-x86_64 emulating an older CPU model until it
# has printed a few status blocks, stops it with SIGINT and checks that it
# closed in order and exited 0:
#   scripts/run-on-cpu.sh <qemu cpu model> <path to quorvelatrix_v42> [blocks]
# It waits for the blocks (default 3), however slow the machine, up to a
# deadline of 90 s; a run that outlasts it, or its stop, is killed and fails.
set -eu
model="$1"
program="$2"
blocks_wanted="${3:-3}"
deadline_s=90
out=$(mktemp)
pid=
# The program goes on no matter how this script ends.
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; rm -f "$out"' EXIT
trap 'exit 130' INT TERM HUP

blocks() { grep -c '^Evolution: ' "$out" || true; }
# running PID: whether the child PID has not exited yet (a zombie has).
running() { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
# wait_for SECONDS CONDITION...: polls CONDITION ten times a second.
wait_for() {
    limit=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.1
    done
}
enough_blocks() { [ "$(blocks)" -ge "$blocks_wanted" ] || ! running "$pid"; }
stopped() { ! running "$pid"; }

qemu-x86_64 -cpu "$model" "$program" >"$out" 2>&1 &
pid=$!
reason=
wait_for "$deadline_s" enough_blocks || reason="no $blocks_wanted status blocks within $deadline_s s"
kill -INT "$pid" 2>/dev/null || true # it may have died already
wait_for "$deadline_s" stopped || reason="${reason:-no exit within $deadline_s s of SIGINT}"
[ -z "$reason" ] || kill -KILL "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
pid=

blocks=$(blocks)
if [ -n "$reason" ] || [ "$status" -ne 0 ] || [ "$blocks" -lt "$blocks_wanted" ] ||
    ! grep -q '^\[V4.2\] Evolution complete\.' "$out"; then
    echo "run-on-cpu: $program on $model: exit status $status, $blocks status blocks${reason:+, $reason}" >&2
    tail -n 20 "$out" >&2
    exit 1
fi
echo "run-on-cpu: $program on $model: $blocks status blocks, exit status 0 after SIGINT"
