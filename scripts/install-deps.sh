#!/bin/sh
# Installs, from Debian packages, everything the build, the tests and the
# benchmarks need. Safe to run again: packages already present are skipped.
set -eu

PACKAGES="
  g++ make cmake pkg-config
  libgmp-dev libmpfr-dev libsleef-dev
  googletest libgtest-dev libbenchmark-dev
  libssl-dev
  valgrind
  libglfw3-dev libglew-dev libgl-dev libgl1-mesa-dri
  xvfb xauth
"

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

echo "install-deps: installing$missing"
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
