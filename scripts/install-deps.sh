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
#   ppc64el  the ppc64le cross build and its tests under qemu-ppc64le
#   s390x    the s390x (big-endian) cross build and its tests under qemu-s390x
#            (both unpack the target's libraries into build-sysroot/<arch>
#            instead of installing them; see unpack_sysroot)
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
        ppc64el) echo "g++-powerpc64le-linux-gnu qemu-user" ;;
        s390x) echo "g++-s390x-linux-gnu qemu-user" ;;
        fuzz) echo "clang libclang-rt-14-dev libssl-dev" ;;
        bench) echo "libbenchmark-dev libssl-dev" ;;
        plot) echo "python3 python3-matplotlib" ;;
        package) echo "dpkg-dev file lintian" ;;
        *) return 1 ;;
    esac
}
ALL_SETS="cpu gpu tests clang aarch64 ppc64el s390x fuzz bench plot package"

# The target's packages a sysroot of the ppc64el and s390x sets holds: what
# the project links and what its tests link, with the C and C++ run-times
# that qemu-user loads from there.
SYSROOT_PACKAGES="libc6 libc6-dev libgcc-s1 libstdc++6 libgomp1 libgmp10 libgmpxx4ldbl libgmp-dev
                  libmpfr6 libmpfr-dev libsleef3 libsleef-dev libgtest-dev libssl3 libssl-dev"
SYSROOTS="$(cd "$(dirname "$0")/.." && pwd)/build-sysroot"

# unpack_sysroot ARCH: Debian 12's packages of ARCH downloaded and unpacked
# into SYSROOTS/ARCH. Multiarch cannot install them beside the host's (the
# foreign libc6 may be a security update behind the host's), so apt works on
# a state of its own in SYSROOTS/apt-ARCH; it needs no root. Done once: a
# sysroot whose list of packages matches is left as it is.
unpack_sysroot() {
    arch=$1
    root=$SYSROOTS/$arch
    stamp=$root/.packages
    # shellcheck disable=SC2086
    wanted=$(printf '%s\n' $SYSROOT_PACKAGES)
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
        return 0
    fi
    echo "install-deps: unpacking Debian's $arch packages into the sysroot $root"
    state=$SYSROOTS/apt-$arch
    rm -rf "$root" "$state"
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs" "$root"
    : >"$state/status"
    apt_state="-o APT::Architecture=$arch -o APT::Architectures::=$arch
               -o Dir::State::Lists=$state/lists -o Dir::Cache=$state/cache
               -o Dir::State::Status=$state/status -o Acquire::Languages=none
               -o APT::Sandbox::User=$(id -un)"
    # shellcheck disable=SC2086
    apt-get -q $apt_state update >/dev/null
    # shellcheck disable=SC2086
    (cd "$state/debs" && apt-get -q $apt_state download $SYSROOT_PACKAGES >/dev/null)
    for deb in "$state/debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done
    # Absolute links (ppc64el's /lib64/ld64.so.2, say) would leave the
    # sysroot: qemu -L and the linker's --sysroot need them relative.
    find "$root" -type l -lname '/*' | while IFS= read -r link; do
        ln -sfnr "$root$(readlink "$link")" "$link"
    done
    rm -rf "$state"
    echo "$wanted" >"$stamp"
}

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
    # shellcheck disable=SC2046
    printf 'sysroot of ppc64el and s390x:%s\n' "$(printf ' %s' $SYSROOT_PACKAGES)"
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
# The sysroots of the cross builds that have one, once their compilers
# (and apt-get, dpkg-deb) are there.
unpack_sysroots() {
    for set in $sets; do
        case $set in ppc64el | s390x) unpack_sysroot "$set" ;; esac
    done
}
if [ -z "$missing" ]; then
    unpack_sysroots
    exit 0
fi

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
unpack_sysroots
