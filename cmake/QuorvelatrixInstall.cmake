# SPDX-License-Identifier: MIT
# Install rules and the package configuration for callers: the container
# library with the digest and the elementary functions it needs, the headers
# of the first two, a CMake package and a pkg-config file. Linking
# Quorvelatrix::vector_container brings the digest, its header folder and
# C++17 for C++ callers (see container/CMakeLists.txt). Everything goes
# into the component "Quorvelatrix_Development", but the shared objects of a
# BUILD_SHARED_LIBS build, which go into "Quorvelatrix_Runtime_<library>".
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
  # One component per shared object, as Debian packages one per SONAME.
  foreach(library IN ITEMS sha256_minimal vector_container)
    install(TARGETS ${library}_shared
      EXPORT QuorvelatrixTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Quorvelatrix_Runtime_${library}
        NAMELINK_COMPONENT ${quorvelatrix_component})
  endforeach()
  install(TARGETS det_math
    EXPORT QuorvelatrixTargets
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
# quorvelatrix/version.h is found from the include folder itself, where the
# other headers are found from its quorvelatrix folder.
install(FILES ${PROJECT_BINARY_DIR}/include/quorvelatrix/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvelatrix COMPONENT ${quorvelatrix_component})
foreach(target IN ITEMS sha256_minimal vector_container)
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(TARGET ${target}_shared)
    target_include_directories(${target}_shared INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endif()
endforeach()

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
# With shared objects, Libs names them and the rest is for a static link
# (pkg-config --static); with archives alone, Libs holds all a link needs:
# det_math with SLEEF, libm, and the C++ runtime for a program linked with the
# C compiler.
set(quorvelatrix_pc_archive_needs "-ldet_math -lm -lstdc++")
if(BUILD_SHARED_LIBS)
  set(quorvelatrix_pc_libs "-lvector_container -lsha256_minimal")
  set(quorvelatrix_pc_libs_private "${quorvelatrix_pc_archive_needs}")
  set(quorvelatrix_pc_requires "")
  set(quorvelatrix_pc_requires_private "sleef")
else()
  set(quorvelatrix_pc_libs "-lvector_container -lsha256_minimal ${quorvelatrix_pc_archive_needs}")
  set(quorvelatrix_pc_libs_private "")
  set(quorvelatrix_pc_requires "sleef")
  set(quorvelatrix_pc_requires_private "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvelatrix.pc.in ${PROJECT_BINARY_DIR}/quorvelatrix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvelatrix.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${quorvelatrix_component})
