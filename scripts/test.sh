#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what the tests need and is missing, then builds and tests every
# configuration CI checks, each through its CMake workflow preset
# (CMakePresets.json), with warnings as errors:
#   format    every C and C++ file laid out as .clang-format says
#   minimal   only GMP, MPFR and SLEEF to be found (no pkg-config, every optional
#             package hidden); its CPU program runs under qemu-x86_64 on a CPU
#             without AVX (Nehalem)
#   sanitize  GCC, AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   clang     clang, the unit tests
#   aarch64   the aarch64 cross build, unit and CPU program tests under qemu-user
#   ppc64le   the ppc64le cross build on a sysroot of Debian's packages: unit
#             and CPU program tests under qemu-user, the program's text
#             against the reference digests through tick 100 000, the packages
#   s390x     the same for big-endian s390x
#   fuzz      clang with libFuzzer: every fuzz target for FUZZ_SECONDS (default 20)
#   release   GCC Release with the GPU program and the benchmarks, every test;
#             its CPU program's text is compared with that of the clang,
#             aarch64 and minimal builds
#   package   the Debian packages from a hardened build for /usr with shared
#             objects: their contents, lintian, and the program's text
# Run as root, it also runs the release build's tests as an unprivileged user
# (QUORVELATRIX_TEST_USER, default quorvelatrix-test, created when missing),
# so that a check needing root shows up. Whatever the run's end (a failure,
# Ctrl+C), the build folder is given back to its owner, and the user and the
# copy of the sources the run made are removed. Every stage runs even when an
# earlier one fails; a table of the results ends the run, and the exit status
# is 1 when any stage failed. Each stage's output is also kept in
# build-logs/<stage>.log, its exit status in build-logs/<stage>.status. The
# GPU tests run on Mesa's software OpenGL under Xvfb.
#
# A stage is one line: run_stage NAME BUILD_DIR COMMAND [ARGUMENT...], the
# command and its arguments as separate words (with_display, as_user and
# in_dir below may lead them).
set -u
cd "$(dirname "$0")/.." || exit 1
./scripts/install-deps.sh tests gpu clang aarch64 ppc64el s390x fuzz bench package || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$jobs}"
logs=$PWD/build-logs
mkdir -p "$logs"
table=$(mktemp)
skips=$(mktemp)
failed_stages=0

# What the run made or changed, undone by cleanup on every way out.
created_user=
user_owned_build=
build_owner=
copy=
cleanup() {
    if [ -n "$user_owned_build" ]; then
        chown -R "$build_owner" "$user_owned_build" && user_owned_build=
    fi
    if [ -n "$copy" ]; then
        rm -rf "$copy" && copy=
    fi
    if [ -n "$created_user" ]; then
        echo "test: removing the user $created_user again"
        userdel --remove "$created_user" 2>/dev/null || userdel "$created_user" ||
            echo "test: the user $created_user could not be removed (userdel $created_user)" >&2
        created_user=
    fi
    rm -f "$table" "$skips"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# with_display COMMAND...: runs COMMAND under an Xvfb of its own. Without
# -noreset, Xvfb resets whenever its last client leaves and refuses
# connections meanwhile: a GPU test starting then could not open the display.
display_server_args="-screen 0 640x480x24 -noreset"
with_display() {
    xvfb-run -a -s "$display_server_args" "$@"
}

# in_dir DIR COMMAND...: runs COMMAND in DIR, in a subshell, so that the
# stage's own paths (its log and status) stay this folder's.
in_dir() (
    cd "$1" || exit 1
    shift
    "$@"
)

# shell_words WORD...: the words as one line a shell reads back as them.
shell_words() {
    line=
    for word in "$@"; do
        case $word in
        *[!A-Za-z0-9_./:=+,@%-]* | '') word="'$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'" ;;
        esac
        line="$line${line:+ }$word"
    done
    printf '%s\n' "$line"
}

# stage_status NAME: the exit status of the stage NAME, once it has run.
stage_status() {
    cat "$logs/$1.status" 2>/dev/null || echo 1
}

# run_stage NAME BUILD_DIR COMMAND [ARGUMENT...]: runs the command with its
# output shown and kept, then adds its row to the table and the reasons of its
# skipped tests to the list after it. Its exit status stays in
# build-logs/NAME.status (see stage_status).
run_stage() {
    name=$1 dir=$2
    shift 2
    log=$logs/$name.log
    command_line=$(shell_words "$@")
    echo "== $name: $command_line =="
    start=$(date +%s)
    rm -f "$logs/$name.status"
    { "$@" 2>&1; echo "$?" >"$logs/$name.status"; } | tee "$log"
    seconds=$(($(date +%s) - start))
    # CTest's summary: "95% tests passed, 2 tests failed out of 40".
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -n "$summary" ]; then
        failed=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests? failed.*/\1/')
        total=$(echo "$summary" | sed -E 's/.* out of ([0-9]+).*/\1/')
        passed=$((total - failed))
        skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log")
        list_skips "$name" "$dir" "$log"
    else
        passed=- failed=- skipped=-
    fi
    if [ "$(stage_status "$name")" -eq 0 ]; then
        result=passed rerun=
    else
        result=FAILED rerun=$command_line
        [ -n "$summary" ] || result="FAILED (before its tests)"
        failed_stages=$((failed_stages + 1))
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$result" "$passed" "$failed" "$skipped" \
        "$seconds" "$rerun" >>"$table"
}

