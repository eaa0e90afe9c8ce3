# SPDX-License-Identifier: MIT
# Removes what cmake --install wrote from the build folder BUILD_DIR: every
# file its install manifest lists, then the manifest. Run with cmake -P.
set(manifest ${BUILD_DIR}/install_manifest.txt)
if(NOT EXISTS ${manifest})
  message(FATAL_ERROR "nothing to uninstall: no ${manifest} (run cmake --install first)")
endif()
file(STRINGS ${manifest} files)
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
file(REMOVE ${manifest})
