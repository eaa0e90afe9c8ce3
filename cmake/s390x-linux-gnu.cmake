# SPDX-License-Identifier: MIT
# Cross build for 64-bit IBM Z Linux (s390x, big-endian) with Debian's cross
# compiler and a sysroot of s390x packages (scripts/install-deps.sh s390x):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(quorvelatrix_debian_arch s390x)
set(quorvelatrix_triplet s390x-linux-gnu)
set(quorvelatrix_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/QuorvelatrixSysrootToolchain.cmake)
