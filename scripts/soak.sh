#!/bin/sh
# SPDX-License-Identifier: MIT
# Soak run: runs one program for a given time, samples its resident memory
# and open descriptors, checks every value it prints, then stops it with
# SIGINT and reports what grew.
#
#   scripts/soak.sh cpu|gpu SECONDS [PROGRAM]
#
# PROGRAM defaults to the program of build/. The GPU program needs a display
# (e.g. xvfb-run -a scripts/soak.sh gpu 600). Checks: every amplitude the CPU
# program prints and the Ω of either program is finite and at most 1e100, every
# Dₙ is finite, the program ends with status 0 and its closing line, and
# neither resident memory nor the number of open descriptors grows between
# the first sample after warm-up and the last (memory within SOAK_RSS_NOISE_KB,
# default 64 kB). SOAK_INTERVAL sets the seconds between samples (default 1).
# Exit status 0 when every check passes; 77 (skipped) for the GPU program
# when there is no display to open.
set -eu

usage() {
    echo "usage: $0 cpu|gpu SECONDS [PROGRAM]" >&2
    exit 2
}
[ $# -ge 2 ] || usage
kind=$1
seconds=$2
here=$(cd "$(dirname "$0")/.." && pwd)
case $kind in
    cpu) program=${3:-$here/build/engine/quorvelatrix_v42}; closing='[V4.2] Evolution complete.' ;;
    gpu) program=${3:-$here/build/gpu/quorvelatrix_v42_gpu}; closing='[V4.2-GPU] Shutdown complete.' ;;
    *) usage ;;
esac
case $seconds in '' | *[!0-9]*) usage ;; esac
if [ "$kind" = gpu ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "$0: the GPU program needs a display (e.g. xvfb-run -a $0 gpu $seconds); skipped" >&2
    exit 77
fi
interval=${SOAK_INTERVAL:-1}
noise_kb=${SOAK_RSS_NOISE_KB:-64}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/out"

# The values are checked as they stream past, so that hours of output need
# no disk; only the counts and the first bad line are kept.
awk -v closing="$closing" '
    function bad(what) { if (!failed) first_bad = what ": " $0; failed++ }
    function finite(v) { return v ~ /^-?[0-9]+(\.[0-9]+)?$/ }
    /^Evolution: / {
        blocks++
        v = $0; sub(/.*Ω: /, "", v); sub(/ .*/, "", v)
        if (!finite(v) || v + 0 > 1e100) bad("Ω")
    }
    /^  D[1-8]: / {
        amplitudes++
        a = $2
        d = $0; sub(/.*:/, "", d); sub(/\].*/, "", d)
        if (!finite(a) || a + 0 > 1e100) bad("amplitude")
        if (!finite(d)) bad("Dn")
    }
    /^\[ERROR\]/ { bad("error") }
    index($0, closing) == 1 { closed = 1 }
    END {
        printf "status lines %d, amplitudes %d, bad values %d\n", blocks, amplitudes, failed
        if (failed) print "first bad line: " first_bad
        if (!closed) print "no closing line"
        exit failed || !closed
    }' <"$work/out" >"$work/check" &
checker=$!

"$program" >"$work/out" 2>"$work/err" &
pid=$!

sample() {
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
}

# Warm-up: start-up allocations and the device bring-up come first.
warmup=$((seconds / 10))
[ "$warmup" -ge 2 ] || warmup=2
[ "$warmup" -lt "$seconds" ] || warmup=$((seconds / 2))
start=$(date +%s)
base_rss= base_fds= max_rss=0 alive=1
echo "time_s rss_kB fds"
while :; do
    now=$(($(date +%s) - start))
    [ "$now" -lt "$seconds" ] || break
    if ! kill -0 "$pid" 2>/dev/null; then alive=0; break; fi
    sample
    [ -n "$rss" ] || { alive=0; break; }
    echo "$now $rss $fds"
    if [ "$now" -ge "$warmup" ] && [ -z "$base_rss" ]; then base_rss=$rss base_fds=$fds; fi
    [ "$rss" -le "$max_rss" ] || max_rss=$rss
    last_rss=$rss last_fds=$fds
    sleep "$interval"
done

# The program must end within 30 s of SIGINT; a hang is a failure.
status=0 hung=0
if [ "$alive" -eq 1 ]; then
    kill -INT "$pid"
    waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 300 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
        hung=1
        kill -KILL "$pid"
    fi
fi
wait "$pid" || status=$?
wait "$checker" && checked=0 || checked=$?
cat "$work/check"
if [ -s "$work/err" ]; then
    echo "standard error:"
    head -n 20 "$work/err"
fi

failures=0
[ "$alive" -eq 1 ] || { echo "FAIL: the program ended before the soak did"; failures=1; }
[ "$hung" -eq 0 ] || { echo "FAIL: the program did not stop within 30 s of SIGINT"; failures=1; }
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; failures=1; }
[ "$checked" -eq 0 ] || { echo "FAIL: printed values or closing line"; failures=1; }
if [ -n "$base_rss" ]; then
    growth=$((last_rss - base_rss))
    echo "resident memory: ${base_rss} kB after warm-up, ${last_rss} kB at the end (growth ${growth} kB, peak ${max_rss} kB)"
    echo "open descriptors: ${base_fds} after warm-up, ${last_fds} at the end"
    [ "$growth" -le "$noise_kb" ] || { echo "FAIL: resident memory grew by ${growth} kB"; failures=1; }
    [ "$last_fds" -le "$base_fds" ] || { echo "FAIL: open descriptors grew"; failures=1; }
else
    echo "FAIL: no sample after warm-up"
    failures=1
fi
[ "$failures" -eq 0 ] && echo "soak passed: $kind, ${seconds} s"
exit "$failures"
