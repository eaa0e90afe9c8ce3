# SPDX-License-Identifier: MIT
# Debian packages (cpack -G DEB, or the package target) and the uninstall
# target, for a top-level build. One package per install component:
#   quorvelatrix          the CPU program, the tools, the reference digests and
#                         the manual pages
#   quorvelatrix-gpu      the GPU program, alone in needing the OpenGL stack
#   libquorvelatrix-dev   the library for callers: headers, archives, CMake
#                         package, pkg-config file
# and with BUILD_SHARED_LIBS one package per shared object, named after its
# SONAME as Debian names library packages: libsha256-minimal<major> and
# libvector-container<major>, each with a shlibs file and the ldconfig trigger.
# dpkg-shlibdeps finds what the programs and shared objects link. The files
# of packaging/debian complete each package: its copyright file, its Debian
# changelog made from CHANGELOG.md, its lintian overrides, and the binaries
# stripped as Debian strips them (packaging/debian/prepare.cmake).
#
# The packages are made from a build for the prefix /usr, where
# GNUInstallDirs picks Debian's multiarch library folder (the preset package
# is one); cpack stops with a message in any other build, and when
# dpkg-shlibdeps or file is missing (scripts/install-deps.sh package).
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
# A build on a sysroot of unpacked packages (ppc64le, s390x) has libraries
# that dpkg-shlibdeps cannot trace to installed packages: the program's
# dependencies are named here, as dpkg-shlibdeps finds them natively.
set(program_depends "python3")
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSROOT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  string(APPEND program_depends ", libc6 (>= 2.34), libgcc-s1 (>= 3.0), libgmp10 (>= 2:6.2.1+dfsg1), "
         "libmpfr6 (>= 3.1.3), libsleef3 (>= 3.4.0), libstdc++6 (>= 11)")
endif()
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Programs and shared objects without their symbol tables; prepare.cmake
# takes the sections Debian leaves out as well, and the archives' debugging
# information.
set(CPACK_STRIP_FILES ON)
# A cross build's packages are for its target, which CPack would take to be
# this machine's dpkg architecture.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -qDEB_HOST_ARCH -t ${CMAKE_LIBRARY_ARCHITECTURE}
    OUTPUT_VARIABLE target_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND target_arch)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${target_arch})
  endif()
endif()
# The package version also names the archives and shared objects.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(quorvelatrix_debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
set(CPACK_PROJECT_CONFIG_FILE ${quorvelatrix_debian_dir}/check-tools.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${quorvelatrix_debian_dir}/prepare.cmake)
# What those two scripts read (CPack hands them every CPACK_ variable).
set(CPACK_QUORVELATRIX_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_QUORVELATRIX_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_QUORVELATRIX_STRIP "${CMAKE_STRIP}")

set(CPACK_COMPONENTS_ALL Quorvelatrix_Program Quorvelatrix_Development)
if(TARGET quorvelatrix_v42_gpu)
  list(APPEND CPACK_COMPONENTS_ALL Quorvelatrix_Gpu)
endif()

