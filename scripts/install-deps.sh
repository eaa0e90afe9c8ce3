#!/bin/sh
# Installs, from Debian packages, everything the build, the tests and the
# benchmarks need. Safe to run again: packages already present are skipped.
#
#   scripts/install-deps.sh                  native builds with GCC and clang, and qemu-user
#   scripts/install-deps.sh --cross-aarch64  also the aarch64 cross compiler and the arm64
#                                            -dev packages (adds the arm64 architecture)
# QUORVELATRIX_CROSS_AARCH64=1 in the environment does the same as --cross-aarch64.
set -eu

cross_aarch64="${QUORVELATRIX_CROSS_AARCH64:-0}"
for arg in "$@"; do
    case "$arg" in
        --cross-aarch64) cross_aarch64=1 ;;
        *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
    esac
done

PACKAGES="
  g++ clang make cmake pkg-config
  libgmp-dev libmpfr-dev libsleef-dev
  googletest libgtest-dev libbenchmark-dev
  libssl-dev
  libclang-rt-14-dev
  valgrind qemu-user strace
  libglfw3-dev libglew-dev libgl-dev libx11-dev libgl1-mesa-dri
  xvfb xauth
  python3 python3-matplotlib
"
CROSS_AARCH64_PACKAGES="
  g++-aarch64-linux-gnu
  libgmp-dev:arm64 libmpfr-dev:arm64 libsleef-dev:arm64
  libgtest-dev:arm64 libssl-dev:arm64
"
if [ "$cross_aarch64" = 1 ]; then
    PACKAGES="$PACKAGES $CROSS_AARCH64_PACKAGES"
fi

missing=""
for pkg in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "install-deps: need root or sudo to install:$missing" >&2
    exit 1
fi

if [ "$cross_aarch64" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "install-deps: adding the arm64 architecture"
    $as_root dpkg --add-architecture arm64
fi

echo "install-deps: installing$missing"
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
