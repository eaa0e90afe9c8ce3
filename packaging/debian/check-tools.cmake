# SPDX-License-Identifier: MIT
# Read by cpack before it makes the Debian packages: without the tools that
# find the packages' dependencies, CPack would make packages that depend on
# nothing; from a build for another prefix than /usr, packages whose library
# folder is not Debian's multiarch one.
cmake_policy(VERSION 3.25)
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(missing "")
foreach(tool IN ITEMS dpkg-shlibdeps file)
  find_program(quorvelatrix_${tool} ${tool})
  if(NOT quorvelatrix_${tool})
    list(APPEND missing ${tool})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "The Debian packages need dpkg-shlibdeps and file to find their dependencies, "
    "and this machine lacks ${missing}: scripts/install-deps.sh package installs them "
    "(Debian's dpkg-dev and file).")
endif()
if(NOT CPACK_QUORVELATRIX_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The Debian packages are made from a build for the prefix /usr, where the "
    "libraries go to Debian's multiarch folder; this build is for ${CPACK_QUORVELATRIX_INSTALL_PREFIX}. "
    "Configure with -DCMAKE_INSTALL_PREFIX=/usr, or use the preset package (docs/packaging.md).")
endif()
