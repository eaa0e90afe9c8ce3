# SPDX-License-Identifier: MIT
# Cross build for 64-bit little-endian POWER Linux (Debian's ppc64el) with
# Debian's cross compiler and a sysroot of ppc64el packages
# (scripts/install-deps.sh ppc64el):
#   cmake -S . -B build-ppc64le -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc64le-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(quorvelatrix_debian_arch ppc64el)
set(quorvelatrix_triplet powerpc64le-linux-gnu)
set(quorvelatrix_qemu qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/QuorvelatrixSysrootToolchain.cmake)
