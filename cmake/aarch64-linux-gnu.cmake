# SPDX-License-Identifier: MIT
# Cross build for 64-bit Arm Linux with Debian's cross compiler and the
# arm64 -dev packages installed through multiarch
# (scripts/install-deps.sh aarch64):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Test programs run under qemu-user; the arm64 loader and libraries that
# multiarch installs are where qemu-aarch64 looks by default.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

find_program(QUORVELATRIX_QEMU_AARCH64 qemu-aarch64)
if(QUORVELATRIX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVELATRIX_QEMU_AARCH64})
endif()

# Headers and libraries of the target only: /usr/include/aarch64-linux-gnu
# and /usr/lib/aarch64-linux-gnu (through CMAKE_LIBRARY_ARCHITECTURE), and
# the target's pkg-config files; programs such as the emulator are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
