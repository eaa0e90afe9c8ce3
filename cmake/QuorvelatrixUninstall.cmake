# Removes what cmake --install wrote from the build folder BUILD_DIR: the
# files of its install manifests (install_manifest.txt, and one per
# component), then the manifests. Run with cmake -P.
file(GLOB manifests ${BUILD_DIR}/install_manifest.txt ${BUILD_DIR}/install_manifest_*.txt)
if(NOT manifests)
  message(FATAL_ERROR "nothing to uninstall: no install manifest in ${BUILD_DIR} (run cmake --install first)")
endif()
foreach(manifest IN LISTS manifests)
  file(STRINGS ${manifest} files)
  foreach(file IN LISTS files)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(STATUS "Removing ${file}")
      file(REMOVE "${file}")
    endif()
  endforeach()
  file(REMOVE ${manifest})
endforeach()
