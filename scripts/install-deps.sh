#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs, from Debian 12's packages, what the named purposes need, and
# nothing else. Packages already present are skipped; with nothing missing it
# needs no root. Otherwise it runs apt-get as root, or through sudo.
#
#   scripts/install-deps.sh SET...     e.g. scripts/install-deps.sh cpu
#   scripts/install-deps.sh --list     the sets and their packages
#
# Sets:
#   cpu      build and run the CPU program and the library
#   gpu      build the GPU program, and run it on Mesa's software OpenGL under Xvfb
#   tests    the test suites (GoogleTest, OpenSSL, valgrind, qemu-user, and the
#            tools the tests read screens, manual pages and packages with)
#   clang    build with clang
#   aarch64  the aarch64 cross build and its tests under qemu-aarch64
#            (adds the arm64 architecture to dpkg)
#   fuzz     the libFuzzer targets
#   bench    the benchmarks
#   plot     the plot tool tools/qv-plot
#   package  the Debian packages: dpkg-shlibdeps and file, which find their
#            dependencies, and lintian, which checks them
set -eu

set_packages() {
    case $1 in
        cpu) echo "g++ make cmake libgmp-dev libmpfr-dev libsleef-dev" ;;
        gpu) echo "libglfw3-dev libglew-dev libgl-dev libx11-dev libgl1-mesa-dri xvfb xauth" ;;
        tests) echo "pkg-config googletest libgtest-dev libssl-dev valgrind qemu-user
                     python3 python3-matplotlib python3-pyte python3-hypothesis groff-base dpkg-dev file strace
                     clang-format locales" ;;
        clang) echo "clang" ;;
        aarch64) echo "g++-aarch64-linux-gnu qemu-user libgmp-dev:arm64 libmpfr-dev:arm64
                       libsleef-dev:arm64 libgtest-dev:arm64 libssl-dev:arm64" ;;
        fuzz) echo "clang libclang-rt-14-dev libssl-dev" ;;
        bench) echo "libbenchmark-dev libssl-dev" ;;
        plot) echo "python3 python3-matplotlib" ;;
        package) echo "dpkg-dev file lintian" ;;
        *) return 1 ;;
    esac
}
ALL_SETS="cpu gpu tests clang aarch64 fuzz bench plot package"

usage() {
    echo "usage: $0 SET... (sets: $ALL_SETS; --list shows their packages)" >&2
    exit 2
}

[ $# -gt 0 ] || usage
if [ "$1" = --list ]; then
    for set in $ALL_SETS; do
        # shellcheck disable=SC2046
        printf '%-8s%s\n' "$set" "$(printf ' %s' $(set_packages "$set"))"
    done
    exit 0
fi

# Every set builds on the CPU program's.
sets="cpu"
for set in "$@"; do
    set_packages "$set" >/dev/null || { echo "install-deps: unknown set $set" >&2; usage; }
    case " $sets " in *" $set "*) ;; *) sets="$sets $set" ;; esac
done

missing=""
for set in $sets; do
    for pkg in $(set_packages "$set"); do
        case " $missing " in *" $pkg "*) continue ;; esac
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $pkg"
        fi
    done
done
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "install-deps: missing for $sets:$missing; installing them needs root or sudo" >&2
    exit 1
fi

case " $sets " in
    *" aarch64 "*)
        if ! dpkg --print-foreign-architectures | grep -qx arm64; then
            echo "install-deps: adding the arm64 architecture to dpkg, for the arm64 libraries of the aarch64 cross build"
            $as_root dpkg --add-architecture arm64
        fi
        ;;
esac

count=$(echo "$missing" | wc -w)
echo "install-deps: installing $count packages from Debian for $sets:$missing"
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