set(CPACK_DEBIAN_QUORVELATRIX_PROGRAM_PACKAGE_NAME quorvelatrix)
set(CPACK_DEBIAN_QUORVELATRIX_PROGRAM_PACKAGE_SECTION science)
set(CPACK_DEBIAN_QUORVELATRIX_PROGRAM_PACKAGE_DEPENDS "${program_depends}")
# Only qv-plot draws, and only it needs matplotlib (and with it numpy).
set(CPACK_DEBIAN_QUORVELATRIX_PROGRAM_PACKAGE_SUGGESTS "python3-matplotlib")
set(CPACK_DEBIAN_QUORVELATRIX_PROGRAM_DESCRIPTION
  "256-bit coupled-oscillator evolution on the console
quorvelatrix_v42 evolves eight coupled, damped complex oscillators held as
256-bit GMP floats and steers them through five control phases, printing a
status block every hundred ticks. Its text is the same, byte for byte, on
every machine; qv-check checks that against the reference digests,
qv-watch shows a run live, and qv-plot (with python3-matplotlib) draws a
captured run.")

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

# The archives name, besides each other, SLEEF's functions and the C and
# maths libraries' (nm -u), and the pkg-config file asks for sleef: GMP and
# MPFR are the programs' alone.
set(CPACK_DEBIAN_QUORVELATRIX_DEVELOPMENT_PACKAGE_NAME libquorvelatrix-dev)
set(CPACK_DEBIAN_QUORVELATRIX_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_QUORVELATRIX_DEVELOPMENT_PACKAGE_SUGGESTS "pkg-config, cmake")
set(dev_depends "libsleef-dev, libc6-dev | libc-dev")
set(CPACK_DEBIAN_QUORVELATRIX_DEVELOPMENT_DESCRIPTION
  "Quorvelatrix container library, SHA-256 digest and deterministic functions
The container library (vector_container) packs compressed trajectories,
breathing seeds, a glyph, a DNA-like text and SHA-256 checkpoints into one
fixed-size record, with the digest (sha256_minimal) and the elementary
functions of the same bits on every CPU (det_math) that it needs. Headers
for C and C++, archives, a CMake package and a pkg-config file.")

if(BUILD_SHARED_LIBS)
  # The shlibs files say which package, from which version on, gives each
  # SONAME; programs built against the libraries depend on that.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The container's shared object needs the digest's, which is in another
  # package of this build and not yet installed: dpkg-shlibdeps finds it in
  # the build, and the dependency is named below.
  get_target_property(digest_dir sha256_minimal_shared BINARY_DIR)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${digest_dir})
  foreach(library IN ITEMS sha256_minimal vector_container)
    string(REPLACE "_" "-" package lib${library}${PROJECT_VERSION_MAJOR})
    string(TOUPPER "QUORVELATRIX_RUNTIME_${library}" component)
    list(APPEND CPACK_COMPONENTS_ALL Quorvelatrix_Runtime_${library})
    set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${package})
    set(CPACK_DEBIAN_${component}_PACKAGE_SECTION libs)
    # ldconfig runs through dpkg's trigger, not from maintainer scripts.
    # CPack writes scripts calling it for a package with shared objects in
    # /usr/lib unless the package brings its own; these paths name none, so
    # the package has no postinst or postrm at all.
    set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA
      ${quorvelatrix_debian_dir}/triggers
      ${quorvelatrix_debian_dir}/no-maintainer-scripts/postinst
      ${quorvelatrix_debian_dir}/no-maintainer-scripts/postrm)
    string(APPEND dev_depends ", ${package} (= ${deb_version})")
  endforeach()
  set(sha256_package libsha256-minimal${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_QUORVELATRIX_RUNTIME_SHA256_MINIMAL_DESCRIPTION
    "Quorvelatrix SHA-256 digest, shared object
sha256_minimal computes SHA-256 digests, with the CPU's SHA instructions
where it has them. This package holds the shared object; see
libquorvelatrix-dev for the headers.")
  set(CPACK_DEBIAN_QUORVELATRIX_RUNTIME_VECTOR_CONTAINER_PACKAGE_DEPENDS
    "${sha256_package} (>= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_QUORVELATRIX_RUNTIME_VECTOR_CONTAINER_DESCRIPTION
    "Quorvelatrix container library, shared object
vector_container packs compressed trajectories, breathing seeds, a glyph, a
DNA-like text and SHA-256 checkpoints into one fixed-size record. This
package holds the shared object; see libquorvelatrix-dev for the headers.")
endif()
set(CPACK_DEBIAN_QUORVELATRIX_DEVELOPMENT_PACKAGE_DEPENDS "${dev_depends}")

include(CPack)

# uninstall: removes every file listed in the manifest that cmake --install
# wrote into this build folder.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/QuorvelatrixUninstall.cmake
  COMMENT "Removing the files installed from this build" VERBATIM)
