# SPDX-License-Identifier: MIT
# Install rules and the package configuration for callers: the container
# library with the digest and the elementary functions it needs, the headers
# of the first two, a CMake package and a pkg-config file. Everything goes
# into the component "Quorvelatrix_Development", but the shared objects of a
# BUILD_SHARED_LIBS build, which go into "Quorvelatrix_Runtime".
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(quorvelatrix_component Quorvelatrix_Development)
set(quorvelatrix_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvelatrix)

# Sanitizer builds install instrumented archives: a caller's link needs the
# sanitizer runtimes too, so the installed targets ask for them.
set(quorvelatrix_link_flags "")
if(QUORVELATRIX_SANITIZER)
  set(quorvelatrix_link_flags "-fsanitize=${quorvelatrix_sanitizers}")
  foreach(target IN ITEMS sha256_minimal det_math vector_container)
    target_link_options(${target} INTERFACE $<INSTALL_INTERFACE:${quorvelatrix_link_flags}>)
  endforeach()
endif()

# With BUILD_SHARED_LIBS the CMake package names the shared objects, which
# go into their own component, and the archives are installed beside them.
if(BUILD_SHARED_LIBS)
  install(TARGETS sha256_minimal_shared vector_container_shared det_math
    EXPORT QuorvelatrixTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Quorvelatrix_Runtime
      NAMELINK_COMPONENT ${quorvelatrix_component}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${quorvelatrix_component})
  install(TARGETS sha256_minimal vector_container
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${quorvelatrix_component})
else()
  install(TARGETS sha256_minimal det_math vector_container
    EXPORT QuorvelatrixTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${quorvelatrix_component})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/digest/include/digest/sha256_minimal.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvelatrix/digest COMPONENT ${quorvelatrix_component})
install(FILES ${PROJECT_SOURCE_DIR}/container/include/container/vector_container.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvelatrix/container COMPONENT ${quorvelatrix_component})
install(FILES ${PROJECT_BINARY_DIR}/include/quorvelatrix/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvelatrix/quorvelatrix COMPONENT ${quorvelatrix_component})

install(EXPORT QuorvelatrixTargets
  NAMESPACE Quorvelatrix::
  FILE QuorvelatrixTargets.cmake
  DESTINATION ${quorvelatrix_cmake_dir} COMPONENT ${quorvelatrix_component})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorvelatrixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorvelatrixConfig.cmake
  INSTALL_DESTINATION ${quorvelatrix_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvelatrixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvelatrixConfig.cmake ${PROJECT_BINARY_DIR}/QuorvelatrixConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/FindSLEEF.cmake ${CMAKE_CURRENT_LIST_DIR}/QuorvelatrixFindLibrary.cmake
  DESTINATION ${quorvelatrix_cmake_dir} COMPONENT ${quorvelatrix_component})

# The .pc file finds its prefix from its own place, so --prefix at install time works.
file(RELATIVE_PATH quorvelatrix_pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" quorvelatrix_pc_to_prefix "${quorvelatrix_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvelatrix.pc.in ${PROJECT_BINARY_DIR}/quorvelatrix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvelatrix.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${quorvelatrix_component})