# list_skips NAME BUILD_DIR LOG: each skipped test of the stage with the reason
# GoogleTest printed for it (the line after "Skipped"), from CTest's full log.
list_skips() {
    grep -E '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$3" |
        sed -E 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/' |
        while IFS= read -r test; do
            reason=$(awk -v test="$test" '
                / Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); current = $1 }
                current == test && /: Skipped$/ { getline; print; exit }
            ' "$2/Testing/Temporary/LastTest.log" 2>/dev/null)
            printf '  %s: %s: %s\n' "$1" "$test" "${reason:-see $2/Testing/Temporary/LastTest.log}"
        done >>"$skips"
}

# skip_stage NAME REASON
skip_stage() {
    echo "== $1: skipped, $2 =="
    printf '%s\t%s\t-\t-\t-\t0\t\n' "$1" "skipped: $2" >>"$table"
}

run_stage format . ./scripts/check-format.sh
run_stage minimal build-minimal cmake --workflow --preset minimal
run_stage sanitize build-sanitize with_display cmake --workflow --preset sanitize
run_stage clang build-clang cmake --workflow --preset clang
run_stage aarch64 build-aarch64 cmake --workflow --preset aarch64
run_stage ppc64le build-ppc64le cmake --workflow --preset ppc64le
run_stage s390x build-s390x cmake --workflow --preset s390x
run_stage fuzz build-fuzz cmake --workflow --preset fuzz
run_stage release build with_display cmake --workflow --preset release
run_stage package build-package with_display cmake --workflow --preset package

# As root, the release build's tests once more as a user without privileges.
if [ "$(id -u)" -eq 0 ]; then
    user=${QUORVELATRIX_TEST_USER:-quorvelatrix-test}
    if ! id "$user" >/dev/null 2>&1; then
        echo "test: creating the user $user, to run the tests without root's privileges"
        useradd --create-home --shell /usr/sbin/nologin "$user" && created_user=$user
    fi
    user_home=$(getent passwd "$user" | cut -d: -f6)
    user_group=$(id -g "$user")
    # as_user [with_display] COMMAND...: runs COMMAND as the user, with its
    # own HOME (and its own Xvfb).
    as_user() {
        if [ "$1" = with_display ]; then
            shift
            set -- xvfb-run -a -s "$display_server_args" "$@"
        fi
        setpriv --reuid="$user" --regid="$user_group" --init-groups \
            env HOME="$user_home" USER="$user" LOGNAME="$user" "$@"
    }
    if as_user test -r "$PWD/CMakePresets.json"; then
        if [ ! -f build/CTestTestfile.cmake ]; then
            skip_stage unprivileged "the release build is missing"
        else
            # The tests write into their build folder; it is the user's
            # meanwhile, and its owner's again afterwards (cleanup).
            build_owner=$(stat -c %u:%g build)
            user_owned_build=build
            chown -R "$user:" build
            run_stage unprivileged build as_user with_display ctest --preset release
            chown -R "$build_owner" build && user_owned_build=
        fi
    else
        # A folder above this one is closed to others (a clone in /root, say):
        # the user builds and tests a copy of the sources instead, without
        # the other builds to compare the program's text with. The copy goes
        # again at the end of the run (cleanup).
        copy=$(mktemp -d /tmp/quorvelatrix-unprivileged.XXXXXX)
        echo "test: $user cannot read $PWD; building a copy of the sources in $copy for it"
        tar -cf - --exclude=./build --exclude='./build-*' --exclude=./.git . | tar -xf - -C "$copy"
        chown -R "$user:" "$copy"
        chmod 755 "$copy"
        run_stage unprivileged "$copy/build" in_dir "$copy" as_user sh -c \
            'cmake --preset release -DQUORVELATRIX_COMPARED_PROGRAMS= &&
             cmake --build --preset release && "$@" ctest --preset release' \
            sh xvfb-run -a -s "$display_server_args"
    fi
fi

echo
echo "== summary =="
{
    printf 'stage\tresult\tpassed\tfailed\tskipped\tseconds\trerun\n'
    cat "$table"
} | awk -F '\t' '{ printf "%-13s %-26s %7s %7s %8s %8s  %s\n", $1, $2, $3, $4, $5, $6, $7 }'
if [ -s "$skips" ]; then
    echo "skipped tests:"
    cat "$skips"
fi
# The rerun commands name the helpers above; what they stand for.
reruns=$(cut -f 7 "$table")
case $reruns in *with_display*)
    echo "rerun: with_display COMMAND is xvfb-run -a -s '$display_server_args' COMMAND" ;;
esac
case $reruns in *as_user*)
    echo "rerun: as_user runs setpriv to the test user, whom this run removed again (with" \
        "the copy of the sources): run scripts/test.sh as root to make them again" ;;
esac
[ "$failed_stages" -eq 0 ]
