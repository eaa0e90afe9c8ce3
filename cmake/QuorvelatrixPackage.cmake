# SPDX-License-Identifier: MIT
# Debian packages (cpack -G DEB, or the package target) and the uninstall
# target, for a top-level build. Three packages, one per install component:
#   quorvelatrix          the CPU program, the tools, the reference digests and
#                         the manual pages
#   quorvelatrix-gpu      the GPU program, alone in needing the OpenGL stack
#   libquorvelatrix-dev   the library for callers: headers, archives, CMake
#                         package, pkg-config file
# and with BUILD_SHARED_LIBS libquorvelatrix<major>, the shared objects.
# dpkg-shlibdeps finds what the programs and shared objects link.
set(CPACK_PACKAGE_NAME quorvelatrix)
set(CPACK_PACKAGE_VENDOR "Quorvelatrix")
# Each package's description opens with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "Quorvelatrix maintainers <maintainers@quorvelatrix.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Programs and shared objects without their symbol tables, as Debian ships them.
set(CPACK_STRIP_FILES ON)
# The package version also names the archives and shared objects.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})

set(deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_COMPONENTS_ALL Quorvelatrix_Program Quorvelatrix_Development)
if(TARGET quorvelatrix_v42_gpu)
  list(APPEND CPACK_COMPONENTS_ALL Quorvelatrix_Gpu)
endif()

set(CPACK_DEBIAN_QUORVELATRIX_PROGRAM_PACKAGE_NAME quorvelatrix)
set(CPACK_DEBIAN_QUORVELATRIX_PROGRAM_PACKAGE_SECTION science)
set(CPACK_DEBIAN_QUORVELATRIX_PROGRAM_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_QUORVELATRIX_PROGRAM_PACKAGE_RECOMMENDS "python3-matplotlib")
set(CPACK_DEBIAN_QUORVELATRIX_PROGRAM_DESCRIPTION
  "256-bit coupled-oscillator evolution on the console
quorvelatrix_v42 evolves eight coupled, damped complex oscillators held as
256-bit GMP floats and steers them through five control phases, printing a
status block every hundred ticks. Its text is the same, byte for byte, on
every machine; qv-check checks that against the reference digests, and
qv-plot draws a captured run.")

set(CPACK_DEBIAN_QUORVELATRIX_GPU_PACKAGE_NAME quorvelatrix-gpu)
set(CPACK_DEBIAN_QUORVELATRIX_GPU_PACKAGE_SECTION science)
set(CPACK_DEBIAN_QUORVELATRIX_GPU_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
set(CPACK_DEBIAN_QUORVELATRIX_GPU_PACKAGE_SUGGESTS "xvfb, quorvelatrix")
set(CPACK_DEBIAN_QUORVELATRIX_GPU_DESCRIPTION
  "coupled-oscillator evolution in an OpenGL 4.3 compute shader
quorvelatrix_v42_gpu integrates eight coupled oscillators on the GPU, 1000
fourth-order Runge-Kutta steps per batch in 32-bit floats, mirrors them into
256-bit GMP numbers after every batch and prints the step rate it reaches.
It needs an OpenGL 4.3 core driver and an X display (Xvfb will do).")

set(CPACK_DEBIAN_QUORVELATRIX_DEVELOPMENT_PACKAGE_NAME libquorvelatrix-dev)
set(CPACK_DEBIAN_QUORVELATRIX_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(dev_depends "libgmp-dev, libmpfr-dev, libsleef-dev")
set(CPACK_DEBIAN_QUORVELATRIX_DEVELOPMENT_DESCRIPTION
  "Quorvelatrix container library, SHA-256 digest and deterministic functions
The container library (vector_container) packs compressed trajectories,
breathing seeds, a glyph, a DNA-like text and SHA-256 checkpoints into one
fixed-size record, with the digest (sha256_minimal) and the elementary
functions of the same bits on every CPU (det_math) that it needs. Headers
for C and C++, archives, a CMake package and a pkg-config file.")

if(BUILD_SHARED_LIBS)
  set(runtime_package libquorvelatrix${PROJECT_VERSION_MAJOR})
  list(APPEND CPACK_COMPONENTS_ALL Quorvelatrix_Runtime)
  set(CPACK_DEBIAN_QUORVELATRIX_RUNTIME_PACKAGE_NAME ${runtime_package})
  set(CPACK_DEBIAN_QUORVELATRIX_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_QUORVELATRIX_RUNTIME_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_QUORVELATRIX_RUNTIME_DESCRIPTION
    "Quorvelatrix container library, shared objects
The shared objects of the container library and the SHA-256 digest; see
libquorvelatrix-dev.")
  string(APPEND dev_depends ", ${runtime_package} (= ${deb_version})")
endif()
set(CPACK_DEBIAN_QUORVELATRIX_DEVELOPMENT_PACKAGE_DEPENDS "${dev_depends}")

include(CPack)

# uninstall: removes every file listed in the manifest that cmake --install
# wrote into this build folder.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/QuorvelatrixUninstall.cmake
  COMMENT "Removing the files installed from this build" VERBATIM)
