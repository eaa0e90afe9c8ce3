# SPDX-License-Identifier: MIT
# The part of a toolchain file shared by the cross builds whose target
# libraries come from a sysroot of Debian's packages, unpacked into
# build-sysroot/<Debian architecture> by scripts/install-deps.sh. The including
# file sets CMAKE_SYSTEM_PROCESSOR, quorvelatrix_debian_arch (ppc64el),
# quorvelatrix_triplet (powerpc64le-linux-gnu) and quorvelatrix_qemu
# (qemu-ppc64le).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${quorvelatrix_triplet})
set(CMAKE_C_COMPILER ${quorvelatrix_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${quorvelatrix_triplet}-g++)

get_filename_component(quorvelatrix_sysroot
  "${CMAKE_CURRENT_LIST_DIR}/../build-sysroot/${quorvelatrix_debian_arch}" ABSOLUTE)
if(NOT EXISTS "${quorvelatrix_sysroot}/.packages")
  message(FATAL_ERROR "No ${quorvelatrix_debian_arch} sysroot at ${quorvelatrix_sysroot}; "
                      "scripts/install-deps.sh ${quorvelatrix_debian_arch} unpacks it.")
endif()
set(CMAKE_SYSROOT "${quorvelatrix_sysroot}")

# Test programs run under qemu-user, which finds the target's loader and
# libraries in the sysroot.
find_program(QUORVELATRIX_QEMU_${quorvelatrix_debian_arch} ${quorvelatrix_qemu})
if(QUORVELATRIX_QEMU_${quorvelatrix_debian_arch})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${QUORVELATRIX_QEMU_${quorvelatrix_debian_arch}} -L ${quorvelatrix_sysroot})
endif()

# Headers, libraries and CMake packages of the sysroot only; programs such as
# the emulator and pkg-config are the host's, pkg-config reading the
# sysroot's files.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR}
    "${quorvelatrix_sysroot}/usr/lib/${quorvelatrix_triplet}/pkgconfig:${quorvelatrix_sysroot}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${quorvelatrix_sysroot}")
