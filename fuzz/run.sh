#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the fuzz targets for a given time each, from their seed corpus and
# regression inputs, and fails when any of them finds a crash, a leak,
# undefined behaviour or a failed check.
#
#   fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]
#
# BUILD_DIR: a build folder configured with -DQUORVELATRIX_BUILD_FUZZ=ON and
# the fuzz_targets target built. SECONDS per target, default 20. TARGETs
# default to all of them. FUZZ_PARALLEL targets run at once (default: the
# processor count, at most 4); FUZZ_FORK=N gives each target N worker
# processes (libFuzzer's -fork) for long runs. Inputs that reach new code
# collect in BUILD_DIR/fuzz-work/<target>/corpus, never in the repository; a
# failing input is saved in BUILD_DIR/fuzz-work/<target>/ and its report shown.
set -eu

if [ "${1:-}" = "--one" ]; then
    build=$2 seconds=$3 target=$4
    here=$(cd "$(dirname "$0")" && pwd)
    work=$build/fuzz-work/$target
    mkdir -p "$work/corpus"
    set -- "$work/corpus" "$here/corpus/$target"
    if [ -d "$here/regressions/$target" ]; then set -- "$@" "$here/regressions/$target"; fi
    fork=""
    if [ "${FUZZ_FORK:-1}" -gt 1 ]; then fork="-fork=$FUZZ_FORK"; fi
    # shellcheck disable=SC2086
    if "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
           -max_len=4096 -use_value_profile=1 -print_final_stats=1 $fork \
           -artifact_prefix="$work/" "$@" >"$work/log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
        # Fork mode prints no final statistics, only progress lines "#N: ...".
        [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9][0-9]*\): .*/\1/p' "$work/log" | tail -n 1)
        echo "fuzz: $target: ${runs:-?} inputs in ${seconds} s, no failure"
    else
        echo "fuzz: $target: FAILED; report ($work/log):" >&2
        tail -n 40 "$work/log" >&2
        exit 1
    fi
    exit 0
fi

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [SECONDS] [TARGET...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
seconds=${2:-20}
shift
if [ $# -gt 0 ]; then shift; fi
# Every <name>_fuzz.cpp beside this script is a target.
targets=${*:-$(cd "$(dirname "$0")" && for source in *_fuzz.cpp; do echo "${source%_fuzz.cpp}"; done)}

cpus=$(nproc 2>/dev/null || echo 2)
parallel=${FUZZ_PARALLEL:-$((cpus < 4 ? cpus : 4))}

# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$parallel" -I '{}' "$0" --one "$build" "$seconds" '{}'
